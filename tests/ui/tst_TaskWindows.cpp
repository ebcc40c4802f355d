/*
 * Tests the windows that accompany mail checking: the task queue with its small strip, the
 * processing window, the sliding notice and the transfer window, along with the arithmetic that
 * places a window beside a task bar. Many cases drive a window directly, calling addTask,
 * taskStatus, taskEnded and tick in place of a running thread, then read back cells, sizes and
 * visibility. Where the wiring counts, Desk supplies accounts, mailboxes and an updater; the queue
 * follows that updater, so a report made to it shows up as a row change. Cases that block in
 * waitForTasks schedule their steps on timers beforehand, because only the event loop inside the
 * wait can run them.
 */
#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/QueuedCheckObserver.h"
#include "check/TCheckMailThread.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/Settings.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"
#include "ui/TaskbarPlacement.h"
#include "ui/TfrmBar.h"
#include "ui/TfrmCheckStatus.h"
#include "ui/TfrmLearn.h"
#include "ui/TfrmMailTrans.h"
#include "ui/TfrmTryStatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace qv;
using namespace Qt::Literals::StringLiterals;

namespace {

// A port on the loopback host where nothing listens: connections are
// refused at once.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    // The number is read before close(), because a server that no longer listens reports port 0.
    // Listening on port 0 above let the system choose a free one.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

check::MessageEntry entry(const QByteArray &subject, const QByteArray &deleteMark = "0")
{
    // The values are positional, so their order has to match the members of check::MessageEntry. A
    // caller can vary the subject and the third value; the rest is fixed.
    return {"12", "0", deleteMark, "Sender <sender@example.org>", "me@example.org", subject,
            "15.12.2026 10:00", "1200", "0", "0", "0", "d", ""};
}

// The program's shared objects over a fresh data directory: accounts that
// point at `port` on the loopback host, learning and archiving off.
struct Desk {
    // Declared first, so it is built before the settings, lists and mailboxes and destroyed after
    // them. Whatever those members do with files while they are built or torn down falls within
    // its lifetime.
    test::TempDataDir dir;
    core::Settings settings;
    store::AccountList accounts;
    store::WhiteList whiteList;
    store::RuleList rules;
    check::MailBoxList mailboxes;
    // This and the observer below are made in the constructor body, once the accounts exist.
    // Members are destroyed in reverse order, so the observer, which was given the updater, goes
    // before it.
    std::unique_ptr<check::MailBoxUpdater> updater;
    std::unique_ptr<check::QueuedCheckObserver> queued;
    QObject context;

    explicit Desk(const QList<QByteArray> &names, quint16 port)
    {
        // These switches fix how many steps a pass takes: with them off there are two per entry,
        // so the three entries in learnPassOverTwoMailboxes give a bar maximum of 6.
        settings.edit([](core::SettingsValues &v) {
            v.chAIWork = false;
            v.chArchive = false;
            v.chUseStatistic = false;
        });
        for (const QByteArray &name : names) {
            store::TAccount account;
            account.Name = name;
            account.Server = "127.0.0.1";
            account.Port = port;
            account.UserName = "user";
            account.Password = "secret";
            // A refused account only logs a warning and the loop goes on. Tests that address
            // mailboxes by index rely on every name being accepted, so that index 2 is the third
            // name.
            const auto result = accounts.add(account);
            if (result != store::AccountList::Result::Ok)
                qWarning("account not added");
        }
        // Follows the list after the accounts are in it and before the updater receives both, so
        // mailboxes.at(i) belongs to the i-th name passed to the constructor.
        mailboxes.follow(accounts);
        updater = std::make_unique<check::MailBoxUpdater>(mailboxes, accounts);
        queued = std::make_unique<check::QueuedCheckObserver>(&context, *updater);
    }

    check::CheckEnvironment env()
    {
        // Holds plain pointers to this Desk's members, so the result must not be used after the
        // Desk is gone.
        return {&settings, &accounts, &whiteList, &rules, &mailboxes};
    }

    void fill(int index, int count)
    {
        // Origins start at 1 while subjects start at 0: fill(0, 2) stores "subject 0" with {1,
        // "uid1"} and "subject 1" with {2, "uid2"}. Within one call no two messages share a uid; a
        // second call on the same mailbox would repeat them.
        for (int i = 0; i < count; ++i)
            mailboxes.at(index).append(entry("subject " + QByteArray::number(i)), "text",
                                       check::MessageOrigin{i + 1, "uid" + QByteArray::number(i + 1)});
    }
};

// Reduces recorded emissions to their first argument and drops a text equal to the one just before
// it. (1/2), (1/2), (2/2) becomes (1/2), (2/2), but a later return to (1/2) would be kept as a
// third entry. A test can thus check the order without depending on how often a label is
// refreshed.
QStringList collapsed(const QList<QList<QVariant>> &emissions)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : emissions) {
        const QString text = arguments.at(0).toString();
        if (texts.isEmpty() || texts.last() != text)
            texts.append(text);
    }
    return texts;
}

// Answers the next message box that becomes the active modal window.
void answerNextBox(QMessageBox::StandardButton button, QString *seenText = nullptr)
{
    // Returns at once, so it can be called before the statement that opens the box. The polling
    // then runs in whatever event loop is active, including the one of a box that blocks its
    // caller.
    QTimer::singleShot(0, qApp, [button, seenText] {
        auto *timer = new QTimer(qApp);
        // Looks every 20 ms until the active modal window is a message box, then answers that one
        // box and stops. Each further question needs a call of its own.
        QObject::connect(timer, &QTimer::timeout, qApp, [timer, button, seenText] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (seenText)
                    *seenText = box->windowTitle() + u"|"_s + box->text();
                // The timer is stopped before the click, because the click ends the box and may
                // hand control straight back to the code that opened it. For the same reason the
                // text was copied first; a caller that passes seenText must keep the string alive
                // until then.
                timer->stop();
                timer->deleteLater();
                box->button(button)->click();
            }
        });
        timer->start(20);
    });
}

// Discards the reports of a task. A TCheckMailThread needs an observer by reference even when a
// test wants the object only as something a row can link to.
struct NullObserver : check::CheckTaskObserver {
    void taskStatus(const QByteArray &, const QString &) override {}
    void taskProgress(const QByteArray &, int, int) override {}
    void messageStored(const QByteArray &, const check::MessageEntry &, const QByteArray &,
                       const check::MessageOrigin &) override {}
    void skippedChanged(const QByteArray &, qint32, qint32) override {}
    void lastSeenChanged(const QByteArray &, qint32) override {}
    void taskEnded(const QByteArray &, const check::CheckTaskResult &) override {}
};

// The setup of a task that is never started.
check::CheckTaskSetup unstartedSetup(const QByteArray &name)
{
    // The name is the part the tests use: it becomes the row's key, as rowOf("Three") shows. The
    // address is a loopback port that was just closed.
    check::CheckTaskSetup setup;
    setup.account.Name = name;
    setup.account.Server = "127.0.0.1";
    setup.account.Port = closedPort();
    return setup;
}

// True as soon as one pixel differs from the top left one. A window that was mapped but not
// painted gives a single flat colour and counts as not drawn.
bool drawnSomething(const QImage &image)
{
    // A picture file that is missing or cannot be read loads as a null image, which has no pixel
    // (0, 0) to compare with.
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the slot named without that ending, which then runs once per table row.
class tst_TaskWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatElapsed_data();
    void formatElapsed();
    void rowsFollowTaskReports();
    void rowEndsWithItsOwnTaskOnly();
    void tickCountsLinkedRowsOnly();
    void deleteAllAndContextMenu();
    void tickClosesEmptyQueue();
    void closeWithRowsAsks();
    void cancelStopsStalledTask();
    void stripWhileInTray();
    void queueFollowsMainWindow();
    void taskbarPlacement_data();
    void taskbarPlacement();
    void noticeText_data();
    void noticeText();
    void noticeSize_data();
    void noticeSize();
    void noticeFitsItsText_data();
    void noticeFitsItsText();
    void learnLayouts();
    void learnPassOverTwoMailboxes();
    void learnTurnsCompactInTray();
    void noticeSlidesAndCloses();
    void noticeWithoutTextStaysClosed();
    void mailTransWindow();
    void screenshots();
    void screenshotsUnderX();
};

void tst_TaskWindows::formatElapsed_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << u"00:00:00"_s;
    QTest::newRow("seconds") << 59 << u"00:00:59"_s;
    QTest::newRow("minute") << 61 << u"00:01:01"_s;
    // 3661 = 3600 + 60 + 1, so each of the three fields shows 1 and a mix-up between them would be
    // hard to miss together with the rows above.
    QTest::newRow("hour") << 3661 << u"01:01:01"_s;
    QTest::newRow("day") << 86399 << u"23:59:59"_s;
    // 360000 / 3600 = 100. Hours neither wrap into days nor get cut to two digits; the field
    // simply grows.
    QTest::newRow("past 99 hours") << 360000 << u"100:00:00"_s;
    // A negative count is shown as zero, with no minus sign in any field.
    QTest::newRow("negative") << -5 << u"00:00:00"_s;
}

void tst_TaskWindows::formatElapsed()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(ui::TfrmCheckStatus::formatElapsed(seconds), text);
}

// The rows follow what the updater reports: status, "n/m", removal at the end.
void tst_TaskWindows::rowsFollowTaskReports()
{
    Desk desk({"Alpha", "Beta"}, closedPort());
    ui::TfrmCheckStatus queue;
    // From here on, reports made on the updater reach the rows of this queue, so no thread has to
    // run.
    queue.followUpdater(desk.updater.get());
    QCOMPARE(queue.windowTitle(), u"Проверка почты"_s);
    QCOMPARE(queue.list()->headerItem()->text(3), u"Времени прошло"_s);

    // A null task gives a row without a thread behind it. Later reports find the row by its name.
    queue.addTask("Alpha", nullptr);
    queue.addTask("Beta", nullptr);
    QCOMPARE(queue.rowCount(), 2);
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColTask), u"Alpha"_s);
    QCOMPARE(queue.cell(1, ui::TfrmCheckStatus::ColDone), QString());
    QCOMPARE(queue.cell(1, ui::TfrmCheckStatus::ColElapsed), u"00:00:00"_s);

    desk.updater->taskStatus("Beta", core::msg(u"msg_status_retr"));
    desk.updater->taskProgress("Beta", 3, 10);
    QCOMPARE(queue.cell(1, ui::TfrmCheckStatus::ColMessage), u"Получение почты..."_s);
    QCOMPARE(queue.cell(1, ui::TfrmCheckStatus::ColDone), u"3/10"_s);
    // The strip's bar mirrors the same progress report as the "n/m" cell, so both show 3 of 10.
    QCOMPARE(queue.strip()->progress()->maximum(), 10);
    QCOMPARE(queue.strip()->progress()->value(), 3);
    // The reports named Beta, so Alpha's message must still be empty.
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColMessage), QString());

    QSignalSpy finished(&queue, &ui::TfrmCheckStatus::taskFinished);
    QSignalSpy allEnded(&queue, &ui::TfrmCheckStatus::allTasksEnded);
    check::CheckTaskResult result;
    result.loggedIn = true;
    result.stored = 4;
    desk.updater->taskEnded("Alpha", result);
    QCOMPARE(queue.rowCount(), 1);
    // Removing Alpha moves Beta from row 1 to row 0. An index is good only until the next task
    // ends; after that it has to be looked up again by name.
    QCOMPARE(queue.rowOf("Beta"), 0);
    QCOMPARE(queue.rowOf("Alpha"), -1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toByteArray(), QByteArray("Alpha"));
    QCOMPARE(finished.at(0).at(1).value<check::CheckTaskResult>().stored, 4);
    // Beta still has a row, so the signal for the end of all tasks must not have come yet. It
    // comes once, further down, when the last row goes.
    QCOMPARE(allEnded.size(), 0);

    // A report for a mailbox without a row changes nothing.
    desk.updater->taskStatus("Gamma", u"x"_s);
    desk.updater->taskEnded("Gamma", {});
    QCOMPARE(queue.rowCount(), 1);

    desk.updater->taskEnded("Beta", {});
    QCOMPARE(queue.rowCount(), 0);
    QCOMPARE(queue.list()->topLevelItemCount(), 0);
    QCOMPARE(allEnded.size(), 1);
}

// A proxy session judging mail of a mailbox while that mailbox's check runs:
// the end of the proxy's task leaves the check's row alone.
void tst_TaskWindows::rowEndsWithItsOwnTaskOnly()
{
    test::TempDataDir dir;
    Desk desk({"Alpha"}, closedPort());
    ui::TfrmCheckStatus queue;
    queue.followUpdater(desk.updater.get());
    // Declared before the task that receives it by reference, so that it outlives the task.
    NullObserver observer;
    check::TCheckMailThread checkTask(unstartedSetup("Alpha"), observer);
    queue.addTask(&checkTask);
    QCOMPARE(queue.rowCount(), 1);

    check::CheckTaskResult proxyEnd;
    // Both end reports carry the name Alpha, so the name alone cannot decide whose row goes. The
    // row is linked to a check task, and only the report in Check mode removes it.
    proxyEnd.mode = check::CheckMode::ProxyJudging;
    proxyEnd.loggedIn = true;
    desk.updater->taskEnded("Alpha", proxyEnd);
    QCOMPARE(queue.rowCount(), 1);
    QVERIFY(queue.linked(0));

    check::CheckTaskResult checkEnd;
    checkEnd.mode = check::CheckMode::Check;
    desk.updater->taskEnded("Alpha", checkEnd);
    QCOMPARE(queue.rowCount(), 0);
}

// Elapsed time counts for linked rows; a cancelled row says so and freezes.
void tst_TaskWindows::tickCountsLinkedRowsOnly()
{
    ui::TfrmCheckStatus queue;
    queue.addTask("One", nullptr);
    queue.addTask("Two", nullptr);
    queue.taskStatus("One", core::msg(u"msg_status_login"));
    // Each direct call adds one second, so the values are exact without any waiting. Row 0 gets
    // one tick here and two more below and ends at 00:00:03, while the row added later starts at
    // zero and reaches 00:00:02.
    queue.tick();
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColElapsed), u"00:00:01"_s);
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColMessage), u"Соединение с сервером..."_s);

    test::TempDataDir dir;
    NullObserver observer;
    check::TCheckMailThread task(unstartedSetup("Three"), observer); // only its link matters here
    queue.addTask(&task);
    QCOMPARE(queue.rowOf("Three"), 2);
    QVERIFY(queue.linked(2));
    queue.tick();
    queue.tick();
    QCOMPARE(queue.cell(2, ui::TfrmCheckStatus::ColElapsed), u"00:00:02"_s);
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColElapsed), u"00:00:03"_s);

    // The button acts on the current row, so the row has to be selected before the click.
    queue.list()->setCurrentItem(queue.list()->topLevelItem(2));
    QTest::mouseClick(queue.findChild<QPushButton *>(u"btnDelete"_s), Qt::LeftButton);
    // Cancelling does two things at once: the task is asked to stop, and the row gives up its link
    // to it.
    QVERIFY(task.stopRequested());
    QVERIFY(!queue.linked(2));
    QCOMPARE(queue.cell(2, ui::TfrmCheckStatus::ColMessage), u"Удаление задания..."_s);
    // A task may still report while it is winding down. Such a late status must not replace the
    // cancel text, and the next tick must not move the time on from 00:00:02.
    queue.taskStatus("Three", core::msg(u"msg_status_cancel"));
    queue.tick();
    QCOMPARE(queue.cell(2, ui::TfrmCheckStatus::ColElapsed), u"00:00:02"_s);
    QCOMPARE(queue.cell(2, ui::TfrmCheckStatus::ColMessage), u"Удаление задания..."_s);
    QCOMPARE(queue.rowCount(), 3); // the row stays until the task ends
}

void tst_TaskWindows::deleteAllAndContextMenu()
{
    test::TempDataDir dir;
    NullObserver observer;
    check::TCheckMailThread first(unstartedSetup("First"), observer);
    check::TCheckMailThread second(unstartedSetup("Second"), observer);
    // Declared after both tasks and so destroyed before them: its rows do not outlive the task
    // objects they point to.
    ui::TfrmCheckStatus queue;
    queue.addTask(&first);
    queue.addTask(&second);
    queue.show();
    QVERIFY(QTest::qWaitForWindowExposed(&queue));

    // The context menu of a selected row cancels that row only.
    QTreeWidget *list = queue.list();
    list->setCurrentItem(list->topLevelItem(1));
    const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
    // Raises the list's signal directly instead of imitating a right click. The point is in the
    // viewport coordinates that visualItemRect returns, which is what this signal carries for a
    // scrolling view.
    QMetaObject::invokeMethod(list, "customContextMenuRequested", Q_ARG(QPoint, at));
    auto *menu = queue.findChild<QMenu *>(u"mnuTask"_s);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().at(0)->text(), u"&Удалить задание"_s);
    // Triggering an action from code does not close the menu it sits in, so the menu is hidden by
    // hand before the next click goes to the window.
    menu->actions().at(0)->trigger();
    menu->hide();
    QVERIFY(second.stopRequested());
    QVERIFY(!first.stopRequested());

    // At this point one row is still linked and the other already cancelled; the button has to
    // cope with both.
    QTest::mouseClick(queue.findChild<QPushButton *>(u"btnDeleteAll"_s), Qt::LeftButton);
    QVERIFY(first.stopRequested());
    QVERIFY(!queue.linked(0));
    QVERIFY(!queue.linked(1));
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColMessage), u"Удаление задания..."_s);
    QCOMPARE(queue.findChild<QPushButton *>(u"btnDeleteAll"_s)->text(), u"Удалить в&се"_s);
    // Cancelling left both rows in place. These tasks were not started and will send no end
    // report, so the test sends it for them to have the rows removed.
    queue.taskEnded("First", {});
    queue.taskEnded("Second", {});
    QCOMPARE(queue.rowCount(), 0);
}

void tst_TaskWindows::tickClosesEmptyQueue()
{
    ui::TfrmCheckStatus queue;
    queue.show();
    QVERIFY(QTest::qWaitForWindowExposed(&queue));
    QVERIFY(queue.stripExists());
    // No rows: the next tick (one second) closes the window, no question.
    QTRY_VERIFY_WITH_TIMEOUT(!queue.isVisible(), 3000);
    QVERIFY(!queue.strip()->isVisible());

    // Closing an empty queue asks nothing.
    queue.show();
    QVERIFY(QTest::qWaitForWindowExposed(&queue));
    queue.close();
    QVERIFY(!queue.isVisible());
    // The window is hidden and no box is left waiting for an answer, so close() went through
    // without a question.
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_TaskWindows::closeWithRowsAsks()
{
    test::TempDataDir dir;
    NullObserver observer;
    check::TCheckMailThread task(unstartedSetup("Alpha"), observer);
    ui::TfrmCheckStatus queue;
    queue.addTask(&task);
    queue.show();
    QVERIFY(QTest::qWaitForWindowExposed(&queue));

    QString seen;
    // Armed before close(), because the question may hold up close() until it is answered. The
    // test then waits for the recorded text, not for the answer itself.
    answerNextBox(QMessageBox::No, &seen);
    queue.close();
    QTRY_VERIFY(!seen.isEmpty());
    // The helper records the window title and the text joined by "|", so one comparison covers
    // both.
    QCOMPARE(seen, core::msg(u"msg_CancelTasks") + u"|"_s + core::msg(u"txt_CancelTasks"));
    QVERIFY(queue.isVisible());
    QCOMPARE(queue.rowCount(), 1);
    // Answering No has to leave everything as it was: the window open, its row in place and the
    // task not asked to stop.
    QVERIFY(!task.stopRequested());

    // Escape asks the same question.
    seen.clear();
    // The recorded text was cleared first; otherwise the wait below would be satisfied by the
    // previous box.
    answerNextBox(QMessageBox::No, &seen);
    QTest::keyClick(&queue, Qt::Key_Escape);
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(queue.isVisible());

    seen.clear();
    answerNextBox(QMessageBox::Yes, &seen);
    queue.close();
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(!queue.isVisible());
    // Answering Yes hides the window and asks the task to stop, but the row remains with its
    // cancel text, since no end report has arrived.
    QVERIFY(task.stopRequested());
    QCOMPARE(queue.cell(0, ui::TfrmCheckStatus::ColMessage), u"Удаление задания..."_s);
}

// A real check task against a server that never greets: "&Удалить задание"
// stops it, its row says so until the task's end report removes it.
void tst_TaskWindows::cancelStopsStalledTask()
{
    test::ScriptedServer server(QByteArray("P: 20000\n"), {false, 25000});
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Desk desk({"Stalled"}, server.port());
    ui::TfrmCheckStatus queue;
    // With the program reported as not in the tray, the wait shows the queue window and not the
    // strip. The buttons clicked below belong to that window.
    queue.setTrayQuery([] { return false; });
    queue.followUpdater(desk.updater.get());

    // The thread reports to desk.queued, which was built over the updater that the queue follows.
    // That chain is how its login status and its end reach the row.
    check::TCheckMailThread task(check::PrepareTask(check::CheckMode::Check, desk.env(), 0), *desk.queued);
    queue.addTask(&task);
    QSignalSpy finished(&queue, &ui::TfrmCheckStatus::taskFinished);
    task.start();

    bool cancelledShown = false;
    QElapsedTimer clock;
    // waitForTasks() below does not return while the row exists, so the steps are put on a timer
    // beforehand and run inside its event loop.
    QTimer::singleShot(0, &queue, [&] {
        // Inside the modal wait: let the task connect and stall, then cancel.
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount() == 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(queue.cell(0, ui::TfrmCheckStatus::ColMessage), core::msg(u"msg_status_login"),
                                  5000);
        QVERIFY(queue.isVisible());
        queue.list()->setCurrentItem(queue.list()->topLevelItem(0));
        // Started just before the click, so it measures the stop alone and not the time spent
        // connecting.
        clock.start();
        QTest::mouseClick(queue.findChild<QPushButton *>(u"btnDelete"_s), Qt::LeftButton);
        // Kept in a flag, because the row and its text are gone by the time the wait returns.
        cancelledShown = queue.cell(0, ui::TfrmCheckStatus::ColMessage) == u"Удаление задания..."_s;
    });
    queue.waitForTasks(); // returns when the row has gone
    // The end report can be handled before the thread itself has finished. Waiting here makes sure
    // it is done before the task object is destroyed.
    QVERIFY(task.wait(5000));
    QVERIFY(cancelledShown);
    // A failing QTRY check leaves only the lambda, not this function. In that case the clock was
    // not started, and isValid() makes the test fail here as well.
    QVERIFY2(clock.isValid() && clock.elapsed() < 5000, "the stop did not end the stalled wait promptly");
    QCOMPARE(queue.rowCount(), 0);
    QVERIFY(!queue.isVisible());
    QCOMPARE(finished.size(), 1);
    // The session never got past the login stage, so the result must say so and the mailbox must
    // have received nothing.
    QVERIFY(!finished.at(0).at(1).value<check::CheckTaskResult>().loggedIn);
    QVERIFY(!desk.mailboxes.at(0).hasEntries());
}

// While the program sits in the tray the wait shows the strip, and gives way
// to the queue window when the main window comes back.
void tst_TaskWindows::stripWhileInTray()
{
    ui::TfrmCheckStatus queue;
    bool tray = true;
    // The query reads the variable by reference, so changing `tray` later changes the answer the
    // queue gets.
    queue.setTrayQuery([&tray] { return tray; });
    queue.addTask("Alpha", nullptr);

    bool stripSeen = false, queueSeen = false;
    QTimer::singleShot(50, &queue, [&] {
        QTRY_VERIFY(queue.strip()->isVisible());
        // Notes that the strip stands in place of the queue window and not next to it.
        stripSeen = !queue.isVisible();
        QCOMPARE(queue.strip()->size(), QSize(140, 43));
        // 222 / 255 is about 0.871; the tolerance of 0.01 takes up the rounding of a stored
        // opacity.
        QVERIFY(qAbs(queue.strip()->windowOpacity() - 222.0 / 255.0) < 0.01);
        // Changed before mainWindowShown(), so that a query made during that call already gets the
        // new answer.
        tray = false;
        queue.mainWindowShown();
        QTimer::singleShot(50, &queue, [&] {
            QTRY_VERIFY(queue.isVisible());
            queueSeen = !queue.strip()->isVisible();
            // Removing the only row is what lets waitForTasks() return; without it the test would
            // stay in the wait.
            queue.taskEnded("Alpha", {});
        });
    });
    queue.waitForTasks();
    QVERIFY(stripSeen);
    QVERIFY(queueSeen);
    QVERIFY(!queue.isVisible());
    QVERIFY(!queue.waiting());
}

// Without any call from the main window: hiding it during the wait puts the
// strip in place of the queue window, showing it brings the queue back.
void tst_TaskWindows::queueFollowsMainWindow()
{
    QWidget main;
    main.resize(640, 400);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // Declared after its parent, so it is destroyed first and takes itself off the parent's list
    // of children. The other way round, the parent would delete an object that lives on the stack.
    ui::TfrmCheckStatus queue(&main);
    // The state is derived from the visibility of the main window, so hiding and showing that
    // window is all the test has to do.
    queue.setTrayQuery([&main] { return !main.isVisible(); });
    queue.addTask("Alpha", nullptr);

    QStringList seen;
    auto note = [&] {
        // The queue window is looked at first, so "strip" means that the strip is visible and the
        // queue is not.
        seen.append(queue.isVisible() ? u"queue"_s : queue.strip()->isVisible() ? u"strip"_s : u"none"_s);
    };
    QTimer::singleShot(50, &queue, [&] {
        note();
        main.hide();
        // The pause gives the queue time to notice the change before the next look. The steps are
        // nested so that they cannot overlap.
        QTimer::singleShot(100, &queue, [&] {
            note();
            main.show();
            QTimer::singleShot(100, &queue, [&] {
                note();
                queue.taskEnded("Alpha", {});
            });
        });
    });
    queue.waitForTasks();
    QCOMPARE(seen, (QStringList{u"queue"_s, u"strip"_s, u"queue"_s}));
    QVERIFY(!queue.isVisible());
    QVERIFY(!queue.strip()->isVisible());
}

void tst_TaskWindows::taskbarPlacement_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("edge");
    QTest::addColumn<QPoint>("topLeft");

    // Screen 1024 × 768, window 140 × 43.
    QTest::newRow("bottom") << QRect(0, 0, 1024, 738) << 2 << int(ui::TaskbarPlacement::Edge::Bottom)
                            << QPoint(1024 - 140 - 2, 738 - 43 - 2);
    // The usable area begins at y = 28, so the bar is at the top and the window hangs below it on
    // the right: x = 1024 - 140 - 2 = 882, y = 30.
    QTest::newRow("top") << QRect(0, 28, 1024, 740) << 2 << int(ui::TaskbarPlacement::Edge::Top)
                         << QPoint(1024 - 140 - 2, 28 + 2);
    // Here 60 pixels are missing on the left, so the window goes to the lower left, at (62, 723).
    // This is the one edge for which it leaves the right side.
    QTest::newRow("left") << QRect(60, 0, 964, 768) << 2 << int(ui::TaskbarPlacement::Edge::Left)
                          << QPoint(60 + 2, 768 - 43 - 2);
    QTest::newRow("right") << QRect(0, 0, 964, 768) << 2 << int(ui::TaskbarPlacement::Edge::Right)
                           << QPoint(964 - 140 - 2, 768 - 43 - 2);
    // Nothing is reserved, so no edge is found. The gap of 2 still applies on the right, but the
    // distance from the bottom is the 50 passed as the last argument of place(): y = 768 - 43 - 50
    // = 675.
    QTest::newRow("none") << QRect(0, 0, 1024, 768) << 2 << int(ui::TaskbarPlacement::Edge::None)
                          << QPoint(1024 - 140 - 2, 768 - 43 - 50);
    // The same bar as in the first row with a gap of 5, which moves the window to (879, 690) and
    // shows that the gap counts in both directions.
    QTest::newRow("notice bottom") << QRect(0, 0, 1024, 738) << 5 << int(ui::TaskbarPlacement::Edge::Bottom)
                                   << QPoint(1024 - 140 - 5, 738 - 43 - 5);
}

void tst_TaskWindows::taskbarPlacement()
{
    QFETCH(QRect, available);
    QFETCH(int, gap);
    QFETCH(int, edge);
    QFETCH(QPoint, topLeft);
    const QRect screen(0, 0, 1024, 768);
    // The edge is worked out by comparing the whole screen with its usable part; the two
    // rectangles are the only input.
    const ui::TaskbarPlacement bar = ui::TaskbarPlacement::find(screen, available);
    QCOMPARE(int(bar.edge), edge);
    QCOMPARE(bar.place(QSize(140, 43), screen, gap, 50), topLeft);
}

void tst_TaskWindows::noticeText_data()
{
    QTest::addColumn<QList<ui::TfrmTryStatus::MailboxCount>>("boxes");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("newMail");
    QTest::addColumn<bool>("show");

    using Box = ui::TfrmTryStatus::MailboxCount;
    // A mailbox with no messages gets no line. The counts start in the same column whatever their
    // number of digits, so 12 begins where 3 does.
    QTest::newRow("two") << QList<Box>{{"Work", 3}, {"Empty", 0}, {"Home", 12}} << true
                         << u"Work                   3\r\nHome                   12\r\n"_s << true << true;
    // 21 characters is a length still shown whole; two spaces separate it from the count.
    QTest::newRow("21 characters") << QList<Box>{{"abcdefghijklmnopqrstu", 1}} << false
                                   << u"abcdefghijklmnopqrstu  1\r\n"_s << true << true;
    // A longer name is cut to 18 characters plus "...", again 21 in all, so the count stays in its
    // column.
    QTest::newRow("30 characters") << QList<Box>{{"abcdefghijklmnopqrstuvwxyz0123", 2}} << false
                                   << u"abcdefghijklmnopqr...  2\r\n"_s << true << true;
    // With no new mail, the second argument alone decides whether a notice appears. Here it does,
    // with a fixed text and newMail false; in the next row there is neither a text nor a notice.
    QTest::newRow("none, reload on") << QList<Box>{{"Work", 0}} << true << u"Нет новых писем."_s << false << true;
    QTest::newRow("none, reload off") << QList<Box>{{"Work", 0}} << false << QString() << false << false;
}

void tst_TaskWindows::noticeText()
{
    QFETCH(QList<ui::TfrmTryStatus::MailboxCount>, boxes);
    QFETCH(bool, reload);
    QFETCH(QString, text);
    QFETCH(bool, newMail);
    QFETCH(bool, show);
    const ui::TfrmTryStatus::Notice notice = ui::TfrmTryStatus::buildNotice(boxes, reload);
    QCOMPARE(notice.text, text);
    QCOMPARE(notice.newMail, newMail);
    QCOMPARE(notice.show, show);
}

void tst_TaskWindows::noticeSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("height");
    QTest::newRow("no new mail") << u"Нет новых писем."_s << 50;
    QTest::newRow("one mailbox") << u"A                      1\r\n"_s << 50;
    // The text has four lines, and the first is already part of the base height of 50. The other
    // three add 17 pixels each: 50 + 3 × 17 = 101.
    QTest::newRow("three counted lines") << u"a 1\r\nb 2\r\nc 3\r\nd 4\r\n"_s << 101;
}

void tst_TaskWindows::noticeSize()
{
    QFETCH(QString, text);
    QFETCH(int, height);
    ui::TfrmTryStatus notice;
    notice.setText(text);
    QCOMPARE(notice.height(), height);
    QCOMPARE(notice.findChild<QFrame *>(u"Frame"_s)->height(), height - 4);
    // The label gets 17 pixels per line: 17 at height 50, and 51 + 17 = 68 for the four lines at
    // height 101.
    QCOMPARE(notice.textLabel()->height(), (height - 50) + 17);
    QCOMPARE(notice.text(), text);
    notice.setNewMail(true);
    notice.show();
    notice.close();
    QCOMPARE(notice.text(), QString()); // closing clears the text
    QVERIFY(notice.newMail());          // but not the flag
}

// However long the mailbox name and the count, every line of the notice is
// shown whole.
void tst_TaskWindows::noticeFitsItsText_data()
{
    QTest::addColumn<QList<ui::TfrmTryStatus::MailboxCount>>("boxes");
    using Box = ui::TfrmTryStatus::MailboxCount;
    // 34 characters, more than a line shows whole, so the name is cut to "Walker and company..."
    // and the count follows it.
    const QByteArray longName = "Walker and company mailbox at work";
    QTest::newRow("149") << QList<Box>{{longName, 149}};
    QTest::newRow("12345") << QList<Box>{{longName, 12345}, {"Home", 2}};
    QTest::newRow("short") << QList<Box>{{"Home", 2}};
}

void tst_TaskWindows::noticeFitsItsText()
{
    QFETCH(QList<ui::TfrmTryStatus::MailboxCount>, boxes);
    ui::TfrmTryStatus notice;
    notice.setText(ui::TfrmTryStatus::buildNotice(boxes, false).text);
    QLabel *label = notice.textLabel();
    const QStringList lines = label->text().split(u'\n');
    // All counts are above zero, so each mailbox has one line. A line break left at the end of the
    // label's text would show up here as one part too many.
    QCOMPARE(lines.size(), boxes.size());
    QVERIFY(lines.last().endsWith(QString::number(boxes.last().messages)));
    // Measured with the label's own font, since the width of a line depends on the font in use and
    // not on its number of characters.
    for (const QString &line : lines)
        QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->width(), qPrintable(line));
    QVERIFY(label->geometry().right() < notice.findChild<QFrame *>(u"Frame"_s)->geometry().right());
    // The window may grow wider than kWidth for a long line but must not become narrower for a
    // short one.
    QVERIFY(notice.width() >= ui::TfrmTryStatus::kWidth);
}

void tst_TaskWindows::learnLayouts()
{
    Desk desk({"A"}, closedPort());
    ui::TfrmCheckStatus queue;
    ui::TfrmLearn learn(desk.env(), *desk.queued, &queue);
    QCOMPARE(learn.windowTitle(), u"Обработка"_s);
    QCOMPARE(learn.position()->text(), u"(0/0)"_s);
    QCOMPARE(learn.size(), QSize(397, 93));
    // 397 / 100 × 12 + 6 = 42.
    QCOMPARE(learn.progressTotal()->geometry().topLeft(), QPoint(42, 28));
    // QRect::right() is the last pixel inside, one less than the edge. The bar therefore ends 6
    // pixels from the right side, at 397 - 6 - 1 = 390.
    QCOMPARE(learn.progressTotal()->geometry().right(), 397 - 6 - 1);
    // bottom() is also the last pixel inside, so + 1 gives the lower edge and 3 is the space
    // between the bars.
    QCOMPARE(learn.progress()->geometry().top(), learn.progressTotal()->geometry().bottom() + 1 + 3);
    QCOMPARE(learn.progress()->geometry().left(), 42);
    QVERIFY(!learn.position()->isHidden());
    QVERIFY(!learn.mailBox()->isHidden());
    QVERIFY(!learn.findChild<QLabel *>(u"lbCaption"_s)->isHidden());
    QCOMPARE(learn.findChild<QLabel *>(u"lbCaption"_s)->text(), u"Идет обработка писем, пожалуйста подождите..."_s);

    // The compact form leaves the two bars, takes the size of the queue's strip and is given a
    // shape through a mask.
    learn.setCompact(true);
    QCOMPARE(learn.size(), QSize(140, 43));
    QCOMPARE(learn.progressTotal()->geometry().topLeft(), QPoint(6, 5));
    QCOMPARE(learn.progress()->geometry().top(), learn.progressTotal()->geometry().bottom() + 1 + 3);
    QVERIFY(learn.position()->isHidden());
    QVERIFY(learn.mailBox()->isHidden());
    QVERIFY(learn.findChild<QLabel *>(u"lbCaption"_s)->isHidden());
    QVERIFY(qAbs(learn.windowOpacity() - 200.0 / 255.0) < 0.01);
    QVERIFY(!learn.mask().isEmpty());

    // Going back must restore positions and hidden labels too, not just the size, because a single
    // pass can switch in both directions.
    learn.setCompact(false);
    QCOMPARE(learn.size(), QSize(397, 93));
    QCOMPARE(learn.progressTotal()->geometry().topLeft(), QPoint(42, 28));
    QVERIFY(!learn.position()->isHidden());
}

// A real pass over three mailboxes of which two have entries: the position
// label runs (1/2), (2/2); the empty mailbox is left alone; the window
// refuses to close while the pass runs and closes itself afterwards.
void tst_TaskWindows::learnPassOverTwoMailboxes()
{
    Desk desk({"First", "Empty", "Third"}, closedPort());
    desk.fill(0, 2);
    desk.fill(2, 3);
    ui::TfrmCheckStatus queue;
    // The queue and the processing window each have their own query. Both are told that the
    // program is not in the tray, so neither changes to its small form during the pass.
    queue.setTrayQuery([] { return false; });
    queue.followUpdater(desk.updater.get());
    ui::TfrmLearn learn(desk.env(), *desk.queued, &queue);
    learn.setTrayQuery([] { return false; });

    QSignalSpy positions(&learn, &ui::TfrmLearn::positionShown);
    QSignalSpy finished(&learn, &ui::TfrmLearn::passFinished);
    QSignalSpy deletions(&queue, &ui::TfrmCheckStatus::taskFinished);
    bool refused = false, waitCursor = false;
    QString mailboxAtSecond;
    QPoint barAtSecond;
    // Some facts hold only while the pass is running, so they are collected at the moment the
    // label turns to the second mailbox and compared after the pass.
    connect(&learn, &ui::TfrmLearn::positionShown, &learn, [&](const QString &text) {
        if (text != u"(2/2)"_s)
            return;
        mailboxAtSecond = learn.mailBox()->text();
        barAtSecond = QPoint(learn.progress()->maximum(), learn.progress()->value());
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        // Two ways of closing are tried: close() goes through the close event, while reject() is
        // what a dialog does on Escape. The window has to withstand both.
        learn.close();
        learn.reject();
        refused = learn.isVisible() && learn.running();
    });

    learn.open();
    // Waiting this way keeps the event loop turning, which the pass and its deletion tasks need to
    // make progress.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QVERIFY(learn.isVisible()); // one second more
    // The wait cursor must be taken back when the pass ends, even though the window is still on
    // screen.
    QVERIFY(!QApplication::overrideCursor());
    QTRY_VERIFY_WITH_TIMEOUT(!learn.isVisible(), 3000);
    // The refused reject() during the pass must not show in the result.
    QCOMPARE(learn.result(), int(QDialog::Accepted));

    // The total is 2 although there are three mailboxes, since only those with entries are
    // counted. Repeated reports of the same text are collapsed, so just the order is checked.
    QCOMPARE(collapsed(positions), (QStringList{u"(1/2)"_s, u"(2/2)"_s}));
    QCOMPARE(mailboxAtSecond, u"Third"_s);
    // Learning off: two steps per entry, starting from 0, when the label turns.
    QCOMPARE(barAtSecond, QPoint(3 * 2, 0));
    QVERIFY(refused);
    QVERIFY(waitCursor);
    QCOMPARE(learn.progressTotal()->maximum(), 6);
    QCOMPARE(learn.progressTotal()->value(), 6);
    QCOMPARE(learn.progress()->value(), 3 * 2);
    // One deletion task per mailbox with entries, each shown in the queue.
    QCOMPARE(deletions.size(), 2);
    QCOMPARE(deletions.at(0).at(0).toByteArray(), QByteArray("First"));
    QCOMPARE(deletions.at(1).at(0).toByteArray(), QByteArray("Third"));
    QCOMPARE(queue.rowCount(), 0);
    // Index 1 was empty from the start, while the entries of the other two have been processed and
    // removed.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!desk.mailboxes.at(i).hasEntries());
    QVERIFY(learn.errors().isEmpty());
    QVERIFY(!QFile::exists(store::AccountList::baseFile("First")));
}

// The main window goes to the tray while the pass runs: the processing
// window turns compact, and back to full size when the main window returns.
void tst_TaskWindows::learnTurnsCompactInTray()
{
    Desk desk({"One", "Two"}, closedPort());
    desk.fill(0, 1);
    desk.fill(1, 1);
    QWidget main;
    main.resize(800, 600);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // One query serves both windows, so hiding the main window changes the state for both at the
    // same time.
    auto inTray = [&main] { return !main.isVisible(); };
    ui::TfrmCheckStatus queue(&main);
    queue.setTrayQuery(inTray);
    queue.followUpdater(desk.updater.get());
    ui::TfrmLearn learn(desk.env(), *desk.queued, &queue, &main);
    learn.setTrayQuery(inTray);

    QSize atFirst, atSecond;
    bool stripUsed = false;
    // Stays true once a deletion has ended while the queue window was hidden, which happens when
    // the wait was shown by the strip.
    connect(&queue, &ui::TfrmCheckStatus::taskFinished, &learn, [&] { stripUsed = stripUsed || !queue.isVisible(); });
    connect(&learn, &ui::TfrmLearn::positionShown, &learn, [&](const QString &text) {
        // An unset QSize counts as empty, so the size is taken once even if this text is reported
        // again. Hiding the main window here puts the rest of the first mailbox's work in the tray
        // state.
        if (text == u"(1/2)"_s && atFirst.isEmpty() && learn.mailBox()->text() == u"One"_s) {
            atFirst = learn.size();
            main.hide();
        } else if (text == u"(2/2)"_s) {
            atSecond = learn.size();
            // Brought back while the second mailbox is being processed, so the window has to
            // return to full size before the pass is over.
            main.show();
        }
    });
    learn.open();
    // Waits for the pass to end and for the window to close, which follows a little later.
    QTRY_VERIFY_WITH_TIMEOUT(!learn.running() && !learn.isVisible(), 20000);
    QCOMPARE(atFirst, QSize(397, 93));
    QCOMPARE(atSecond, QSize(140, 43));
    QVERIFY(stripUsed); // the first deletion waited through the strip
    QVERIFY(!learn.isCompact());
    QCOMPARE(learn.size(), QSize(397, 93));
}

// With no task bar known (the offscreen screen has none) the notice rises
// from 30 pixels above the bottom edge by its height, stays, sinks and
// closes, clearing its text.
void tst_TaskWindows::noticeSlidesAndCloses()
{
    ui::TfrmTryStatus notice;
    QScreen *screen = notice.screen();
    QVERIFY(screen);
    // The position and the distance from the bottom checked below hold only when no part of the
    // screen is reserved.
    if (screen->geometry() != screen->availableGeometry())
        QSKIP("this screen reports a task bar");
    notice.setText(u"Work                   3\r\nHome                   1\r\n"_s);
    // Two lines: 50 + 17 = 67. The same 67 is the distance of the rise checked below.
    QCOMPARE(notice.height(), 67);
    QElapsedTimer clock;
    clock.start();
    notice.showNotice();
    // showNotice() comes back with the rise complete but the whole movement not yet over, which is
    // why the top position can be compared right away.
    QVERIFY(notice.sliding());
    QVERIFY(notice.isVisible());
    const QRect g = screen->geometry();
    // On a screen of 1024 × 768 this would be x = 1024 - 200 - 5 = 819 and y = 768 - 30 - 67 =
    // 671.
    QCOMPARE(notice.pos(), QPoint(g.right() + 1 - 200 - 5, g.bottom() + 1 - 30 - 67));
    QVERIFY(clock.elapsed() >= 60); // one pixel per millisecond
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 5000);
    QVERIFY(clock.elapsed() >= 1500);
    // It sinks to the height where the rise began, 30 pixels above the lower edge, and closes
    // there.
    QCOMPARE(notice.pos().y(), g.bottom() + 1 - 30);
    QCOMPARE(notice.text(), QString());
}

// Closing clears the text; showing it again without a new text would pop
// up a bare "Новая почта:".
void tst_TaskWindows::noticeWithoutTextStaysClosed()
{
    ui::TfrmTryStatus notice;
    notice.setText(u"Work                   3\r\n"_s);
    notice.close();
    QCOMPARE(notice.text(), QString());
    notice.showNotice();
    QVERIFY(!notice.isVisible());
    // An empty text set on purpose has to be treated like one that was cleared by closing.
    notice.setText(QString());
    notice.showNotice();
    QVERIFY(!notice.isVisible());
}

void tst_TaskWindows::mailTransWindow()
{
    // The count is shared by all these windows in the program, so the test compares with the value
    // found at the start and does not expect zero.
    const int before = ui::TfrmMailTrans::openCount();
    // The window is created on the heap because it deletes itself after closing. The QPointer
    // becomes null when that has happened.
    QPointer<ui::TfrmMailTrans> window = new ui::TfrmMailTrans;
    QCOMPARE(ui::TfrmMailTrans::openCount(), before + 1);
    QCOMPARE(window->size(), QSize(201, 39));
    QCOMPARE(window->positionLabel()->text(), u"(0/0)"_s);
    window->startTransfer("Proxied", 7);
    QCOMPARE(window->mailLabel()->text(), u"Proxied"_s);
    // At the start the label already shows 1 while the bar is still at 0. A later setProgress(3,
    // 7) sets both to 3.
    QCOMPARE(window->positionLabel()->text(), u"(1/7)"_s);
    QCOMPARE(window->progress()->maximum(), 7);
    QCOMPARE(window->progress()->value(), 0);
    window->showTransfer();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    window->setProgress(3, 7);
    QCOMPARE(window->positionLabel()->text(), u"(3/7)"_s);
    QCOMPARE(window->progress()->value(), 3);

    QSignalSpy closed(window.data(), &ui::TfrmMailTrans::transferClosed);
    window->close(); // judging still runs: refused
    QVERIFY(window);
    QVERIFY(window->isVisible());

    // Lifts the refusal seen just above; the same close() now goes through.
    window->allowClose();
    window->close();
    // The signal has been sent by the time close() returns, whereas the object goes away later
    // from the event loop, so that is waited for.
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(window.isNull()); // frees itself
    QCOMPARE(ui::TfrmMailTrans::openCount(), before);
}

// Runs the X test below in a child process under Xvfb and checks the
// pictures it leaves in the build folder.
void tst_TaskWindows::screenshots()
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotsUnderX");
    // The child process runs the same test program, so both processes arrive at the same folder
    // and the pictures can be found there.
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList pictures{folder + u"/screenshot-task-queue.png"_s, folder + u"/screenshot-processing.png"_s};
    // Old pictures are removed first, so that one left by an earlier run cannot pass for a new
    // one.
    for (const QString &picture : pictures)
        QFile::remove(picture);

    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotsUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));

    const QImage queue(pictures.at(0));
    QVERIFY(drawnSomething(queue));
    // The queue window has no fixed size in these tests, so only a lower limit is checked. The
    // processing window is compared exactly.
    QVERIFY(queue.width() >= 300 && queue.height() >= 100);
    const QImage learn(pictures.at(1));
    QVERIFY(drawnSomething(learn));
    QCOMPARE(learn.size(), QSize(397, 93));
}

void tst_TaskWindows::screenshotsUnderX()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshots test under Xvfb)");
    const QString folder = QCoreApplication::applicationDirPath();
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);

    // Account names are handled as byte strings in code page 1251, so Cyrillic names have to be
    // converted before they serve as row keys.
    const QByteArray work = core::toCp1251(u"Работа"), lists = core::toCp1251(u"Рассылки и новости");
    ui::TfrmCheckStatus queue;
    queue.addTask(work, nullptr);
    queue.addTask("Home mail", nullptr);
    queue.addTask(lists, nullptr);
    queue.taskStatus(work, core::msg(u"msg_status_retr"));
    queue.taskProgress(work, 12, 40);
    queue.taskStatus("Home mail", core::msg(u"msg_status_login"));
    queue.taskStatus(lists, core::msg(u"msg_status_delmail"));
    queue.taskProgress(lists, 3, 3);
    // 75 ticks bring the rows to 00:01:15 without waiting. The tick after deleteTask() moves the
    // first two on to 00:01:16, while the cancelled third row stays behind.
    for (int second = 0; second < 75; ++second)
        queue.tick();
    queue.list()->setCurrentItem(queue.list()->topLevelItem(2));
    queue.deleteTask();
    queue.tick();
    queue.move(100, 100);
    queue.show();
    QVERIFY(QTest::qWaitForWindowExposed(&queue));
    // The picture is taken from the screen and not from the widget, so painting needs a moment to
    // arrive there after the window is exposed.
    QTest::qWait(300);
    const QImage queueShot =
        screen->grabWindow(0, queue.x(), queue.y(), queue.width(), queue.height()).toImage();
    QVERIFY(drawnSomething(queueShot));
    QVERIFY(queueShot.save(folder + u"/screenshot-task-queue.png"_s));
    // Hidden so that it cannot lie over the processing window when that is photographed.
    queue.hide();

    Desk desk({work, "Home mail"}, closedPort());
    desk.fill(0, 4);
    desk.fill(1, 2);
    // A second queue, because the first one still has rows named after the same mailboxes.
    ui::TfrmCheckStatus deletionQueue;
    deletionQueue.setTrayQuery([] { return false; });
    deletionQueue.followUpdater(desk.updater.get());
    ui::TfrmLearn learn(desk.env(), *desk.queued, &deletionQueue);
    learn.setTrayQuery([] { return false; });
    bool saved = false;
    connect(&learn, &ui::TfrmLearn::positionShown, &learn, [&](const QString &text) {
        // The text may be reported more than once; after a picture has been saved, further reports
        // are ignored.
        if (text != u"(2/2)"_s || saved)
            return;
        // The bar stands at 0 when the label turns, so a step is reported by hand before the
        // picture is taken. repaint() draws at once, and the wait lets the result reach the
        // screen.
        learn.mailboxStep(1);
        learn.repaint();
        QTest::qWait(300);
        const QImage shot = screen->grabWindow(0, learn.x(), learn.y(), learn.width(), learn.height()).toImage();
        saved = drawnSomething(shot) && shot.save(folder + u"/screenshot-processing.png"_s);
    });
    learn.open();
    QTRY_VERIFY_WITH_TIMEOUT(!learn.isVisible(), 20000);
    QVERIFY(saved);
}

// Supplies main() with an application object and runs the slots. The include after it brings in
// the meta-object code, needed here because a class with Q_OBJECT is declared in a source file.
QTEST_MAIN(tst_TaskWindows)
#include "tst_TaskWindows.moc"
