#pragma once

#include "check/CheckTaskObserver.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::check {
class MailBoxUpdater;
class TCheckMailThread;
} // namespace qv::check

namespace qv::ui {

class TfrmBar;

// The task queue window ("Проверка почты"): one row per running task with
// the columns "Задание" (mailbox), "Выполнено" ("n/m"), "Сообщение" (the
// task's msg_status_... text) and "Времени прошло" ("HH:MM:SS", counting up
// once a second). Each row links to its task; cancelling a row asks the task
// to stop and cuts the link, which freezes its time and its status text; the
// row itself goes when the task reports its end.
//
// The window owns the progress strip (TfrmBar) that replaces it while the
// program sits in the tray. It is fed by a MailBoxUpdater (followUpdater),
// whose signals arrive on the user-interface thread. Created once and
// reused; user-interface thread only.
class TfrmCheckStatus : public QDialog
{
    Q_OBJECT
public:
    enum Column { ColTask = 0, ColDone = 1, ColMessage = 2, ColElapsed = 3 };

    explicit TfrmCheckStatus(QWidget *parent = nullptr);
    ~TfrmCheckStatus() override;

    // "HH:MM:SS" (hours keep counting past 99).
    static QString formatElapsed(int seconds);

    // Follows the task reports of `updater` (status, progress, end).
    void followUpdater(check::MailBoxUpdater *updater);
    // Whether the program sits in the tray: decides between the queue window
    // and the progress strip. Default: the parent window is hidden or
    // minimised.
    void setTrayQuery(std::function<bool()> inTray);

    // The row of a new task: caption = the mailbox name, cells "" / "" /
    // "00:00:00", link = the task. Call before starting the task.
    void addTask(check::TCheckMailThread *task);
    // The same for a task known by its mailbox name; `task` may be null (then
    // cancelling the row only marks it, and the row stands for a check).
    void addTask(const QByteArray &mailbox1251, check::TCheckMailThread *task);

    // Waits, letting events run, until every row has gone: shows the queue
    // window modally, or the strip while in the tray, and switches between
    // them when the main window comes and goes. Returns at once when there
    // are no rows or a wait is already running further up.
    void waitForTasks();
    bool waiting() const { return m_waiting; }
    // The main window is shown again: a visible strip gives way to the
    // queue window. Also called by itself when the parent window is shown.
    void mainWindowShown();
    // The main window went to the tray: the queue window gives way to the
    // strip. Also called by itself when the parent window is hidden or
    // minimised (and the tray query agrees).
    void mainWindowHidden();

    TfrmBar *strip();
    bool stripExists() const { return !m_strip.isNull(); }

    // For the views and the tests.
    int rowCount() const;
    int rowOf(const QByteArray &mailbox1251) const;
    QString cell(int row, int column) const;
    bool linked(int row) const;
    QTreeWidget *list() const { return m_list; }

public Q_SLOTS:
    void taskStatus(const QByteArray &mailbox, const QString &text);
    void taskProgress(const QByteArray &mailbox, int done, int count);
    // Removes the task's row (its end handler). A row stands for one task: a
    // task of another kind on the same mailbox (a proxy session judging its
    // mail meanwhile) leaves it alone.
    void taskEnded(const QByteArray &mailbox, const qv::check::CheckTaskResult &result);
    // "&Удалить задание": the selected row.
    void deleteTask();
    // "Удалить в&се".
    void deleteAll();
    // The one-second tick: close when empty, else count the time of the
    // linked rows.
    void tick();
    // Closing by the user: asks txt_CancelTasks while rows remain.
    void reject() override;

Q_SIGNALS:
    // After a task's row was removed.
    void taskFinished(const QByteArray &mailbox, const qv::check::CheckTaskResult &result);
    void allTasksEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QByteArray mailbox;
        QPointer<check::TCheckMailThread> task;
        check::CheckMode mode = check::CheckMode::Check;
        bool linked = false;
        int seconds = 0;
        QTreeWidgetItem *item = nullptr;
        bool taskGiven = false;
        bool hadTask() const { return taskGiven; }
    };
    enum WaitResult { Ended = 1, Switch = 2 };

    int findRow(const QByteArray &mailbox) const;
    int findRow(const QByteArray &mailbox, check::CheckMode mode) const;
    void cancelRow(Row &row);
    void closeQueue();
    void contextMenu(const QPoint &position);
    bool inTray() const;

    QTreeWidget *m_list;
    QPushButton *m_btnDelete;
    QPushButton *m_btnDeleteAll;
    QMenu *m_menu;
    QTimer m_timer;
    QPointer<TfrmBar> m_strip;
    QList<Row> m_rows;
    std::function<bool()> m_inTray;
    bool m_waiting = false;
    bool m_closedByUser = false;
};

} // namespace qv::ui
