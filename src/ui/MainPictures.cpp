/*
 * Draws the pictures of the main window, its mailbox tree, the message list and the tray with
 * QPainter, each from a number that picks shape and colours. Apart from programIcon, the public
 * functions go through cached(), which runs the drawing code on the first request for a number and
 * later hands back the stored pixmap. The helpers envelope, cross and tick draw into a rectangle
 * given by the caller, so one shape serves several sizes. QPixmap needs a running QGuiApplication
 * and its thread, so these functions must not be called earlier or from another thread.
 */
#include "ui/MainPictures.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qv::ui::pictures {

namespace {

// A new QPixmap holds undefined pixels, so it is filled with transparency first; otherwise the
// area around a shape would show garbage.
QPixmap blank(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Pictures are drawn once and kept: the grid paints many icons per row.
template<typename Draw>
QPixmap cached(const char *kind, int number, Draw &&draw)
{
    // The static belongs to one instantiation of the template, and each lambda passed in has its
    // own type, so every caller gets its own hash. The key is the kind followed by the number, for
    // example tb9 for toolbar picture 9. Entries are never removed, so callers should keep to a
    // small set of numbers.
    static QHash<QString, QPixmap> cache;
    const QString key = QLatin1String(kind) + QString::number(number);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // The pixmap put in the hash and the one returned share their pixel data, so a later hit
    // copies no pixels.
    QPixmap made = draw();
    cache.insert(key, made);
    return made;
}

// The flap runs from the top corners to a point 55% down the middle: for the rectangle at 3, 11 of
// 22 x 15 its tip lies at x 14, y 19.25. The brush is off for the flap, so only its two lines are
// drawn. The changed pen and brush stay set for the caller.
void envelope(QPainter &p, const QRectF &r, const QColor &fill)
{
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(fill);
    p.drawRect(r);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
    flap.lineTo(r.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

// The round caps reach half the pen width past the corners of r, so the rectangle must leave that
// much room.
void cross(QPainter &p, const QRectF &r, const QColor &colour, qreal width)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// The stroke starts at the left edge 55% down, turns at the bottom 38% across and ends in the top
// right corner. For the rectangle at 3, 4 of 10 x 8 the points are (3, 8.4), (6.8, 12) and (13,
// 4).
void tick(QPainter &p, const QRectF &r, const QColor &colour, qreal width)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.55);
    path.lineTo(r.left() + r.width() * 0.38, r.bottom());
    path.lineTo(r.right(), r.top());
    p.drawPath(path);
}

// The number splits into a picture and a state: 9 gives base 1 with lit set. The yellow plate of a
// lit picture has to be drawn before the shape, or it would cover it.
QPixmap drawToolbar(int number)
{
    const bool lit = number >= 8;
    const int base = number % 8;
    QPixmap pm = blank(32, 32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (lit) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 236, 160));
        p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    }
    const QColor ink = lit ? QColor(20, 70, 160) : QColor(50, 50, 50);
    switch (base) {
    case 0: // check: an envelope with a down arrow
        envelope(p, QRectF(3, 11, 22, 15), lit ? QColor(255, 255, 255) : QColor(240, 240, 240));
        p.setPen(QPen(QColor(30, 140, 40), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(25, 3), QPointF(25, 15));
        p.drawLine(QPointF(21, 11), QPointF(25, 15));
        p.drawLine(QPointF(29, 11), QPointF(25, 15));
        break;
    case 1: // process: gears of a sort
        p.setPen(QPen(ink, 2));
        p.setBrush(lit ? QColor(255, 200, 80) : QColor(200, 200, 200));
        p.drawEllipse(QPointF(16, 16), 10, 10);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 16), 4, 4);
        // Eight teeth, 45 degrees apart, each the same upright line from radius 10 to 14 in a
        // turned coordinate system. The save and restore pair keeps the turns from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -10), QPointF(0, -14));
            p.restore();
        }
        break;
    case 2: // options: sliders
        p.setPen(QPen(ink, 2));
        // The lines lie at y 8, 16 and 24, and their knobs start at x 8, 15 and 22.
        for (int i = 0; i < 3; ++i) {
            const qreal y = 8 + i * 8;
            p.drawLine(QPointF(4, y), QPointF(28, y));
            p.setBrush(QColor(90, 140, 220));
            p.drawRect(QRectF(8 + i * 7, y - 3, 5, 6));
        }
        break;
    case 3: // filters: a funnel
        p.setPen(QPen(ink, 1.5));
        p.setBrush(QColor(90, 170, 240));
        {
            QPainterPath f;
            f.moveTo(4, 5);
            f.lineTo(28, 5);
            f.lineTo(18, 17);
            f.lineTo(18, 27);
            f.lineTo(14, 24);
            f.lineTo(14, 17);
            f.closeSubpath();
            p.drawPath(f);
        }
        break;
    case 4: // statistics: bars
        p.setPen(QPen(ink, 1));
        p.setBrush(QColor(80, 180, 90));
        p.drawRect(QRectF(5, 16, 5, 11));
        p.setBrush(QColor(230, 170, 40));
        p.drawRect(QRectF(13, 8, 5, 19));
        p.setBrush(QColor(220, 70, 60));
        p.drawRect(QRectF(21, 12, 5, 15));
        p.drawLine(QPointF(3, 27.5), QPointF(29, 27.5));
        break;
    case 5: // archive: a box
        p.setPen(QPen(ink, 1.5));
        p.setBrush(QColor(205, 160, 100));
        p.drawRect(QRectF(5, 12, 22, 15));
        p.setBrush(QColor(225, 185, 125));
        p.drawRect(QRectF(3, 7, 26, 6));
        p.drawLine(QPointF(13, 17), QPointF(19, 17));
        break;
    case 6: // to the tray: a window sinking to a bar
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5, 4, 20, 14));
        p.fillRect(QRectF(5, 4, 20, 3), QColor(60, 100, 190));
        p.setBrush(QColor(120, 120, 120));
        p.drawRect(QRectF(3, 25, 26, 4));
        p.setPen(QPen(QColor(30, 140, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(22, 13), QPointF(22, 22));
        p.drawLine(QPointF(19, 19), QPointF(22, 22));
        p.drawLine(QPointF(25, 19), QPointF(22, 22));
        break;
    default: { // help: a question mark in a circle
        p.setPen(QPen(ink, 1.5));
        p.setBrush(QColor(70, 130, 230));
        p.drawEllipse(QPointF(16, 16), 12, 12);
        QFont f = p.font();
        f.setPixelSize(18);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(4, 4, 24, 24), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    return pm;
}

// The numbers 0, 2 and 4 are the unset forms of 1, 3 and 5, so the list's delegate picks one of a
// pair by a flag.
QPixmap drawMark(int number)
{
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner(4, 4, 8, 8);
    switch (number) {
    case 0: // not spam: a faint dot
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(190, 190, 190));
        p.drawEllipse(QPointF(8, 8), 2, 2);
        break;
    case 1: // spam: a red stop sign
        p.setPen(QPen(QColor(130, 0, 0), 1));
        p.setBrush(QColor(220, 40, 40));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        break;
    case 2: // keep on the server: an empty box
        p.setPen(QPen(QColor(160, 160, 160), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case 3: // delete: a red cross in a box
        p.setPen(QPen(QColor(100, 100, 100), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        // The inner square runs from 4 to 12; one pixel off each side leaves 5 to 11, so the cross
        // stays inside the frame.
        cross(p, inner.adjusted(1, 1, -1, -1), QColor(200, 20, 20), 2);
        break;
    case 4: // not for the white list: an empty circle
        p.setPen(QPen(QColor(170, 170, 170), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
        break;
    case 5: // to the white list: a green tick
        tick(p, QRectF(3, 4, 10, 8), QColor(20, 150, 40), 2.2);
        break;
    // The pixmap stays fully transparent, so a cell without an attachment or a found address is
    // drawn by the same call as one that has it.
    case 6: // nothing
        break;
    case 7: // address found: an "@"
    {
        QFont f = p.font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(20, 90, 190));
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("@"));
        break;
    }
    default: // attachment: a paper clip
    {
        p.setPen(QPen(QColor(70, 70, 70), 1.4));
        p.setBrush(Qt::NoBrush);
        QPainterPath clip;
        clip.moveTo(10, 5);
        clip.lineTo(10, 12);
        // Qt measures angles counter-clockwise from three o'clock, so -180 from 0 runs clockwise
        // along the bottom, from (10, 12) to (6, 12). The second arc starts at 180 and passes over
        // the top from (6, 3.5) to (11.5, 3.5).
        clip.arcTo(QRectF(6, 10, 4, 4), 0, -180);
        clip.lineTo(6, 3.5);
        clip.arcTo(QRectF(6, 1.5, 5.5, 4), 180, -180);
        clip.lineTo(11.5, 11);
        p.drawPath(clip);
        break;
    }
    }
    return pm;
}

// Turns header numbers into mark numbers, so a heading shows the same symbol as the set cells
// below it: header 2 gives mark 3, the cross.
QPixmap drawHeader(int number)
{
    switch (number) {
    case 1: return drawMark(1);
    case 2: return drawMark(3);
    case 3: return drawMark(5);
    case 4: return drawMark(8);
    default: return drawMark(7);
    }
}

} // namespace

QPixmap toolbar(int number)
{
    return cached("tb", number, [number] { return drawToolbar(number); });
}

// The frame lies on half pixels: a one pixel pen centred on 2.5 covers just the pixel from 2 to 3,
// so it stays sharp under antialiasing. Numbers other than 2 give the empty box.
QPixmap treeState(int number)
{
    return cached("st", number, [number] {
        QPixmap pm = blank(16, 16);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        if (number == 2)
            tick(p, QRectF(4.5, 5, 7, 6), QColor(20, 120, 30), 2);
        return pm;
    });
}

QPixmap treeNode(int number)
{
    return cached("nd", number, [number] {
        QPixmap pm = blank(16, 16);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        envelope(p, QRectF(1.5, 3.5, 13, 9), number == 3 ? QColor(255, 220, 90) : QColor(235, 235, 235));
        return pm;
    });
}

QPixmap header(int number)
{
    return cached("hd", number, [number] { return drawHeader(number); });
}

QPixmap mark(int number)
{
    return cached("mk", number, [number] { return drawMark(number); });
}

QPixmap progress(int number)
{
    return cached("pg", number, [number] {
        // The message list's delegate relies on these widths: it repeats the strip every 2 pixels
        // and sets the 3 pixel end flush with the right edge of the cell.
        const int width = number == 0 ? 2 : number == 3 ? 3 : number == 1 ? 2 : 1;
        QPixmap pm(width, 15);
        QPainter p(&pm);
        QLinearGradient g(0, 0, 0, 15);
        switch (number) {
        case 0:
        case 3:
            pm.fill(QColor(110, 110, 110));
            break;
        case 1:
            g.setColorAt(0, QColor(235, 235, 235));
            g.setColorAt(1, QColor(205, 205, 205));
            p.fillRect(0, 0, width, 15, g);
            // The second column is a flat grey beside the shaded first one, so the repeated strip
            // shows fine vertical lines.
            p.fillRect(1, 0, 1, 15, QColor(215, 215, 215));
            break;
        default:
            // The shading runs from top to bottom only, so this single column can be stretched to
            // any width without changing its look.
            g.setColorAt(0, QColor(255, 190, 120));
            g.setColorAt(0.5, QColor(240, 120, 60));
            g.setColorAt(1, QColor(200, 70, 30));
            p.fillRect(0, 0, width, 15, g);
            break;
        }
        return pm;
    });
}

QPixmap search(int number)
{
    return cached("se", number, [number] {
        QPixmap pm = blank(11, 11);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(number == 1 ? QColor(20, 90, 190) : QColor(80, 80, 80), 1.4));
        p.drawEllipse(QRectF(1, 1, 6, 6));
        p.drawLine(QPointF(6.5, 6.5), QPointF(10, 10));
        return pm;
    });
}

QPixmap mainImage(int number)
{
    return cached("mi", number, [number] {
        QPixmap pm(150, 64);
        pm.fill(QColor(236, 240, 248));
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(150, 160, 180), 1));
        p.drawRect(QRectF(0.5, 0.5, 149, 63));
        QFont f = p.font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor(60, 70, 90));
        // The number holds two choices: below 2 is Russian, and an even number is the left half.
        // So 2 gives the left half in English.
        const bool russian = number < 2;
        const bool left = number % 2 == 0;
        QString text;
        if (russian)
            text = left ? QStringLiteral("Картинка из сети") : QStringLiteral("заблокирована");
        else
            text = left ? QStringLiteral("Network picture") : QStringLiteral("blocked");
        p.drawText(QRectF(0, 0, 150, 64), Qt::AlignCenter, text);
        return pm;
    });
}

// Drawn anew on each call, as cached() keeps pixmaps only. The green disc goes over the envelope's
// lower right corner and the tick over the disc, so the order of drawing matters.
QIcon programIcon()
{
    QPixmap pm = blank(32, 32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    envelope(p, QRectF(2.5, 7.5, 27, 18), QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 60));
    p.drawEllipse(QRectF(17, 15, 14, 14));
    tick(p, QRectF(20, 19, 8, 6), Qt::white, 2);
    return QIcon(pm);
}

} // namespace qv::ui::pictures
