// The end of the desktop program's run loses neither mail nor files: judged
// mail that waits for processing is kept in pending.dat through every end
// (the close answered "No", the end of the desktop session, the restart
// after a restore) and is back in its mailbox at the next start; marks are
// kept as they change; a damaged accounts.dat is not saved over; a
// termination signal while a start-up box is shown ends the program through
// its shutdown.

#include "FileDialogAnswer.h"
#include "ModalAnswers.h"
#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "backup/BackupFile.h"
#include "check/MailBoxList.h"
#include "check/PendingMail.h"
#include "core/Catalogue.h"
#include "core/DataDir.h"
#include "core/SettingsFile.h"
#include "store/AccountList.h"
#include "ui/MessageGrid.h"
#include "ui/TfrmBackup.h"
#include "ui/Tmain.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace qv;
using namespace qv::classify;
using test::quietStart;
using test::writeAccounts;

namespace {

const QByteArray kSource = "POP3 127.0.0.1:1 user";

// Two judged messages of the second mailbox: spam marked for deletion and a
// good letter.
void judgeTwoMessages(check::TMailBox &box)
{
    box.append(test::makeEntry(95, QStringLiteral("cheap pills"), "1", "1"), "Subject: cheap pills\r\n\r\nbuy",
               {4, "uid-4", kSource});
    box.append(test::makeEntry(5, QStringLiteral("letter")), "Subject: letter\r\n\r\nhello", {5, "uid-5", kSource});
    box.Skipped = 3;
}

// What pending.dat holds now, by mailbox name.
QMap<QByteArray, check::TMailBox> pendingOnDisk()
{
    QMap<QByteArray, check::TMailBox> boxes;
    QFile file(check::pendingMailPath());
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    QList<check::PendingMailbox> decoded;
    if (!check::DecodePendingMail(file.readAll(), decoded))
        return boxes;
    for (check::PendingMailbox &item : decoded)
        boxes.insert(item.name, std::move(item.box));
    return boxes;
}

} // namespace

class tst_TmainEnding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // However the run ends, the mail it did not process is back at the next
    // start, with its texts, server messages and marks, and waits for
    // processing (the close asks about it again). A POP3 proxy session's
    // mail comes back as an ordinary list: that session is gone.
    void unprocessedMailComesBackAtTheNextStart_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("proxyFlag");
        QTest::newRow("close answered No") << "close" << false;
        QTest::newRow("end of the session") << "terminate" << false;
        QTest::newRow("proxy session's mail, end of the session") << "terminate" << true;
    }

    void unprocessedMailComesBackAtTheNextStart()
    {
        QFETCH(QString, end);
        QFETCH(bool, proxyFlag);
        test::TempDataDir dir;
        writeAccounts({{"first", true}, {"second", true}});
        check::TMailBox judged;
        {
            ui::Tmain main(quietStart());
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            check::TMailBox &box = main.mailboxes().at(1);
            judgeTwoMessages(box);
            box.ProxyFlag = proxyFlag;
            judged.Entries = box.Entries;
            judged.Texts = box.Texts;
            judged.Origins = box.Origins;
            if (end == QLatin1String("close")) {
                test::BoxAnswerer answers({QMessageBox::No});
                QVERIFY(main.close());
                QCOMPARE(answers.seen.size(), 1);
                QCOMPARE(answers.seen.first().name, QStringLiteral("MailFoundBox"));
            } else {
                main.terminateWithoutQuery();
            }
        }

        ui::Tmain next(quietStart());
        QVERIFY(!next.mailboxes().at(0).hasEntries());
        const check::TMailBox &box = next.mailboxes().at(1);
        QCOMPARE(box.Entries, judged.Entries);
        QCOMPARE(box.Texts, judged.Texts);
        QCOMPARE(box.Origins, judged.Origins);
        QCOMPARE(box.Skipped, 3);
        QVERIFY(!box.ProxyFlag);
        QVERIFY(next.processIndicatorRunning());
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        test::BoxAnswerer answers({QMessageBox::Cancel});
        QVERIFY(!next.close());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().name, QStringLiteral("MailFoundBox"));
    }

    // A mark the user changes is on disk at once: a run that is killed
    // afterwards keeps it.
    void changedMarksAreKeptAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("field");
        QTest::newRow("click on the deletion mark") << "click" << int(kDeleteMark);
        QTest::newRow("Space on the spam mark") << "space" << int(kSpamMark);
    }

    void changedMarksAreKeptAtOnce()
    {
        QFETCH(QString, how);
        QFETCH(int, field);
        test::TempDataDir dir;
        writeAccounts({{"first", true}, {"second", true}});
        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        judgeTwoMessages(main.mailboxes().at(1));
        main.selectMailbox(1);
        ui::MessageListModel *model = main.grid()->listModel();
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->entryForRow(r) && model->entryForRow(r)->value(kSubject) == "letter")
                row = r;
        QVERIFY(row >= 0);
        const QModelIndex cell = model->index(row, model->columnOfType(field));
        if (how == QLatin1String("click")) {
            QTest::mouseClick(main.grid()->viewport(), Qt::LeftButton, {}, main.grid()->visualRect(cell).center());
        } else {
            main.grid()->setCurrentIndex(cell);
            QTest::keyClick(main.grid(), Qt::Key_Space);
        }
        QCOMPARE(model->entryForRow(row)->value(field), QByteArray("1"));

        const QMap<QByteArray, check::TMailBox> saved = pendingOnDisk();
        QVERIFY(saved.contains("second"));
        QCOMPARE(saved.value("second").Entries, main.mailboxes().at(1).Entries);
    }

    // A damaged accounts.dat is not replaced by the empty list at exit; the
    // accounts the user makes after the warning are saved.
    void damagedAccountsAreNotSavedOver_data()
    {
        QTest::addColumn<bool>("userAddsAccount");
        QTest::newRow("accounts left alone") << false;
        QTest::newRow("account added by the user") << true;
    }

    void damagedAccountsAreNotSavedOver()
    {
        QFETCH(bool, userAddsAccount);
        test::TempDataDir dir;
        const QByteArray damaged("no record layout has five bytes");
        dir.write(QStringLiteral("accounts.dat"), damaged);
        {
            test::BoxAnswerer answers;
            ui::Tmain main(quietStart());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().text, core::msg(u"msg_FileAccountBad"));
            QCOMPARE(main.accounts().count(), 0);
            if (userAddsAccount) {
                store::TAccount account;
                account.Name = "made after the warning";
                account.Server = "127.0.0.1";
                account.UserName = "user";
                QCOMPARE(main.accounts().add(account), store::AccountList::Result::Ok);
            }
            main.terminateWithoutQuery();
        }
        QVERIFY(dir.exists(QStringLiteral("settings.dat"))); // the rest was saved
        if (!userAddsAccount) {
            QCOMPARE(dir.read(QStringLiteral("accounts.dat")), damaged);
            return;
        }
        store::AccountList saved;
        QVERIFY(saved.load());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).Name, QByteArray("made after the warning"));
    }

    // The restart offered after a restore from a backup asks about the
    // unprocessed mail like any other end: No ends the run and keeps the
    // mail for the next start, Cancel keeps the program running.
    void restartAfterRestoreAsksAboutUnprocessedMail_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(QMessageBox::No);
        QTest::newRow("Cancel") << int(QMessageBox::Cancel);
    }

    void restartAfterRestoreAsksAboutUnprocessedMail()
    {
        QFETCH(int, answer);
        test::TempDataDir dir;
        writeAccounts({{"first", true}, {"second", true}});
        // A backup of the rules, made before the run.
        const QByteArray backedUpRules("rules of the backup");
        dir.write(QStringLiteral("rules.dat"), backedUpRules);
        const QString backupFile = dir.file(QStringLiteral("rules.bak"));
        backup::WriteOptions what;
        what.kinds.rules = true;
        QVERIFY(backup::WriteBackup(backupFile, what).ok);
        QFile::remove(dir.file(QStringLiteral("rules.dat")));

        ui::Tmain main(quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        judgeTwoMessages(main.mailboxes().at(1));
        QSignalSpy ending(&main, &ui::Tmain::programEnding);

        // The wizard restores the rules; the steps that wait for a modal
        // window (the file dialog, the boxes of the end) run from a timer, so
        // that the answers can come meanwhile.
        QStringList boxes;
        const auto press = [&boxes](QMessageBox::StandardButton button) {
            return [&boxes, button](QWidget *window) {
                auto *box = qobject_cast<QMessageBox *>(window);
                QVERIFY(box);
                boxes << box->objectName();
                box->done(button);
            };
        };
        test::ModalAnswers answers;
        answers.then([](QWidget *window) {
            auto *wizard = qobject_cast<ui::TfrmBackup *>(window);
            QVERIFY(wizard);
            const auto control = [wizard](const char *name) {
                return wizard->findChild<QAbstractButton *>(QLatin1String(name));
            };
            control("rbRestore")->click();
            control("btnNext")->click();
            QTimer::singleShot(0, wizard, [wizard, control] {
                // The file first, then the kinds it holds (the rules, ticked).
                control("btnOpen")->click();
                control("btnNext")->click();
                QVERIFY(control("chRules")->isChecked());
                control("btnNext")->click();
                QVERIFY(wizard->runSucceeded());
                // "&Готово": the restart is announced and offered, then the
                // run ends.
                control("btnNext")->click();
            });
        });
        answers.then([&backupFile](QWidget *dialog) {
            QVERIFY(test::chooseFile(qobject_cast<QFileDialog *>(dialog), backupFile));
        });
        answers.then(press(QMessageBox::Ok));
        // Not started again: no program is started by the test.
        answers.then(press(QMessageBox::No));
        answers.then(press(QMessageBox::StandardButton(answer)));
        main.openBackup();
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.last(), QStringLiteral("MailFoundBox"));
        QCOMPARE(dir.read(QStringLiteral("rules.dat")), backedUpRules);
        if (answer == QMessageBox::Cancel) {
            QCOMPARE(ending.count(), 0);
            QCOMPARE(main.mailboxes().at(1).Entries.size(), 2);
            main.terminateWithoutQuery(); // the restored rules stay all the same
            QCOMPARE(dir.read(QStringLiteral("rules.dat")), backedUpRules);
            return;
        }
        QCOMPARE(ending.count(), 1);
        const QMap<QByteArray, check::TMailBox> saved = pendingOnDisk();
        QCOMPARE(saved.value("second").Entries.size(), 2);
    }

    // SIGTERM (logout, shutdown) while a start-up box is shown (here the
    // damaged rules.dat warning): the box goes, the shutdown runs once and
    // the program ends; the damaged file is not saved over and the mail
    // waiting for processing is kept.
    void terminationDuringAStartUpBoxEndsTheRun()
    {
        test::TempDataDir dir;
        writeAccounts({{"first", true}});
        core::SettingsValues values;
        values.sePOP3port = test::freePort();
        values.seIMAPport = test::freePort();
        values.chCheckUpdate = false;
        QVERIFY(core::SettingsFile::write(values));
        const QByteArray damaged = QByteArray("\x03\x00\x00\x00", 4) + "cut off inside the first rule";
        dir.write(QStringLiteral("rules.dat"), damaged);
        {
            store::AccountList accounts;
            QVERIFY(accounts.load());
            check::MailBoxList boxes;
            boxes.follow(accounts);
            judgeTwoMessages(boxes.at(0));
            QVERIFY(check::SavePendingMail(boxes));
        }
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.configHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUORVEX_GUI_PATH), {QStringLiteral("--data-dir"), core::DataDir::path()});
        QVERIFY(program.waitForStarted(5000));
        // Logged just before the warning is shown.
        QTRY_VERIFY2_WITH_TIMEOUT(test::logText(dir).contains("rules.dat could not be read whole"),
                                  (test::logText(dir) + program.readAllStandardError()).constData(), 15000);
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        const bool ended = program.waitForFinished(15000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        QVERIFY2(ended, "the program went on after SIGTERM");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = test::logText(dir);
        QCOMPARE(log.count("Exit: "), 1);
        QVERIFY(dir.exists(QStringLiteral("friends.dat")));
        QCOMPARE(dir.read(QStringLiteral("rules.dat")), damaged);
        QCOMPARE(pendingOnDisk().value("first").Entries.size(), 2);
    }
};

QTEST_MAIN(tst_TmainEnding)
#include "tst_TmainEnding.moc"
