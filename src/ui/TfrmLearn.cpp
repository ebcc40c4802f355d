/*
 * Runs one processing pass from a modal, frameless window and shows how far it has got. Showing
 * the window picks a layout and queues runPass(), which gives the window itself to
 * check::ProcessingPass as its observer, so the bars, labels and error boxes are driven by
 * callbacks made while run() is still on the stack. Those callbacks let events in, so the window
 * can be dragged, re-laid out or asked to close in the middle of a pass; m_running makes it refuse
 * to close until the pass has returned. After that a one-second timer ends the dialog.
 */
#include "ui/TfrmLearn.h"

#include "check/TCheckMailThread.h"
#include "core/Cp1251.h"
#include "ui/TaskbarPlacement.h"
#include "ui/TfrmBar.h"
#include "ui/TfrmCheckStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

namespace qv::ui {

namespace {

// An envelope with a funnel over it: mail going through the filter.
QPixmap processingPicture()
{
    QPixmap picture(32, 32);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 140), 1.5));
    p.setBrush(QColor(250, 246, 230));
    p.drawRect(QRectF(2.5, 14.5, 27, 15));
    p.drawLine(QPointF(2.5, 14.5), QPointF(16, 24));
    p.drawLine(QPointF(29.5, 14.5), QPointF(16, 24));
    p.setBrush(QColor(70, 140, 70));
    p.setPen(QPen(QColor(30, 90, 30), 1));
    // Six corners, clockwise from the top left: a mouth 20 units wide narrows to a spout 4 wide,
    // which ends at 12.5, two units above the envelope's edge at 14.5.
    const QPointF funnel[] = {{6, 1.5}, {26, 1.5}, {18, 9}, {18, 12.5}, {14, 12.5}, {14, 9}};
    p.drawPolygon(funnel, 6);
    return picture;
}

} // namespace

TfrmLearn::TfrmLearn(const check::CheckEnvironment &env, check::CheckTaskObserver &taskObserver,
                     TfrmCheckStatus *queue, QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog)
    , m_env(env)
    , m_taskObserver(taskObserver)
    , m_queue(queue)
    , m_picture(new QLabel(this))
    , m_caption(new QLabel(QStringLiteral("Идет обработка писем, пожалуйста подождите..."), this))
    , m_progressTotal(new QProgressBar(this))
    , m_progress(new QProgressBar(this))
    , m_lbPosition(new QLabel(QStringLiteral("(0/0)"), this))
    , m_lbMailBox(new QLabel(this))
{
    setObjectName(QStringLiteral("frmLearn"));
    setWindowTitle(QStringLiteral("Обработка"));
    setModal(true);

    m_picture->setObjectName(QStringLiteral("Image"));
    m_picture->setPixmap(processingPicture());
    m_caption->setObjectName(QStringLiteral("lbCaption"));
    m_progressTotal->setObjectName(QStringLiteral("ProgressTotal"));
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_lbPosition->setObjectName(QStringLiteral("lbPosition"));
    m_lbMailBox->setObjectName(QStringLiteral("lbMailBox"));
    for (QProgressBar *bar : {m_progressTotal, m_progress}) {
        bar->setTextVisible(false);
        // A range of 0 to 0 would make QProgressBar play its busy animation; 0 to 1 at value 0
        // shows an empty bar until the pass sets real ranges.
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    // Every part of the window drags it.
    for (QWidget *child : {static_cast<QWidget *>(m_picture), static_cast<QWidget *>(m_caption),
                           static_cast<QWidget *>(m_progressTotal), static_cast<QWidget *>(m_progress),
                           static_cast<QWidget *>(m_lbPosition), static_cast<QWidget *>(m_lbMailBox)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_closeTimer.setObjectName(QStringLiteral("Timer"));
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(1000);
    // Ends the modal wait with Accepted, one second after runPass() started the timer. A pass that
    // is running again by then keeps the window open.
    connect(&m_closeTimer, &QTimer::timeout, this, [this] {
        if (!m_running)
            QDialog::done(QDialog::Accepted);
    });

    setFixedSize(kFullWidth, kFullHeight);
    applyLayout();
    if (parent)
        parent->installEventFilter(this);
}

bool TfrmLearn::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the event before the parent has handled it, so the check is queued and reads
    // the parent's state once it has settled. While this window is hidden nothing is needed,
    // because showEvent() chooses the layout afresh.
    if (watched == parentWidget() && isVisible()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide
            || event->type() == QEvent::WindowStateChange))
        QMetaObject::invokeMethod(this, &TfrmLearn::followMainWindow, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void TfrmLearn::followMainWindow()
{
    if (!isVisible())
        return;
    const bool compact = inTray();
    // One minimise can raise several events; the first queued call switches the layout and the
    // later ones find it already right.
    if (compact != m_compact)
        setCompact(compact);
}

TfrmLearn::~TfrmLearn()
{
    // When the window is deleted during a pass, runPass() returns without touching the members, so
    // the wait cursor it pushed on the application's stack is taken off here.
    if (m_cursorShown)
        QApplication::restoreOverrideCursor();
}

void TfrmLearn::setTrayQuery(std::function<bool()> inTray)
{
    m_inTray = std::move(inTray);
}

bool TfrmLearn::inTray() const
{
    // The query set from outside wins; with an empty function the parent's state decides, and
    // without a parent the answer is false, which gives the full layout.
    if (m_inTray)
        return m_inTray();
    const QWidget *main = parentWidget();
    return main && (!main->isVisible() || main->isMinimized());
}

void TfrmLearn::setCompact(bool compact)
{
    m_compact = compact;
    if (compact) {
        // The size is set first because applyLayout() at the end tells the two layouts apart by
        // width().
        setFixedSize(kCompactWidth, kCompactHeight);
        setWindowOpacity(kCompactOpacity);
        applyRoundedMask(this);
        move(placeStrip(this));
    } else {
        setFixedSize(kFullWidth, kFullHeight);
        setWindowOpacity(1.0);
        clearMask();
        const QWidget *main = parentWidget();
        QRect around;
        if (main && main->isVisible())
            around = main->frameGeometry();
        else if (QScreen *screen = this->screen())
            around = screen->availableGeometry();
        // Half the size is subtracted from the centre: 397 / 2 = 198 and 93 / 2 = 46. With neither
        // a visible parent nor a screen the window stays where it is.
        if (around.isValid())
            move(around.center() - QPoint(kFullWidth / 2, kFullHeight / 2));
    }
    applyLayout();
}

void TfrmLearn::applyLayout()
{
    const int w = width();
    // The threshold lies between the two fixed widths, 140 and 397.
    const bool full = w >= 150;
    m_picture->setVisible(full);
    m_caption->setVisible(full);
    m_lbPosition->setVisible(full);
    m_lbMailBox->setVisible(full);
    if (full) {
        // Integer division comes first: 397 / 100 * 12 + 6 = 3 * 12 + 6 = 42. The bars are then
        // 397 - 42 - 6 = 349 wide, at y 28 and 46.
        const int left = w / 100 * 12 + 6;
        m_picture->setGeometry(5, 28, 32, 32);
        m_caption->setGeometry(left, 6, w - left - 6, 17);
        m_progressTotal->setGeometry(left, 28, w - left - 6, kBarHeight);
        m_progress->setGeometry(left, 28 + kBarHeight + 3, w - left - 6, kBarHeight);
        m_lbPosition->setGeometry(left, 66, 60, 17);
        m_lbMailBox->setGeometry(left + 64, 66, w - left - 70, 17);
    } else {
        m_progressTotal->setGeometry(6, 5, w - 12, kBarHeight);
        m_progress->setGeometry(6, 5 + kBarHeight + 3, w - 12, kBarHeight);
    }
}

void TfrmLearn::showEvent(QShowEvent *event)
{
    if (m_queue && m_queue->stripExists() && m_queue->strip()->isVisible())
        m_queue->strip()->hide();
    setCompact(inTray());
    QDialog::showEvent(event);
    // The pass starts once the window is on the screen (its activation),
    // from the event loop of the modal wait.
    if (!m_running && !m_passPending && !m_closeTimer.isActive()) {
        // Covers the gap before runPass() starts, when m_running is still false, so a second show
        // event queues no second pass. A show during the closing second is passed over too, since
        // the timer is active.
        m_passPending = true;
        QMetaObject::invokeMethod(this, &TfrmLearn::runPass, Qt::QueuedConnection);
    }
}

void TfrmLearn::runPass()
{
    // Cleared before the test below, so that a pass skipped because the window was hidden again
    // can be queued by the next show.
    m_passPending = false;
    if (m_running || !isVisible())
        return;
    m_running = true;
    m_errors.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_cursorShown = true;
    // run() lets events through and opens modal boxes, during which the window may be deleted. The
    // guard turns null then, and no member may be touched afterwards.
    QPointer<TfrmLearn> self(this);
    {
        check::ProcessingPass pass(m_env, *this, m_taskObserver);
        const check::ProcessingSummary summary = pass.run();
        if (self)
            m_summary = summary;
    }
    if (!self)
        return;
    m_running = false;
    m_closeTimer.start();
    QApplication::restoreOverrideCursor();
    m_cursorShown = false;
    // Emitted last, so that slots find running() false and summary() filled in.
    Q_EMIT passFinished();
}

void TfrmLearn::setPosition(const QString &text)
{
    m_lbPosition->setText(text);
    Q_EMIT positionShown(text);
}

void TfrmLearn::passStarted(int mailboxes)
{
    // Each mailbox counts for three steps, so 4 mailboxes give a range of 0 to 12. At least 1 is
    // kept, as 0 would start the busy animation.
    m_progressTotal->setRange(0, qMax(1, 3 * mailboxes));
    m_progressTotal->setValue(0);
    setPosition(QStringLiteral("(1/%1)").arg(mailboxes));
}

void TfrmLearn::mailboxStarted(int position, int mailboxes, const QByteArray &name, int steps)
{
    m_lbMailBox->setText(core::fromCp1251(name));
    m_progress->setRange(0, qMax(1, steps));
    m_progress->setValue(0);
    setPosition(QStringLiteral("(%1/%2)").arg(position).arg(mailboxes));
}

void TfrmLearn::totalStep()
{
    // A step past the end is ignored, as the bar does.
    m_progressTotal->setValue(qMin(m_progressTotal->maximum(), m_progressTotal->value() + 1));
}

void TfrmLearn::mailboxStep(int steps)
{
    // QProgressBar ignores a value beyond its maximum, so without the clamp a jump of 5 from 8 on
    // a bar of 10 would leave it at 8 instead of filling it.
    m_progress->setValue(qMin(m_progress->maximum(), m_progress->value() + steps));
}

void TfrmLearn::errorShown(const QString &title, const QString &text)
{
    // A box without its own title stands under the application's.
    const QString caption = title.isEmpty() ? QGuiApplication::applicationDisplayName() : title;
    // Recorded before the box opens, so errors() already holds the entry while the box holds up
    // the pass.
    m_errors.append(caption + QStringLiteral(": ") + text);
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("LearnErrorBox"));
    box.exec();
}

void TfrmLearn::letEventsRun()
{
    // The pass occupies the user-interface thread; this call is what lets the window repaint and
    // be dragged meanwhile. Close requests handled here are stopped by m_running.
    QCoreApplication::processEvents();
}

check::CheckTaskResult TfrmLearn::runDeletion(check::TCheckMailThread &task)
{
    if (!m_queue)
        return ProcessingObserver::runDeletion(task);

    // The task is registered before it starts, so the queue knows it before its first report. The
    // result is read after both waits have returned.
    m_queue->addTask(&task);
    task.start();
    m_queue->waitForTasks();
    task.wait();
    return task.result();
}

void TfrmLearn::reject()
{
    // Escape arrives here, and is ignored during a pass.
    if (m_running)
        return;
    QDialog::reject();
}

void TfrmLearn::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmLearn::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void TfrmLearn::mouseMoveEvent(QMouseEvent *event)
{
    // Works in global coordinates: a press at (500, 300) on a window at (450, 280) stores (50,
    // 20), and moving the pointer to (510, 305) puts the window at (460, 285).
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

} // namespace qv::ui
