/*
 * Shows a small frameless notice that places itself, waits and closes without taking the focus.
 * buildNotice() makes the text from the mailbox counts, setText() sizes the window for it, and
 * showNotice() positions it and starts m_stay, whose timeout closes it. Closing empties the text,
 * so setText() must come before every showNotice(). Where no task bar edge is known, slide() moves
 * the window in and out while running the event loop, and m_moving marks that time for calls that
 * arrive meanwhile.
 */
#include "ui/TfrmTryStatus.h"

#include "core/Cp1251.h"
#include "ui/TaskbarPlacement.h"
#include "ui/TfrmBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

namespace qv::ui {

// m_frame is declared before the two labels and so already exists when they take it as parent.
TfrmTryStatus::TfrmTryStatus(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_frame(new QFrame(this))
    , m_header(new QLabel(QStringLiteral("Новая почта:"), m_frame))
    , m_text(new QLabel(m_frame))
{
    setObjectName(QStringLiteral("frmTryStatus"));
    setWindowOpacity(kOpacity);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_frame->setObjectName(QStringLiteral("Frame"));
    m_frame->setFrameShape(QFrame::Box);
    m_header->setObjectName(QStringLiteral("lbHeader"));
    QFont bold = m_header->font();
    bold.setBold(true);
    m_header->setFont(bold);
    m_text->setObjectName(QStringLiteral("lbText"));
    // Mailbox names are shown as typed, never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The names are padded to a column; a fixed-pitch font keeps it.
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setPixelSize(12);
    m_text->setFont(fixed);
    // Mouse events pass through the children to the window itself, whose handlers do the dragging.
    for (QWidget *child : {static_cast<QWidget *>(m_frame), static_cast<QWidget *>(m_header),
                           static_cast<QWidget *>(m_text)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_stay.setSingleShot(true);
    connect(&m_stay, &QTimer::timeout, this, [this] {
        // Sinks by the height it rose; a positive distance moves down.
        if (m_sliding)
            slide(height());
        close();
    });
    // Gives the window its smallest height, 50, before any text arrives.
    setText(QString());
}

// Both branches leave at least two blanks before the count: 21 characters get 2 blanks, while 22
// are cut to 18 + 3 dots + 2 blanks, again 23.
QString TfrmTryStatus::fitName(const QString &name)
{
    if (name.size() > 21)
        return name.left(18) + QStringLiteral("...  ");
    return name.leftJustified(23, QLatin1Char(' '));
}

TfrmTryStatus::Notice TfrmTryStatus::buildNotice(const QList<MailboxCount> &mailboxes, bool reloadMailChk)
{
    Notice notice;
    for (const MailboxCount &box : mailboxes) {
        if (box.messages <= 0)
            continue;
        notice.text += fitName(core::fromCp1251(box.name1251)) + QString::number(box.messages)
                       + QStringLiteral("\r\n");
    }
    // Text at this point means that some mailbox had a positive count, so it decides the flag as
    // well.
    if (!notice.text.isEmpty()) {
        notice.newMail = true;
        notice.show = true;
    } else if (reloadMailChk) {
        notice.text = QStringLiteral("Нет новых писем.");
        notice.show = true;
    }
    return notice;
}

int TfrmTryStatus::lineCount(const QString &text)
{
    // Yields one less than the number of mailbox lines: "a\r\nb\r\n" is cut to "a\r\nb" and gives
    // 1. The fixed part of the heights covers the first line; qMax() keeps an empty text at 0.
    return int(QStringView(text).left(qMax(0, text.size() - 2)).count(QLatin1Char('\r')));
}

void TfrmTryStatus::setText(const QString &text)
{
    QString shown = text;
    if (shown.endsWith(QStringLiteral("\r\n")))
        shown.chop(2);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Wide enough for the longest line: a long count must not be cut.
    int textWidth = m_header->fontMetrics().horizontalAdvance(m_header->text());
    for (const QString &line : shown.split(QLatin1Char('\n')))
        textWidth = qMax(textWidth, m_text->fontMetrics().horizontalAdvance(line));
    // The labels are 20 narrower than the window, so this leaves them the full text width.
    const int width = qMax(kWidth, textWidth + 20);
    // Counted in `text`, because `shown` has no CR left. Two mailboxes give 1, a window height of
    // 67 and a text label of 34.
    const int lines = lineCount(text);
    const int height = windowHeight(lines);
    setFixedSize(width, height);
    m_frame->setGeometry(2, 2, width - 4, height - 4);
    m_header->setGeometry(8, 6, width - 20, 17);
    m_text->setText(shown);
    m_text->setGeometry(8, 25, width - 20, lines * 17 + 17);
    m_textValue = text;
}

QString TfrmTryStatus::text() const
{
    return m_textValue;
}

void TfrmTryStatus::showNotice()
{
    // A notice without text would be a bare "Новая почта:".
    if (m_textValue.isEmpty())
        return;
    if (m_moving) {
        // Shown again while it slides: the running show carries on.
        m_stay.start(kStayMs);
        return;
    }
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const TaskbarPlacement bar = TaskbarPlacement::forWidget(this);
    m_sliding = bar.edge == TaskbarPlacement::Edge::None;
    if (m_sliding) {
        // Starts 30 pixels above the bottom edge and rises by its height.
        move(geometry.x() + geometry.width() - width() - 5, geometry.y() + geometry.height() - 30);
    } else {
        move(bar.place(size(), geometry, 5, 5));
    }
    applyRoundedMask(this);
    show();
    raise();
    // Returns only when the rise is over. On a screen 1080 high, a notice of height 67 goes from y
    // 1050 to 983.
    if (m_sliding)
        slide(-height());
    m_stay.start(kStayMs);
}

// Blocks its caller but keeps handling events, so the window may be called again, or even deleted,
// before it returns; hence the guarded pointer.
void TfrmTryStatus::slide(int pixels)
{
    // One pixel per millisecond while events keep running.
    QPointer<TfrmTryStatus> self(this);
    const int step = pixels < 0 ? -1 : 1;
    m_moving = true;
    const int total = qAbs(pixels);
    const int start = y();
    QElapsedTimer clock;
    clock.start();
    int moved = 0;
    while (self && moved < total) {
        // The distance comes from the clock, not from the number of rounds: a slow event causes a
        // larger jump, not a longer slide, and qMin() stops it exactly at the total.
        moved = int(qMin<qint64>(total, clock.elapsed()));
        move(x(), start + step * moved);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if (self)
        m_moving = false;
}

void TfrmTryStatus::closeEvent(QCloseEvent *event)
{
    // A notice closed early must not be closed again by its timer. The new-mail flag is left as it
    // is.
    m_stay.stop();
    setText(QString());
    QWidget::closeEvent(event);
}

void TfrmTryStatus::mousePressEvent(QMouseEvent *event)
{
    // Keeps the grip point: pressed at (110, 60) on a window at (100, 50), the offset is (10, 10),
    // and moving the pointer to (200, 90) puts the window at (190, 80).
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void TfrmTryStatus::mouseMoveEvent(QMouseEvent *event)
{
    // Move events report no single button, so the held buttons are tested.
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void TfrmTryStatus::resizeEvent(QResizeEvent *event)
{
    // The mask has to be made anew for each size, since setText() changes the height with the
    // number of lines.
    applyRoundedMask(this);
    QWidget::resizeEvent(event);
}

} // namespace qv::ui
