/*
 * Keeps a list of mail tasks in step with a tree widget and lets a caller wait until that list is
 * empty. Updater signals change or remove rows, while a one-second timer counts the time and drops
 * rows whose task object is gone. The wait runs the queue window or the strip modally and picks
 * between them again each time one closes, so closing a window does not by itself end the wait.
 * Cancelling only asks a task to stop; its row stays until the end report arrives or the timer
 * finds the task gone.
 */
#include "ui/TfrmCheckStatus.h"

#include "check/MailBoxUpdater.h"
#include "check/TCheckMailThread.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "ui/TfrmBar.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv::ui {

TfrmCheckStatus::TfrmCheckStatus(QWidget *parent)
    : QDialog(parent)
    , m_list(new QTreeWidget(this))
    , m_btnDelete(new QPushButton(QStringLiteral("&Удалить задание"), this))
    , m_btnDeleteAll(new QPushButton(QStringLiteral("Удалить в&се"), this))
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("frmCheckStatus"));
    setWindowTitle(QStringLiteral("Проверка почты"));
    resize(560, 220);

    m_list->setObjectName(QStringLiteral("ListView"));
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({QStringLiteral("Задание"), QStringLiteral("Выполнено"), QStringLiteral("Сообщение"),
                             QStringLiteral("Времени прошло")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->header()->resizeSection(ColTask, 150);
    m_list->header()->resizeSection(ColDone, 85);
    m_list->header()->resizeSection(ColMessage, 175);
    connect(m_list, &QWidget::customContextMenuRequested, this, &TfrmCheckStatus::contextMenu);

    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    m_btnDeleteAll->setObjectName(QStringLiteral("btnDeleteAll"));
    // In a QDialog an auto-default button answers the Enter key; switching this off on both
    // buttons keeps a stray Enter from cancelling tasks.
    m_btnDelete->setAutoDefault(false);
    m_btnDeleteAll->setAutoDefault(false);
    connect(m_btnDelete, &QPushButton::clicked, this, &TfrmCheckStatus::deleteTask);
    connect(m_btnDeleteAll, &QPushButton::clicked, this, &TfrmCheckStatus::deleteAll);

    QAction *menuDelete = m_menu->addAction(QStringLiteral("&Удалить задание"));
    menuDelete->setObjectName(QStringLiteral("mnuDelete"));
    connect(menuDelete, &QAction::triggered, this, &TfrmCheckStatus::deleteTask);
    m_menu->setObjectName(QStringLiteral("mnuTask"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnDelete);
    buttons->addWidget(m_btnDeleteAll);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TfrmCheckStatus::tick);
    // The parent's show, hide and state events drive the switch between the two windows during a
    // wait, see eventFilter().
    if (parent)
        parent->installEventFilter(this);
}

TfrmCheckStatus::~TfrmCheckStatus()
{
    // The strip is a sibling owned by the main window; a queue without one
    // owns its strip itself.
    if (m_strip && !m_strip->parent())
        delete m_strip;
}

QString TfrmCheckStatus::formatElapsed(int seconds)
{
    // Negative input counts as 0. For 3725 seconds the parts are 3725 / 3600 = 1, 3725 / 60 % 60 =
    // 2 and 3725 % 60 = 5, giving "01:02:05".
    seconds = qMax(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void TfrmCheckStatus::followUpdater(check::MailBoxUpdater *updater)
{
    connect(updater, &check::MailBoxUpdater::statusChanged, this, &TfrmCheckStatus::taskStatus);
    connect(updater, &check::MailBoxUpdater::progressChanged, this, &TfrmCheckStatus::taskProgress);
    connect(updater, &check::MailBoxUpdater::ended, this, &TfrmCheckStatus::taskEnded);
}

void TfrmCheckStatus::setTrayQuery(std::function<bool()> inTray)
{
    m_inTray = std::move(inTray);
}

bool TfrmCheckStatus::inTray() const
{
    if (m_inTray)
        return m_inTray();
    // With neither a query nor a parent the answer is false, so the queue window is used.
    const QWidget *main = parentWidget();
    return main && (!main->isVisible() || main->isMinimized());
}

void TfrmCheckStatus::addTask(check::TCheckMailThread *task)
{
    addTask(task ? task->mailboxName() : QByteArray(), task);
}

void TfrmCheckStatus::addTask(const QByteArray &mailbox1251, check::TCheckMailThread *task)
{
    Row row;
    row.mailbox = mailbox1251;
    row.task = task;
    if (task)
        row.mode = task->setup().mode;
    row.linked = true;
    // The QPointer is null both for a row added without a task and for one whose task was
    // destroyed. This flag tells them apart, so that tick() removes only the second kind.
    row.taskGiven = task != nullptr;
    row.item = new QTreeWidgetItem(m_list, {core::fromCp1251(mailbox1251), QString(), QString(), formatElapsed(0)});
    m_rows.append(row);
}

TfrmBar *TfrmCheckStatus::strip()
{
    // The QPointer turns null when the strip is destroyed, for example together with its parent,
    // so it is checked on every call rather than created once.
    if (!m_strip)
        m_strip = new TfrmBar(parentWidget());
    return m_strip;
}

int TfrmCheckStatus::findRow(const QByteArray &mailbox) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).mailbox == mailbox)
            return i;
    }
    return -1;
}

int TfrmCheckStatus::findRow(const QByteArray &mailbox, check::CheckMode mode) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).mailbox == mailbox && m_rows.at(i).mode == mode)
            return i;
    }
    return -1;
}

int TfrmCheckStatus::rowCount() const
{
    return int(m_rows.size());
}

int TfrmCheckStatus::rowOf(const QByteArray &mailbox1251) const
{
    return findRow(mailbox1251);
}

QString TfrmCheckStatus::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).item->text(column);
}

bool TfrmCheckStatus::linked(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows.at(row).linked;
}

void TfrmCheckStatus::taskStatus(const QByteArray &mailbox, const QString &text)
{
    const int i = findRow(mailbox);
    // A cancelled row keeps saying that it is being removed.
    if (i >= 0 && m_rows.at(i).linked)
        m_rows[i].item->setText(ColMessage, text);
}

void TfrmCheckStatus::taskProgress(const QByteArray &mailbox, int done, int count)
{
    const int i = findRow(mailbox);
    if (i < 0)
        return;
    // Unlike the status text, the count keeps moving on a cancelled row. The strip is updated even
    // while hidden, so it already shows the latest figures when it replaces the queue window.
    m_rows[i].item->setText(ColDone, QStringLiteral("%1/%2").arg(done).arg(count));
    strip()->setProgress(done, count);
}

void TfrmCheckStatus::taskEnded(const QByteArray &mailbox, const check::CheckTaskResult &result)
{
    const int i = findRow(mailbox, result.mode);
    if (i < 0)
        return;
    // Deleting the item also takes it out of the tree. It must happen while the row still holds
    // the pointer.
    delete m_rows.at(i).item;
    m_rows.removeAt(i);
    // The row is gone before the signal, so slots see the new count. A slot that adds a task here
    // keeps the list non-empty and so holds back allTasksEnded. The window itself stays open until
    // the next tick() closes it.
    Q_EMIT taskFinished(mailbox, result);
    if (m_rows.isEmpty())
        Q_EMIT allTasksEnded();
}

void TfrmCheckStatus::cancelRow(Row &row)
{
    // A second cancel does nothing, so requestStop() is sent once per row even if "delete all"
    // follows a single delete.
    if (!row.linked)
        return;
    row.item->setText(ColMessage, core::msg(u"msg_status_delete"));
    if (row.task)
        row.task->requestStop();
    row.linked = false;
}

void TfrmCheckStatus::deleteTask()
{
    QTreeWidgetItem *current = m_list->currentItem();
    // An item can be current without being selected; requiring both avoids cancelling a task the
    // user has not highlighted.
    if (!current || !current->isSelected())
        return;
    for (Row &row : m_rows) {
        if (row.item == current) {
            cancelRow(row);
            return;
        }
    }
}

void TfrmCheckStatus::deleteAll()
{
    for (Row &row : m_rows)
        cancelRow(row);
}

void TfrmCheckStatus::contextMenu(const QPoint &position)
{
    QTreeWidgetItem *item = m_list->itemAt(position);
    if (!item || !item->isSelected())
        return;
    // deleteTask() works on the current item, so the clicked row has to become current before the
    // menu opens.
    m_list->setCurrentItem(item);
    m_menu->popup(m_list->viewport()->mapToGlobal(position));
}

void TfrmCheckStatus::tick()
{
    // A task object that went away without its end report (it cannot report
    // any more) would otherwise keep the queue open for ever.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        // Walking from the last index down keeps the indexes still to be visited valid after
        // removeAt().
        if (m_rows.at(i).hadTask() && m_rows.at(i).task.isNull()) {
            const QByteArray mailbox = m_rows.at(i).mailbox;
            delete m_rows.at(i).item;
            m_rows.removeAt(i);
            check::CheckTaskResult lost;
            // No real outcome exists for a vanished task, so listeners get a result marked as
            // cancelled.
            lost.cancelled = true;
            Q_EMIT taskFinished(mailbox, lost);
        }
    }
    if (m_rows.isEmpty()) {
        // Stopping the timer and ending the modal window come first, so listeners are told when
        // the queue is already closed and no further tick is due.
        closeQueue();
        Q_EMIT allTasksEnded();
        return;
    }
    for (Row &row : m_rows) {
        if (row.linked)
            row.item->setText(ColElapsed, formatElapsed(++row.seconds));
    }
}

void TfrmCheckStatus::closeQueue()
{
    m_timer.stop();
    // done() makes the exec() in waitForTasks() return, and its loop then finds the list empty.
    if (m_strip && m_strip->isVisible())
        m_strip->done(Ended);
    if (isVisible())
        done(Ended);
}

void TfrmCheckStatus::showEvent(QShowEvent *event)
{
    // Creates the strip if needed, so m_strip can be used without a null check below. The two
    // windows are not meant to be visible together.
    strip();
    if (m_strip->isVisible())
        m_strip->hide();
    // The timer is started here too because the window can be shown without waitForTasks().
    m_timer.start();
    QDialog::showEvent(event);
}

void TfrmCheckStatus::closeEvent(QCloseEvent *event)
{
    // QDialog turns the close into reject(), where the question is asked; a
    // No leaves the window visible and the close is ignored.
    QDialog::closeEvent(event);
}

void TfrmCheckStatus::reject()
{
    // The close button and Escape both come here.
    if (!m_rows.isEmpty()) {
        QMessageBox box(QMessageBox::Question, core::msg(u"msg_CancelTasks"), core::msg(u"txt_CancelTasks"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("CancelTasksQuestion"));
        box.setDefaultButton(QMessageBox::No);
        // Events run while the question is open, so tasks may end meanwhile and deleteAll() may
        // find fewer rows, or none.
        if (box.exec() != QMessageBox::Yes)
            return;
        deleteAll();
        // Set only during a wait, since waitForTasks() is what clears it; otherwise a later wait
        // would start with a stale flag.
        m_closedByUser = m_waiting;
    }
    m_timer.stop();
    if (m_strip && m_strip->isVisible())
        m_strip->done(Ended);
    QDialog::reject();
}

void TfrmCheckStatus::waitForTasks()
{
    // Slots run inside the nested event loops below could call this again; the flag stops a second
    // loop from starting inside the first.
    if (m_waiting || m_rows.isEmpty())
        return;
    m_waiting = true;
    // The window may be destroyed while a nested loop runs, so self is tested before members are
    // touched again.
    QPointer<TfrmCheckStatus> self(this);
    while (self && !m_rows.isEmpty()) {
        m_timer.start();
        // The place is asked afresh on every pass, so the result code of exec() need not be looked
        // at: after Switch the other window simply comes up.
        if (inTray()) {
            if (isVisible())
                hide();
            strip()->exec();
        } else {
            exec();
        }
        if (!self)
            return;
        // Closed by the user with Yes: every row is cancelled, and the tasks
        // end promptly. The caller goes on only after their last reports,
        // so nothing of theirs arrives behind its back.
        if (m_closedByUser) {
            m_closedByUser = false;
            // If the last row went while the question was open, allTasksEnded has already been
            // sent and waiting for it here would not end.
            if (!m_rows.isEmpty()) {
                m_timer.start(); // still removes rows whose task vanished
                QEventLoop loop;
                connect(this, &TfrmCheckStatus::allTasksEnded, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
    }
    if (self) {
        m_timer.stop();
        m_waiting = false;
    }
}

void TfrmCheckStatus::mainWindowShown()
{
    if (m_strip && m_strip->isVisible() && !isVisible() && !inTray())
        m_strip->closeTransparent(); // the wait loop shows the queue next
}

void TfrmCheckStatus::mainWindowHidden()
{
    // Without a running wait nothing would bring up the strip, so the queue window is then left
    // alone.
    if (isVisible() && m_waiting && inTray())
        done(Switch); // the wait loop shows the strip next
}

bool TfrmCheckStatus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && m_waiting) {
        // Decided after the main window has settled its tray state.
        switch (event->type()) {
        case QEvent::Show:
            QMetaObject::invokeMethod(this, &TfrmCheckStatus::mainWindowShown, Qt::QueuedConnection);
            break;
        case QEvent::Hide:
        // State changes also arrive for maximising or restoring; mainWindowHidden() checks
        // inTray() again and ignores those.
        case QEvent::WindowStateChange:
            QMetaObject::invokeMethod(this, &TfrmCheckStatus::mainWindowHidden, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // The event is only observed, so the parent still receives it in the usual way.
    return QDialog::eventFilter(watched, event);
}

} // namespace qv::ui
