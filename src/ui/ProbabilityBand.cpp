/*
 * Lets the user set two probability thresholds by dragging marks under a colour band. A mark keeps
 * no offset of its own: it is worked out from the widget's x position in the strip, and the band
 * picture reads it through the owner at each paint. Moving a mark therefore does not repaint the
 * band by itself; setOffsets and markDragged ask for that. setOffsets stays silent, while
 * moveMarks and a drag also emit marksMoved. labels turns two offsets into legend texts through
 * ComputeThresholds.
 */
#include "ui/ProbabilityBand.h"

#include "classify/RuleEvaluation.h"
#include "core/SettingsValues.h"

#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qv::ui {
namespace {

constexpr int kScaleHeight = 14;
// 9 for the marks, 3 for the line and its ticks, 14 for the numbers: 26 pixels.
constexpr int kStripHeight = ProbabilityBand::kMarkSize + 3 + kScaleHeight;

const QColor kGreen(0, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

int centreOf(int offset)
{
    return offset + ProbabilityBand::kMarkSize / 2;
}

// The band itself: yellow, then green to yellow to red between the mark
// centres (green left of the smaller centre, red right of the larger).
class BandPicture : public QWidget
{
public:
    BandPicture(const ProbabilityBand *owner, QWidget *parent)
        : QWidget(parent), m_owner(owner)
    {
        setObjectName(QStringLiteral("imgBand"));
        setFixedSize(ProbabilityBand::kBandWidth, ProbabilityBand::kBandHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kYellow);
        // A double, so that the divisions below keep their fraction; with integers every centre
        // below 363 would give 0.
        const double w = ProbabilityBand::kBandWidth;
        const int a = centreOf(m_owner->firstOffset());
        const int b = centreOf(m_owner->secondOffset());
        // QGradient refuses stops outside 0 to 1. Marks at 250 and 104 have centres 254 and 108,
        // so the stops fall at about 0.30 and 0.70, with yellow at 0.50.
        const double low = std::clamp(std::min(a, b) / w, 0.0, 1.0);
        const double high = std::clamp(std::max(a, b) / w, 0.0, 1.0);
        QLinearGradient gradient(0, 0, w, 0);
        gradient.setColorAt(0, kGreen);
        gradient.setColorAt(low, kGreen);
        gradient.setColorAt((low + high) / 2, kYellow);
        gradient.setColorAt(high, kRed);
        gradient.setColorAt(1, kRed);
        p.fillRect(rect(), gradient);
    }

private:
    const ProbabilityBand *m_owner;
};

// The strip under the band: the marks live here, over a thin scale line with
// "0", " 50 " and "100".
class MarkStrip : public QWidget
{
public:
    explicit MarkStrip(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("pnlSliders"));
        // 365 + 2 * 4 = 373 pixels wide, so a mark at either extreme offset still fits whole.
        setFixedSize(ProbabilityBand::kStripWidth + 2 * ProbabilityBand::kMargin, kStripHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The line runs from x = 5 to 367, right under the band's pixels, with the middle tick at
        // 186, which is also the centre of the 373-pixel strip and so of the " 50 " text.
        const int left = ProbabilityBand::kMargin + 1;
        const int right = left + ProbabilityBand::kBandWidth - 1;
        const int line = ProbabilityBand::kMarkSize + 1;
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(left, line, right, line);
        for (int x : {left, (left + right) / 2, right})
            p.drawLine(x, line, x, line + 2);
        p.setPen(palette().color(QPalette::WindowText));
        QFont font = p.font();
        font.setPixelSize(10);
        p.setFont(font);
        const QRect text(0, line + 3, width(), kScaleHeight - 3);
        p.drawText(text.adjusted(left - 1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0"));
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral(" 50 "));
        p.drawText(text.adjusted(0, 0, -(width() - right - 2), 0), Qt::AlignRight | Qt::AlignTop,
                   QStringLiteral("100"));
    }
};

} // namespace

ProbabilityBand::Labels ProbabilityBand::labels(int first, int second)
{
    const classify::Thresholds t = classify::ComputeThresholds(first, second);
    const int l = t.low;
    const int h = t.high;
    Labels out;
    out.notSpam = l == 0 ? QStringLiteral("0%") : QStringLiteral("0 - %1%").arg(l);
    // The unsure range holds the whole percentages strictly between the thresholds: 30 and 31
    // leave none, 49 and 51 leave just "50%".
    if (h - l <= 1)
        out.unsure = QStringLiteral("---");
    else if (h == l + 2)
        out.unsure = QStringLiteral("%1%").arg(l + 1);
    else
        out.unsure = QStringLiteral("%1 - %2%").arg(l + 1).arg(h - 1);
    // Both marks at the right end give H = 101: no probability is spam then.
    if (h > 100)
        out.spam = QStringLiteral("---");
    else
        out.spam = h == 100 ? QStringLiteral("100%") : QStringLiteral("%1 - 100%").arg(h);
    return out;
}

ProbabilityBand::ProbabilityBand(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ProbabilityBand"));
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("pnlBand"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setGeometry(kMargin, 0, kStripWidth, kBandHeight + 2);
    // The picture may be made before the marks it reads, because painting waits for the event
    // loop, after this constructor has finished.
    m_band = new BandPicture(this, panel);
    m_band->move(1, 1);
    m_strip = new MarkStrip(this);
    // Two pixels for the panel's frame and two of gap put the strip at y = 19.
    m_strip->move(0, kBandHeight + 2 + 2);
    m_first = new ProbabilityMark(this, m_strip);
    m_first->setObjectName(QStringLiteral("imgSlider1"));
    m_second = new ProbabilityMark(this, m_strip);
    m_second->setObjectName(QStringLiteral("imgSlider2"));
    setFixedSize(m_strip->width(), m_strip->y() + m_strip->height());
    // Needs the band and both marks, so it comes last.
    setOffsets(core::SettingsValues::kDefaultSlider1, core::SettingsValues::kDefaultSlider2);
}

int ProbabilityBand::firstOffset() const
{
    return m_first->offset();
}

int ProbabilityBand::secondOffset() const
{
    return m_second->offset();
}

void ProbabilityBand::setOffsets(int first, int second)
{
    m_first->setOffset(first);
    m_second->setOffset(second);
    m_band->update();
}

void ProbabilityBand::moveMarks(int first, int second)
{
    setOffsets(first, second);
    Q_EMIT marksMoved();
}

void ProbabilityBand::markDragged()
{
    m_band->update();
    Q_EMIT marksMoved();
}

ProbabilityMark::ProbabilityMark(ProbabilityBand *band, QWidget *strip)
    : QWidget(strip), m_bandWidget(band)
{
    setFixedSize(ProbabilityBand::kMarkSize, ProbabilityBand::kMarkSize);
    setCursor(Qt::SizeHorCursor);
}

void ProbabilityMark::setOffset(int offset)
{
    // The limits are -4 and 359, which keep the centre between 0 and 363. They become x = 1 and x
    // = 364 in the strip, and 364 + 9 is its full width.
    offset = std::clamp(offset, ProbabilityBand::kMinOffset, ProbabilityBand::kMaxOffset);
    move(offset + ProbabilityBand::kMargin + 1, 0);
}

void ProbabilityMark::paintEvent(QPaintEvent *)
{
    // An upward pointer under the band.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel coordinates put the one-pixel outline on pixel centres, so its straight edges
    // stay sharp under antialiasing.
    path.moveTo(4.5, 0.5);
    path.lineTo(8.5, 4.5);
    path.lineTo(8.5, 8.5);
    path.lineTo(0.5, 8.5);
    path.lineTo(0.5, 4.5);
    path.closeSubpath();
    p.setPen(QColor(64, 64, 64));
    p.setBrush(m_grab >= 0 ? palette().color(QPalette::Highlight) : palette().color(QPalette::Button));
    p.drawPath(path);
}

void ProbabilityMark::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Zero or more marks a running drag, which also switches the fill to the highlight colour.
    m_grab = qRound(event->position().x());
    // Keeps the dragged mark on top when it passes the other one.
    raise();
    update();
}

void ProbabilityMark::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grab < 0)
        return;
    // Measured in the strip, which stands still, as the mark moves under the mouse. A mark at
    // offset 104 (x = 109) grabbed at 4, with the mouse now at strip x 123, gets 123 - 4 - 4 - 1 =
    // 114.
    const int x = mapToParent(event->position().toPoint()).x();
    setOffset(x - m_grab - ProbabilityBand::kMargin - 1);
    m_bandWidget->markDragged();
}

void ProbabilityMark::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_grab < 0)
        return;
    // Cleared before markDragged, so slots of this last marksMoved run with the drag already over.
    // The position itself stays where the last move put it.
    m_grab = -1;
    update();
    m_bandWidget->markDragged();
}

} // namespace qv::ui
