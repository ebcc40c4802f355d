// The desktop program's start, tray, timers, commands that refuse, the close
// query and shutdown, and the single-instance hand-off between processes.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "check/MailBoxList.h"
#include "core/Catalogue.h"
#include "core/DataDir.h"
#include "core/Registry.h"
#include "core/SettingsFile.h"
#include "proxy/Pop3Proxy.h"
#include "stats/StatFile.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "ui/DesktopProxyDesk.h"
#include "ui/HelpViewer.h"
#include "ui/TfrmMailTrans.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/SingleInstance.h"
#include "ui/TfrmCheckStatus.h"
#include "ui/TfrmTryStatus.h"
#include "ui/Tmain.h"
#include "ui/TroubleNotice.h"

#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

using namespace qv;
using namespace qv::classify;

using test::freePort;
using test::logText;
using test::quietStart;
using test::writeAccounts;

// Tests that start Tmain create their TempDataDir first: the program finds its files there from
// its constructor on, and is destroyed before the directory is removed. Prepared files, settings
// and registry values must therefore be written before the line that makes the window.
class tst_Tmain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpPages_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::newRow("check command") << "10.1" << "topic-10.1.html";
        QTest::newRow("start") << "1" << "topic-1.html";
        QTest::newRow("options page") << "6.3" << "topic-6.3.html";
        QTest::newRow("statistics page") << "8.2.4" << "topic-8.2.4.html";
        // An empty key, an unknown topic and a key that is really a path all lead to the contents
        // page. The last row makes sure that a key is not simply joined to the help directory.
        QTest::newRow("contents") << "" << "index.html";
        QTest::newRow("unknown topic") << "99.9" << "index.html";
        QTest::newRow("not a topic key") << "../../etc/passwd" << "index.html";
    }

    void helpPages()
    {
        QFETCH(QString, key);
        QFETCH(QString, file);
        // The variable is set only around the one call and removed before the first check, so a
        // failing row cannot pass it on to other tests.
        qputenv("QUORVEX_HELP_DIR", QUORVEX_SOURCE_DIR "/help");
        const QString found = ui::helpFileFor(key);
        qunsetenv("QUORVEX_HELP_DIR");
        QCOMPARE(QFileInfo(found).fileName(), file);
        QFile page(found);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // Every page is a real Russian text.
        QVERIFY(QString::fromUtf8(page.readAll()).contains(QRegularExpression(QStringLiteral("[а-яА-Я]{5}"))));
    }

    void startOnEmptyDirectoryAndExit()
    {
        test::TempDataDir dir;
        // Something left from an earlier run: the start has to clear the whole temp directory
        // away, as checked below.
        dir.write(QStringLiteral("temp/left-over.tmp"), "x");
        {
            ui::Tmain main(quietStart());
            QCOMPARE(main.windowTitle(), QStringLiteral("Quorvex 4.7"));
            QCOMPARE(main.tree()->topLevelItemCount(), 0);
            QCOMPARE(main.grid()->listModel()->rowCount(), 2);
            QCOMPARE(main.grid()->listModel()->columnCount(), 11);
            QVERIFY(!dir.exists(QStringLiteral("temp")));
            // The directory was empty, so both pictures were made by the start. They must agree in
            // size but not in content.
            const QImage ru(dir.file(QStringLiteral("img/NetLinkRu.bmp")));
            const QImage en(dir.file(QStringLiteral("img/NetLinkEn.bmp")));
            QCOMPARE(ru.size(), QSize(300, 64));
            QCOMPARE(en.size(), QSize(300, 64));
            QVERIFY(ru != en);
            const core::Registry registry;
            QCOMPARE(registry.value(QStringLiteral("SkinName")).toString(), QString());
            QCOMPARE(registry.value(QStringLiteral("SkinInd")).toInt(), -1);
            QCOMPARE(registry.value(QStringLiteral("SovetDay")).toBool(), false);
            QVERIFY(logText(dir).contains("Session started: "));
            // With default settings only the update check is waiting; automatic checking and the
            // idle count are off until the settings ask for them.
            QVERIFY(main.timer("TimerCheckUpdate")->isActive());
            QVERIFY(!main.timer("TimerAuto")->isActive());
            QVERIFY(!main.timer("TimerGo")->isActive());
            QCOMPARE(main.minimumWidth(), 640);

            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            // The answers must be in place before close(), which blocks in its message box until
            // somebody presses a button.
            test::BoxAnswerer answers({QMessageBox::Yes});
            QVERIFY(main.close());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().name, QStringLiteral("CloseQueryBox"));
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_CloseQuery"));
        }
        // The four data files are written at exit even though nothing was entered, so the next
        // start finds a complete set.
        for (const char *file : {"settings.dat", "accounts.dat", "friends.dat", "rules.dat"})
            QVERIFY2(dir.exists(QLatin1String(file)), file);
        QVERIFY(logText(dir).contains("Exit: "));
        QVERIFY(core::Registry().contains(QStringLiteral("width")));
    }

    void startOnPreparedDirectory()
    {
        test::TempDataDir dir;
        // The flag is the tick of the account. It shows up below as state image 2 for the ticked
        // and 1 for the unticked mailbox.
        writeAccounts({{"first", true}, {"second", false}});
        stats::TStatDay day;
        day.SpamCount = 7;
        day.GoodCount = 3;
        // Saved under today's date, since the mailbox takes up the record of the current day.
        // "second" gets no file and must start from zero.
        QVERIFY(stats::SaveDayStat(store::AccountList::statisticsFile("first"), day, QDate::currentDate()));
        dir.write(QStringLiteral("friends.dat"), "friend@example.org\r\n*@trusted.example\r\n");
        const core::Registry registry;
        // The window's place is read at the start, so it has to be stored first. 700 is above the
        // minimum width of 640 and so survives unchanged.
        registry.setValue(QStringLiteral("left"), 30);
        registry.setValue(QStringLiteral("top"), 40);
        registry.setValue(QStringLiteral("width"), 700);
        registry.setValue(QStringLiteral("height"), 500);

        ui::Tmain main(quietStart());
        QCOMPARE(main.tree()->topLevelItemCount(), 2);
        QCOMPARE(main.tree()->topLevelItem(0)->text(0), QStringLiteral("first"));
        QCOMPARE(main.tree()->stateImage(0), 2);
        QCOMPARE(main.tree()->stateImage(1), 1);
        QCOMPARE(main.mailboxes().count(), 2);
        QCOMPARE(main.mailboxes().at(0).DayStat->record().SpamCount, 7);
        QCOMPARE(main.mailboxes().at(0).DayStat->record().GoodCount, 3);
        QCOMPARE(main.mailboxes().at(1).DayStat->record().SpamCount, 0);
        QCOMPARE(main.whiteList().count(), 2);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QCOMPARE(main.size(), QSize(700, 500));
        QCOMPARE(main.sortColumn(), 6);
    }

    void startInTray_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("inTray");
        // Three spellings of the same argument: letter case must not matter, while any other word
        // starts normally.
        QTest::newRow("/BACKGROUND") << QStringLiteral("/BACKGROUND") << true;
        QTest::newRow("/background") << QStringLiteral("/background") << true;
        QTest::newRow("/BackGround") << QStringLiteral("/BackGround") << true;
        QTest::newRow("other argument") << QStringLiteral("/foreground") << false;
        QTest::newRow("none") << QString() << false;
    }

    void startInTray()
    {
        QFETCH(QString, argument);
        QFETCH(bool, inTray);
        test::TempDataDir dir;
        ui::Tmain main(quietStart(argument));
        QCOMPARE(main.inTray(), inTray);
        QCOMPARE(main.trayIcon()->isVisible(), inTray);
        // Holds for all rows. Without the argument the constructor does not show the window
        // either; that is left to the caller.
        QVERIFY(!main.isVisible());
        if (!inTray)
            return;
        // A second start's request brings it out of the tray.
        main.showYourself();
        QVERIFY(main.isVisible());
        QVERIFY(!main.inTray());
        QVERIFY(!main.trayIcon()->isVisible());
    }

    void minimisingGoesToTheTray()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.showMinimized();
        // Retried, because the change of window state is handled in the event loop and not inside
        // showMinimized().
        QTRY_VERIFY(main.inTray());
        QTRY_VERIFY(!main.isVisible());
        QVERIFY(main.trayIcon()->isVisible());
        QCOMPARE(main.trayIcon()->toolTip(), main.windowTitle());
        // The return value tells whether the window came back; a running transfer makes it false,
        // as restoreRefusedDuringTransfer shows.
        QVERIFY(main.restoreFromTray());
        QVERIFY(main.isVisible());
        QVERIFY(!main.trayIcon()->isVisible());
    }

    void wheelWidensANarrowWindow()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.resize(500, 400); // the minimum width holds
        QCOMPARE(main.width(), 640);
        QWidget *viewport = main.grid()->viewport();
        const QPointF at(10, 10);
        // One wheel notch downwards, given to the grid's viewport, where a real wheel event would
        // arrive. sendEvent() delivers it at once, so the width can be compared on the next line:
        // 640 becomes 800.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(main.width(), 800);
    }

    // A proxy session's requests, made from a thread of its own, reach the
    // window's thread: the transfer window, the tray, the close refusal and
    // the waiting-mail indicator.
    void proxyDeskRequestsFromASessionThread()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ui::DesktopProxyDesk *desk = main.desk();
        QVERIFY(desk);
        int handle = 0;
        // Runs the work on a fresh thread and waits for it. While it waits, this thread handles no
        // events, so a desk call that waited for the window would run into the 5 seconds. The
        // requests have to be queued and take effect in the retried checks further down.
        auto onSessionThread = [](const std::function<void()> &work) {
            std::unique_ptr<QThread> thread(QThread::create(work));
            thread->start();
            QVERIFY(thread->wait(5000));
        };
        onSessionThread([&] {
            desk->sessionStarted();
            // The handle is given back before the transfer window exists; the later calls use it
            // to name the same transfer.
            handle = desk->openTransfer("first", 3);
        });
        QTRY_VERIFY(main.transferWindowOpen());
        // Opening the transfer sends the main window to the tray, which is the state the end of
        // the session has to deal with.
        QVERIFY(main.inTray());
        QVERIFY(!main.isVisible());
        ui::TfrmMailTrans *transfer = nullptr;
        // The transfer window is looked up among all top-level widgets by its type.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<ui::TfrmMailTrans *>(w))
                transfer = t;
        QVERIFY(transfer);
        QCOMPARE(transfer->mailLabel()->text(), QStringLiteral("first"));
        onSessionThread([&] { desk->transferProgress(handle, 2, 3); });
        QTRY_COMPARE(transfer->positionLabel()->text(), QStringLiteral("(2/3)"));
        {
            test::BoxAnswerer answers;
            // The refusal shows a single box with one message and does not ask a question, so no
            // answer is prepared for it.
            QVERIFY(!main.close());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_TransProgress"));
        }
        // The session's ending in its usual order: the transfer closes, waiting mail is announced,
        // and only then is the session reported over.
        onSessionThread([&] {
            desk->closeTransfer(handle);
            desk->armWaitingMail();
            desk->sessionEnded();
        });
        QTRY_VERIFY(!main.transferWindowOpen());
        QTRY_VERIFY(main.processIndicatorRunning());
        // The hidden mark the session found (in the tray) is back.
        QVERIFY(main.hiddenMark());
        QVERIFY(!desk->processingRunning());
    }

    void restoreRefusedDuringTransfer()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart(QStringLiteral("/background")));
        // Sets only the state, without a real transfer window, which is enough for the refusal.
        main.setTransferWindowOpen(true);
        test::BoxAnswerer answers;
        QVERIFY(!main.restoreFromTray());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().text,
                 QStringLiteral("Невозможно открыть программу в данный момент. Идет процесс передачи почты."));
        QCOMPARE(answers.seen.first().title, core::msg(u"msg_Warning"));
        QVERIFY(!main.isVisible());
        // The same call succeeds once the state is cleared, so the refusal came from the transfer
        // and not from the start in the tray.
        main.setTransferWindowOpen(false);
        QVERIFY(main.restoreFromTray());
        QVERIFY(main.isVisible());
    }

    void closeQuery_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("boxText");
        const QString transfer = core::msg(u"msg_TransProgress");
        QTest::newRow("transfer window open") << "transfer" << int(QMessageBox::Ok) << false
                                              << "WarningBox" << transfer;
        // The "proxy" and "mail" rows both have an unprocessed message and differ only in
        // ProxyFlag. With the flag the close is refused outright; without it the user is asked.
        QTest::newRow("proxy serves a mailbox with mail") << "proxy" << int(QMessageBox::Ok) << false
                                                          << "WarningBox" << transfer;
        QTest::newRow("unprocessed mail, cancel") << "mail" << int(QMessageBox::Cancel) << false << "MailFoundBox"
                                                  << core::msg(u"msg_MailFound");
        // "No" means different things in the two questions: asked about unprocessed mail it lets
        // the program close, while in the plain close query it keeps it open.
        QTest::newRow("unprocessed mail, no") << "mail" << int(QMessageBox::No) << true << "MailFoundBox"
                                              << core::msg(u"msg_MailFound");
        QTest::newRow("nothing waits, no") << "none" << int(QMessageBox::No) << false << "CloseQueryBox"
                                           << core::msg(u"msg_CloseQuery");
        QTest::newRow("nothing waits, yes") << "none" << int(QMessageBox::Yes) << true << "CloseQueryBox"
                                            << core::msg(u"msg_CloseQuery");
    }

    void closeQuery()
    {
        QFETCH(QString, situation);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QString, boxName);
        QFETCH(QString, boxText);
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        if (situation == QLatin1String("transfer"))
            main.setTransferWindowOpen(true);
        // A message put straight into the mailbox takes the place of a check that found mail.
        if (situation == QLatin1String("proxy") || situation == QLatin1String("mail"))
            main.mailboxes().at(0).append(test::makeEntry(80, QStringLiteral("s")), "text", {1, "u1"});
        if (situation == QLatin1String("proxy"))
            main.mailboxes().at(0).ProxyFlag = true;
        QSignalSpy ending(&main, &ui::Tmain::programEnding);
        test::BoxAnswerer answers({QMessageBox::StandardButton(answer)});
        QCOMPARE(main.close(), closes);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().name, boxName);
        QCOMPARE(answers.seen.first().text, boxText);
        // programEnding comes once when the window closes and not at all after a refusal.
        QCOMPARE(ending.count(), closes ? 1 : 0);
        // No settings file exists before the shutdown, so its presence tells whether the saving
        // part ran.
        QCOMPARE(dir.exists(QStringLiteral("settings.dat")), closes);
        // In the rows that put a message in and were refused, that message must still be there: a
        // cancelled close loses nothing.
        if (!closes && situation != QLatin1String("none") && situation != QLatin1String("transfer"))
            QCOMPARE(main.mailboxes().at(0).Entries.size(), 1);
    }

    void restoredRulesAreNotOverwritten()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart());
        // A restore from a backup put these files back during the run.
        main.restoreFlags().restored.set(backup::KindRules, true);
        main.restoreFlags().restored.set(backup::KindWhiteList, true);
        // The files now differ from what the program holds in memory, so a save at exit would show
        // as changed text.
        dir.write(QStringLiteral("rules.dat"), "restored rules");
        dir.write(QStringLiteral("friends.dat"), "restored@example.org\r\n");
        // The account file is removed and not marked as restored. That it comes back shows that
        // only the marked files are left out of the saving.
        QFile::remove(dir.file(QStringLiteral("accounts.dat")));
        main.terminateWithoutQuery();
        QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("restored rules"));
        QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("restored@example.org\r\n"));
        QVERIFY(dir.exists(QStringLiteral("accounts.dat")));
        QVERIFY(dir.exists(QStringLiteral("settings.dat")));
    }

    void commandsThatRefuse()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        {
            // No accounts: silent from the timer, a box with help for the user.
            test::BoxAnswerer answers;
            // The trigger decides whether a refusal speaks: a timer stays silent, a user gets a
            // box.
            main.checkMail(ui::Tmain::Trigger::Timer);
            QCOMPARE(answers.seen.size(), 0);
            main.checkMail(ui::Tmain::Trigger::User);
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_NoAccounts"));
            QCOMPARE(answers.seen.first().title, core::msg(u"msg_AttentionHeader"));
            QVERIFY(answers.seen.first().hadHelpButton);
            // The help topic follows the refusal, so the help button opens the page on this very
            // case.
            QCOMPARE(main.helpTopic(), QStringLiteral("10.1"));
            // Processing before any check found mail.
            main.processMail(ui::Tmain::Trigger::Timer);
            // Still one box: the timer's call added none.
            QCOMPARE(answers.seen.size(), 1);
            main.processMail(ui::Tmain::Trigger::User);
            QCOMPARE(answers.seen.size(), 2);
            QCOMPARE(answers.seen.at(1).text, core::msg(u"msg_NoMailsProcess"));
            QCOMPARE(main.helpTopic(), QStringLiteral("10.3"));
        }
        store::TAccount a;
        a.Name = "only";
        a.Server = "127.0.0.1";
        a.Port = 1;
        QCOMPARE(main.accounts().add(a), store::AccountList::Result::Ok);
        // An account exists but is not ticked, which must give its own message and not the one
        // about having no accounts.
        main.accounts().setChecked(0, false);
        {
            test::BoxAnswerer answers;
            main.checkMail(ui::Tmain::Trigger::Timer);
            QCOMPARE(answers.seen.size(), 0);
            main.checkMail(ui::Tmain::Trigger::User);
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_NoChkdAccounts"));
            QCOMPARE(main.helpTopic(), QStringLiteral("10.2"));
        }
        // The account is still unticked, yet the box below speaks of waiting mail. That question
        // therefore has to be asked before the one about ticked accounts.
        main.mailboxes().at(0).append(test::makeEntry(10, QStringLiteral("x")), "t", {1, "u"});
        {
            // Mail waiting: the box names the process button, even for a timer.
            test::BoxAnswerer answers;
            main.checkMail(ui::Tmain::Trigger::Timer);
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text,
                     QStringLiteral("Необходимо закончить процесс обработки. Нажмите на кнопку Обработать."));
            QCOMPARE(main.helpTopic(), QStringLiteral("1"));
        }
        // Emptied so that closing asks the plain question; with mail left, the box about
        // unprocessed mail would come instead.
        main.mailboxes().at(0).clearMessages();
        test::BoxAnswerer answers({QMessageBox::Yes});
        main.close();
    }

    void checkWithUnreachableServerEndsAndHoldsOffTheUpdateCheck()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QSignalSpy finished(&main, &ui::Tmain::checkFinished);
        main.checkMail(ui::Tmain::Trigger::User);
        // The signal is already counted when checkMail() returns: the call lasts until the check
        // is over.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!main.mailboxes().anyHasEntries());
        QVERIFY(!main.processIndicatorRunning());
        QCOMPARE(main.noticeText(), QStringLiteral("Нет новых писем."));
        // The notice appears even though the only server failed, but it must not claim new mail.
        QVERIFY(!main.noticeNewMail());
        QCOMPARE(main.tree()->selectedIndex(), 0);
        // The tick comes after a check in this run, so the update check does not happen.
        // updateCheckTimerRunsOnceWithoutACheck is the opposite case.
        main.timerCheckUpdateTick();
        QVERIFY(!main.updateCheckDone());

        // The failure is where the user looks, with the reason: the tree,
        // the window's notice line and the tray tooltip.
        const QString shown = main.troubleNotice()->textOf(QStringLiteral("check:first"));
        QVERIFY2(shown.contains(QStringLiteral("«first»")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(shown));
        // The same text in each place: the tree takes it for its tooltip, and the tray puts it
        // after the window title.
        QCOMPARE(main.tree()->failure(0), shown);
        QCOMPARE(main.tree()->topLevelItem(0)->toolTip(0), shown);
        QVERIFY(main.troubleNotice()->isVisibleTo(&main));
        QVERIFY(main.statusBar()->isVisibleTo(&main));
        QVERIFY(main.trayIcon()->toolTip().contains(shown));
        QVERIFY(main.trayIcon()->toolTip().startsWith(main.windowTitle()));
        // For a look at it: main-window-trouble.png in the build folder.
        const QImage shot = main.grab().toImage();
        QVERIFY(shot.save(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("main-window-trouble.png"))));
    }

    void updateCheckTimerRunsOnceWithoutACheck()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        QVERIFY(main.timer("TimerCheckUpdate")->isActive());
        // Called directly instead of waiting for the timer. With no check before it, the work is
        // done and the timer stops for good.
        main.timerCheckUpdateTick();
        QVERIFY(main.updateCheckDone());
        QVERIFY(!main.timer("TimerCheckUpdate")->isActive());
    }

    void timerAutoDoesNothingWhileTheWindowIsShown()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart());
        // An edit takes effect at once: the timer is running on the next line without a restart.
        main.settings().edit([](core::SettingsValues &v) { v.chAutoChech = true; });
        QVERIFY(main.timer("TimerAuto")->isActive());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QSignalSpy finished(&main, &ui::Tmain::checkFinished);
        test::BoxAnswerer answers;
        main.timerAutoTick();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(answers.seen.size(), 0);
        // A check that had begun would have left a row in the status window. Either that window
        // was never created or it is empty.
        QVERIFY(!main.taskWindowCreated() || main.checkStatus()->rowCount() == 0);
    }

    void idleCountRestartsOnInput()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        // The idle count needs all three values: a mode other than 0, the automatic processing
        // switched on, and a time, here one minute or 60 ticks.
        main.settings().edit([](core::SettingsValues &v) {
            v.rgCheckMode = 1;
            v.chAutoGo = true;
            v.seAutoGoTime = 1;
        });
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // -1 means that no count is running. The first tick makes it 1, so sixty ticks give 60.
        QCOMPARE(main.idleCounter(), -1);
        for (int i = 0; i < 60; ++i)
            main.timerGoTick();
        // Reaching 60 is not enough to act; the limit has to be passed.
        QCOMPARE(main.idleCounter(), 60);
        // A key pressed in the program starts the count again.
        QTest::keyClick(main.grid(), Qt::Key_Down);
        // Without the key press this tick would have been the 61st. Instead the count begins anew
        // at 1.
        main.timerGoTick();
        QCOMPARE(main.idleCounter(), 1);
        // 1 + 60 = 61, one more than the limit, so the process command runs during the last of
        // these ticks.
        for (int i = 0; i < 60; ++i)
            main.timerGoTick();
        // 61 ticks: the process command runs (silently: nothing waits) and
        // the count stops.
        test::BoxAnswerer answers;
        QCOMPARE(main.idleCounter(), -1);
        QCOMPARE(answers.seen.size(), 0);

        // The strict mode does not count.
        main.settings().edit([](core::SettingsValues &v) { v.rgCheckMode = 0; });
        // Compared with the state above only the mode has changed, and the count now stays at -1.
        main.timerGoTick();
        QCOMPARE(main.idleCounter(), -1);
    }

    void trayMenuChecks()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        auto *menu = main.findChild<QMenu *>(QStringLiteral("pmTray"));
        QVERIFY(menu);
        // The menu entries have no accessors, so they are found by object name.
        auto action = [&main](const char *name) { return main.findChild<QAction *>(QLatin1String(name)); };
        // 45 minutes matches none of the fixed entries, so the mark must fall on the custom one.
        main.settings().edit([](core::SettingsValues &v) {
            v.seAutoTime = 45;
            v.chAutoGo = true;
        });
        QVERIFY(main.timer("TimerAutoGo")->isActive());
        // The marks are set when the menu is about to open. Emitting the signal by hand does that
        // without a popup, which would wait for the mouse.
        Q_EMIT menu->aboutToShow();
        QVERIFY(action("mnuTrayCustom")->isChecked());
        QVERIFY(!action("mnuTrayEvery30")->isChecked());
        QVERIFY(action("mnuTrayCareful")->isChecked());
        QVERIFY(action("mnuTrayCareful")->text().endsWith(QString(11, QLatin1Char(' '))));

        // One click changes several settings together: the interval, automatic checking on and
        // automatic processing off.
        action("mnuTrayEvery60")->trigger();
        QCOMPARE(main.settings().values().seAutoTime, 60);
        QVERIFY(main.settings().values().chAutoChech);
        QVERIFY(main.timer("TimerAuto")->isActive());
        // The two timers exclude each other.
        QVERIFY(!main.settings().values().chAutoGo);
        QVERIFY(!main.timer("TimerAutoGo")->isActive());
        // The setting is in minutes and the timer in milliseconds: 60 * 60000 is one hour.
        QCOMPARE(main.timer("TimerAuto")->interval(), 60 * 60000);
        QVERIFY(dir.exists(QStringLiteral("settings.dat")));
        // Needed again, because the marks still show the state of the previous opening.
        Q_EMIT menu->aboutToShow();
        QVERIFY(action("mnuTrayEvery60")->isChecked());
        QVERIFY(!action("mnuTrayCustom")->isChecked());

        action("mnuTrayStrict")->trigger();
        QCOMPARE(main.settings().values().rgCheckMode, 0);
    }

    void unhandledErrorSavesAccountsAndCloses()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        store::TAccount a;
        a.Name = "added";
        a.Server = "mail.example.org";
        QCOMPARE(main.accounts().add(a), store::AccountList::Result::Ok);
        // Adding an account changes only the list in memory, so the file found below was written
        // by the error handling.
        QVERIFY(!dir.exists(QStringLiteral("accounts.dat")));
        test::BoxAnswerer answers({QMessageBox::Yes});
        // The error is logged, the accounts are saved and the window closes by the usual way,
        // which is why an answer for the close query is ready.
        main.unhandledError(QStringLiteral("boom"));
        QVERIFY(logText(dir).contains("EXCEPTION: \"boom\""));
        QVERIFY(dir.exists(QStringLiteral("accounts.dat")));
        QTRY_VERIFY(!main.isVisible());
        QCOMPARE(answers.seen.size(), 1);
    }

    void proxiesListenOnTheSettingsPorts()
    {
        test::TempDataDir dir;
        core::SettingsValues values;
        values.sePOP3port = freePort();
        values.seIMAPport = freePort();
        // Checks the preparation itself: two requests for a free port could give the same number,
        // and then one proxy could not listen.
        QVERIFY(values.sePOP3port > 0 && values.seIMAPport > 0 && values.sePOP3port != values.seIMAPport);
        // Written before the window is made, since the proxies bind their ports during its start.
        QVERIFY(core::SettingsFile::write(values));
        {
            // Default start options here, unlike the other tests' quietStart(), because the
            // proxies have to run.
            ui::Tmain main;
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, quint16(values.sePOP3port));
            QVERIFY(client.waitForConnected(3000));
            // The retry keeps this process's event loop turning between short waits. The proxy
            // lives in the same process, so one long blocking wait could keep it from greeting.
            QTRY_VERIFY(client.canReadLine() || (client.waitForReadyRead(100) && client.canReadLine()));
            QVERIFY(client.readLine().startsWith("+OK"));
            client.abort();
            const QByteArray log = logText(dir);
            QVERIFY(log.contains("POP3 Proxy Server Startup"));
            QVERIFY(log.contains("POP3 Proxy Server +OK"));
            QVERIFY(log.contains("IMAP Proxy Server +OK"));
        }
        // Read again after the block: the shutdown lines are written while the window is
        // destroyed.
        const QByteArray log = logText(dir);
        QVERIFY(log.contains("POP3 Proxy Server Shutdown"));
        QVERIFY(log.contains("IMAP Proxy Server Shutdown"));
    }

    // With chAutoStartMailClient the start launches the desktop's mailto:
    // handler; without a handler nothing is started and the start goes on.
    void startLaunchesTheMailtoHandler_data()
    {
        QTest::addColumn<QByteArray>("handler");
        QTest::addColumn<QByteArray>("launched");
        // The handler is named by its desktop file, but the launcher gets the name without the
        // ending, so "mailer" is expected.
        QTest::newRow("handler set") << QByteArray("mailer.desktop") << QByteArray("mailer\n");
        QTest::newRow("none set") << QByteArray() << QByteArray();
    }
    void startLaunchesTheMailtoHandler()
    {
        QFETCH(QByteArray, handler);
        QFETCH(QByteArray, launched);
        test::TempDataDir dir;
        core::SettingsValues values;
        values.chAutoStartMailClient = true;
        QVERIFY(core::SettingsFile::write(values));

        // Stand-ins for xdg-mime and gtk-launch on a PATH of their own.
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("launched"));
        // Writes a shell script and lets its owner run it. The file is closed first, so that the
        // whole text is on disk before anything starts it.
        auto script = [&](const QString &name, const QByteArray &body) {
            QFile file(bin.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + body);
            file.close();
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        };
        // Answers only to exactly this question; with other arguments it prints nothing, and the
        // start would find no handler.
        script(QStringLiteral("xdg-mime"), "[ \"$*\" = 'query default x-scheme-handler/mailto' ] && echo '" + handler + "'\n");
        // Launches nothing and only notes its arguments, one line per call, so a second launch
        // would show as a second line.
        script(QStringLiteral("gtk-launch"), "echo \"$*\" >> '" + record.toUtf8() + "'\n");
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
        {
            ui::Tmain main(quietStart());
            QCOMPARE(main.tree()->topLevelItemCount(), 0);
        }
        qputenv("PATH", oldPath);
        // Gives empty text when the record does not exist, which is just what a start without a
        // handler has to leave.
        auto readRecord = [&] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        if (launched.isEmpty())
            QTest::qWait(300); // a launch, were there one, has had time to write
        // Retried, because the launched script runs as a process of its own and may write after
        // the window is gone.
        QTRY_COMPARE(readRecord(), launched);
    }

    // Double-clicking a mailbox in the tree opens the properties of that
    // mailbox, not of the selected or the first one.
    void doubleClickOpensThatMailbox()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}, {"second", true}});
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QString shown;
        // The double click does not return while the dialog is open, so a timer has to look into
        // it. The dialog is known by its edMail field; after reading the name the timer closes it,
        // which lets the click return.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            auto *mail = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("edMail")) : nullptr;
            if (mail) {
                shown = mail->text();
                dialog->reject();
            }
        });
        poll.start(20);
        ui::MailBoxTree *tree = main.tree();
        // Row 0 is made current and row 1 is clicked, so a dialog for the current or the first
        // mailbox would show the wrong name.
        tree->setCurrentItem(tree->topLevelItem(0));
        const QPoint at = tree->visualItemRect(tree->topLevelItem(1)).center();
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(shown, QStringLiteral("second"));
        // The dialog was rejected, so the accounts must be as they were.
        QCOMPARE(main.accounts().count(), 2);
        QCOMPARE(main.accounts().at(1).Name, QByteArray("second"));
    }

    // The second start of the real program hands over to the running
    // instance (here: this test) and ends without creating anything.
    void secondStartHandsOver()
    {
        test::TempDataDir dir;
        ui::SingleInstance first;
        // Only one instance per user can listen. If a real one does, the test cannot take its
        // place and is skipped.
        if (!first.listen())
            QSKIP("another Quorvex instance of this user is running");
        QSignalSpy shown(&first, &ui::SingleInstance::showRequested);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child process gets no display, so it runs on Qt's offscreen platform.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUORVEX_GUI_PATH), {QStringLiteral("--data-dir"), core::DataDir::path()});
        QVERIFY(second.waitForStarted(5000));
        // These waits keep the event loop running, which the listening instance in this process
        // needs to take the request. A plain waitForFinished() would stop it.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The start of the program writes a log, so its absence from the shared data directory
        // shows that the second start ended before that point.
        QVERIFY(!dir.exists(QStringLiteral("log.txt")));
    }

    // Two real processes: the first starts in the tray, the second ends at
    // once, the first goes on serving its POP3 port.
    void twoProgramsOneInstance()
    {
        test::TempDataDir dir;
        if (ui::SingleInstance::anotherRuns())
            QSKIP("another Quorvex instance of this user is running");
        core::SettingsValues values;
        values.sePOP3port = freePort();
        values.seIMAPport = freePort();
        values.chCheckUpdate = false;
        QVERIFY(core::SettingsFile::write(values));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The child keeps its per-user configuration inside the temporary tree and does not touch
        // the real one.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.configHome());
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(QUORVEX_GUI_PATH),
                    {QStringLiteral("--data-dir"), core::DataDir::path(), QStringLiteral("/BACKGROUND")});
        QVERIFY(first.waitForStarted(5000));
        // The log line is the sign that the first program is ready. If it never comes, the failure
        // shows the log and the program's error output.
        QTRY_VERIFY2_WITH_TIMEOUT(logText(dir).contains("POP3 Proxy Server +OK"),
                                  (logText(dir) + first.readAllStandardError()).constData(), 15000);
        // The second start only makes sense once the first can be found; otherwise both would go
        // on as first instances.
        QTRY_VERIFY_WITH_TIMEOUT(ui::SingleInstance::anotherRuns(), 5000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUORVEX_GUI_PATH), {QStringLiteral("--data-dir"), core::DataDir::path()});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // A real greeting from the port shows that the first program still works, which is more
        // than its process being alive.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(values.sePOP3port));
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(client.waitForReadyRead(3000));
        QVERIFY(client.readLine().startsWith("+OK"));
        client.abort();

        // Asked to end first, killed only if it does not within 5 seconds, so that no program is
        // left behind holding the port.
        first.terminate();
        if (!first.waitForFinished(5000)) {
            first.kill();
            first.waitForFinished(5000);
        }
    }

    // Without a system tray a hidden window could never come back: going
    // to the tray minimises instead, from every way there.
    void noTrayMinimisesInstead_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("/background at start") << "background";
        QTest::newRow("tray button") << "button";
        QTest::newRow("minimise with chOnMinToTray") << "minimise";
    }

    void noTrayMinimisesInstead()
    {
        QFETCH(QString, way);
        test::TempDataDir dir;
        const bool background = way == QLatin1String("background");
        // The second argument says that there is no system tray. The start in the background takes
        // its way already inside the constructor; the other two need a shown window first.
        ui::Tmain main(quietStart(background ? QStringLiteral("/background") : QString(), false));
        if (!background) {
            // Minimising leads to the tray only with this setting, so the third row relies on its
            // default being on.
            QVERIFY(main.settings().values().chOnMinToTray);
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            if (way == QLatin1String("button"))
                main.goToTray();
            else
                main.showMinimized();
        }
        // The program counts as in the tray although the window is only minimised and still
        // visible to the system. The same state covers both forms.
        QTRY_VERIFY(main.inTray());
        QTRY_VERIFY(main.isMinimized());
        QVERIFY(main.isVisible());
        QVERIFY(!main.trayIcon()->isVisible());
        // A moment later it is still there to be clicked on.
        QTest::qWait(50);
        QVERIFY(main.isVisible());
        // Brought back from the task bar, it is in view again.
        main.setWindowState(Qt::WindowNoState);
        // The window state was changed from outside, as a task bar does it, and the program has to
        // notice this by itself.
        QTRY_VERIFY(!main.inTray());
        main.showMinimized();
        QTRY_VERIFY(main.inTray());
        // The request of a second start must undo the minimised form as well as the hidden one.
        main.showYourself();
        QTRY_VERIFY(!main.isMinimized());
        QVERIFY(main.isVisible());
        QVERIFY(!main.inTray());
    }

    // A damaged rules.dat is reported, and the part that could be read
    // does not replace the file, unless the user changed the rules.
    void damagedRulesAreShownAndNotSavedOver_data()
    {
        QTest::addColumn<bool>("userChangesRules");
        QTest::newRow("rules left alone") << false;
        QTest::newRow("rules changed by the user") << true;
    }

    void damagedRulesAreShownAndNotSavedOver()
    {
        QFETCH(bool, userChangesRules);
        test::TempDataDir dir;
        // The length is given because the bytes contain zeros; without it the text would end at
        // the first one.
        const QByteArray damaged = QByteArray("\x03\x00\x00\x00", 4) + "cut off inside the first rule";
        dir.write(QStringLiteral("rules.dat"), damaged);
        {
            // Ready before the window is made, as the warning already appears during its
            // constructor.
            test::BoxAnswerer answers;
            ui::Tmain main(quietStart());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_FileRulesBad"));
            // Adding a rule counts as the user's own change and so allows the file to be replaced
            // at exit.
            if (userChangesRules) {
                store::TRule rule = store::TRule::NewRule(main.rules().count());
                rule.Name = "made after the warning";
                QVERIFY(main.rules().append(rule));
            }
            main.terminateWithoutQuery();
        }
        QVERIFY(dir.exists(QStringLiteral("settings.dat"))); // the rest was saved
        if (!userChangesRules) {
            // Byte for byte the damaged file, so it can still be looked into or repaired.
            QCOMPARE(dir.read(QStringLiteral("rules.dat")), damaged);
            return;
        }
        store::RuleList saved;
        QCOMPARE(saved.LoadRules(), store::RuleList::LoadStatus::Ok);
        // Only the new rule: nothing of the damaged first rule has slipped into the saved list.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.rules().first().Name, QByteArray("made after the warning"));
    }

    // A friends.dat that cannot be read (here: too large to be a white list)
    // is not replaced by the empty list at exit.
    void unreadableWhiteListIsNotSavedOver()
    {
        test::TempDataDir dir;
        // One byte over the limit, the smallest size that is refused.
        const qint64 size = store::WhiteList::kMaxFileSize + 1;
        {
            QFile file(dir.file(QStringLiteral("friends.dat")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: no real disk space
        }
        {
            ui::Tmain main(quietStart());
            // The list in memory is empty, which is exactly what must not reach the file below.
            QCOMPARE(main.whiteList().count(), 0);
            main.terminateWithoutQuery();
        }
        // The size is enough as proof: writing the empty list would have made the file small.
        QCOMPARE(QFileInfo(dir.file(QStringLiteral("friends.dat"))).size(), size);
        QVERIFY(logText(dir).contains("friends.dat could not be read"));
    }

    // A proxy port that cannot be bound is told in the window and the tray
    // tooltip, with the way to a port above 1023.
    void proxyPortThatCannotBeBoundIsShown()
    {
        test::TempDataDir dir;
        QTcpServer taken;
        // Port 0 lets the system choose a free one. The listener stays for the whole test, so the
        // proxy finds that port taken.
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        core::SettingsValues values;
        values.sePOP3port = taken.serverPort();
        values.seIMAPport = freePort();
        values.chCheckUpdate = false;
        QVERIFY(core::SettingsFile::write(values));
        // startProxies stays at its default here; the proxies have to try their ports.
        ui::StartOptions options;
        options.trayAvailable = [] { return true; };
        ui::Tmain main(options);
        const QString pop3 = main.troubleNotice()->textOf(QStringLiteral("proxy:POP3"));
        QVERIFY2(pop3.contains(QStringLiteral("POP3")) && pop3.contains(QString::number(values.sePOP3port)),
                 qPrintable(pop3));
        QVERIFY(pop3.contains(QStringLiteral("больше 1023")));
        // Each proxy has its own entry, so the failure of one says nothing about the other.
        QVERIFY(main.troubleNotice()->textOf(QStringLiteral("proxy:IMAP")).isEmpty());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(main.troubleNotice()->isVisible());
        // With a single trouble the notice line is just its text. The tooltip puts the same text
        // on a line under the window title.
        QCOMPARE(main.troubleNotice()->text(), pop3);
        main.goToTray();
        QCOMPARE(main.trayIcon()->toolTip(), main.windowTitle() + QLatin1Char('\n') + pop3);

        // The port chosen in the options is taken at once.
        const int chosen = freePort();
        // Changing the setting moves the proxy at once and takes its trouble away from the window
        // and the tooltip alike.
        main.settings().edit([chosen](core::SettingsValues &v) { v.sePOP3port = chosen; });
        QVERIFY(main.pop3Proxy()->isListening());
        QCOMPARE(main.pop3Proxy()->port(), quint16(chosen));
        QVERIFY(main.troubleNotice()->texts().isEmpty());
        QCOMPARE(main.trayIcon()->toolTip(), main.windowTitle());
    }

    void proxyPortFailureText_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("needsAdministrator");
        // On Unix ports below 1024 are normally reserved for privileged programs, so 110 and 143
        // need the hint about the administrator while 1110 does not.
        QTest::newRow("110") << 110 << true;
        QTest::newRow("143") << 143 << true;
        QTest::newRow("1110 in use") << 1110 << false;
    }

    void proxyPortFailureText()
    {
        QFETCH(int, port);
        QFETCH(bool, needsAdministrator);
        // A static function, so the wording can be checked without a window or a port that is
        // really taken.
        const QString text =
            ui::TroubleNotice::proxyPortFailure(QStringLiteral("IMAP"), port, QStringLiteral("The address is protected"));
        QVERIFY(text.contains(QStringLiteral("IMAP")));
        // The space after the number makes it match as a whole: port 111 in the text would not
        // pass for 1110, nor 1110 for 111.
        QVERIFY(text.contains(QStringLiteral("порт %1 ").arg(port)));
        QVERIFY(text.contains(QStringLiteral("The address is protected")));
        // Compared in both directions: the hint must be there for a low port and absent for a high
        // one.
        QCOMPARE(text.contains(QStringLiteral("администратор")), needsAdministrator);
        QVERIFY(text.contains(QStringLiteral("больше 1023")));
        QVERIFY(text.contains(QStringLiteral("Параметры")));
    }

    // A timer check that does not run (nothing ticked) shows no notice: not
    // the text of the last check, and not an empty "Новая почта:".
    void noStaleNoticeFromATimerCheck()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        ui::Tmain main(quietStart(QStringLiteral("/background")));
        main.settings().edit([](core::SettingsValues &v) { v.chAutoChech = true; });
        // A first check that really runs, so that there is an old text which could come up again.
        main.checkMail(ui::Tmain::Trigger::Timer);
        QCOMPARE(main.noticeText(), QStringLiteral("Нет новых писем."));
        main.notice()->close(); // the notice came and went

        // With nothing ticked the timer's next check ends before it begins, and no checkFinished
        // comes.
        main.accounts().setChecked(0, false);
        QSignalSpy finished(&main, &ui::Tmain::checkFinished);
        main.timerAutoTick();
        QCOMPARE(finished.count(), 0);
        // The text itself must be gone, not just the window hidden, or a later showing would bring
        // it back.
        QCOMPARE(main.noticeText(), QString());
        QVERIFY(!main.notice()->isVisible());
        QVERIFY(main.inTray());
    }

    // Column widths dragged during the run survive an Apply that changes
    // the columns.
    void draggedColumnWidthsSurviveApply()
    {
        test::TempDataDir dir;
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // The list gives the column for each position in the grid. Positions move when a column is
        // hidden, while the column's own number stays.
        const QList<int> before = main.visibleColumns();
        QVERIFY(before.size() > 2);
        const int dragged = before.at(0);
        // Makes sure that 157 is not the width already stored, as the test would then prove
        // nothing.
        QVERIFY(main.settings().values().columnWidths[size_t(dragged)] != 157);
        // The grid is addressed by position 0, which is where the column kept in "dragged" stands.
        main.grid()->setColumnWidth(0, 157);
        const int hidden = before.last();
        // Hides the last visible column, as an Apply in the options would, which makes the grid
        // set up its columns anew.
        main.settings().edit([hidden](core::SettingsValues &v) {
            for (core::HeaderEntry &e : v.chListHeaders)
                if (e.type == hidden)
                    e.shown = false;
        });
        QCOMPARE(main.visibleColumns().size(), before.size() - 1);
        // The position is looked up again after the change. The width must hold both in the grid
        // and in the settings.
        QCOMPARE(main.grid()->columnWidth(int(main.visibleColumns().indexOf(dragged))), 157);
        QCOMPARE(main.settings().values().columnWidths[size_t(dragged)], 157);
    }

    // An ending session while a check waits on a silent server: the check
    // is stopped and hands back first, then the shutdown runs.
    void terminationDuringACheckLetsItEndFirst()
    {
        test::TempDataDir dir;
        QTcpServer silent; // accepts, never greets
        // The system completes the connection for a listening socket by itself, so the check gets
        // through and then waits for a greeting.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        writeAccounts({{"first", true}}, silent.serverPort());
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QSignalSpy finished(&main, &ui::Tmain::checkFinished);
        int finishedAtEnding = -1;
        // Notes how many checks had finished at the moment the program ends: 1 is the right order,
        // 0 would mean the shutdown overtook the check, and -1 that it never came.
        connect(&main, &ui::Tmain::programEnding, this, [&] { finishedAtEnding = int(finished.count()); });
        // Set up before checkMail(), which does not return while the check waits. The timer fires
        // in the event loop that runs meanwhile.
        QTimer::singleShot(300, &main, [&main] { main.terminateWithoutQuery(); });
        main.checkMail(ui::Tmain::Trigger::User);
        QCOMPARE(finished.count(), 1);
        // Retried, since the shutdown may follow only after checkMail() has returned.
        QTRY_COMPARE(finishedAtEnding, 1);
        QVERIFY(logText(dir).contains("Exit: "));
        QVERIFY(dir.exists(QStringLiteral("settings.dat")));
    }

    // Logout, `kill` and a system shutdown (SIGTERM), Ctrl+C (SIGINT): the
    // program ends through its shutdown and writes its data.
    void terminationSignalRunsTheShutdown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void terminationSignalRunsTheShutdown()
    {
        QFETCH(int, signalNumber);
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        core::SettingsValues values;
        values.sePOP3port = freePort();
        values.seIMAPport = freePort();
        values.chCheckUpdate = false;
        QVERIFY(core::SettingsFile::write(values));
        // A runtime directory of its own keeps the child apart from a Quorvex the user may be
        // running, to which it could otherwise hand over and end.
        QTemporaryDir runtime;
        // A runtime directory is expected to be open to its owner only, so the permissions are set
        // outright.
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.configHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUORVEX_GUI_PATH),
                      {QStringLiteral("--data-dir"), core::DataDir::path(), QStringLiteral("/BACKGROUND")});
        QVERIFY(program.waitForStarted(5000));
        // The signal is sent only after this line is in the log; earlier the program might not be
        // ready to handle it.
        QTRY_VERIFY2_WITH_TIMEOUT(logText(dir).contains("POP3 Proxy Server +OK"),
                                  (logText(dir) + program.readAllStandardError()).constData(), 15000);
        // Written by the shutdown only.
        QVERIFY(!dir.exists(QStringLiteral("friends.dat")));
        QVERIFY(!dir.exists(QStringLiteral("rules.dat")));

        // A result of 0 means only that the signal was delivered; the effect is checked below.
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(15000));
        // A process that dies from the signal itself is reported as CrashExit, so this shows that
        // the program handled it and left by its own exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = logText(dir);
        // The log and the files together show the full shutdown: proxies closed, data written and
        // the exit noted.
        QVERIFY(log.contains("POP3 Proxy Server Shutdown"));
        QVERIFY(log.contains("Exit: "));
        QVERIFY(dir.exists(QStringLiteral("friends.dat")));
        QVERIFY(dir.exists(QStringLiteral("rules.dat")));
        QVERIFY(dir.exists(QStringLiteral("accounts.dat")));
    }
};

QTEST_MAIN(tst_Tmain)
#include "tst_Tmain.moc"
