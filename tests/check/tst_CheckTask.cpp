#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"

#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"

#include <QTest>

using namespace qv;
using namespace qv::check;
using test::ScriptedServer;

namespace {

const QByteArray kLogin = "S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nS: +OK welcome\nC: LIST\n";

// Three messages; the second cannot be fetched.
const QByteArray kCheckScript = kLogin
    + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n"
      "C: UIDL 1\nS: +OK 1 aaa\nC: RETR 1\nS: +OK\nS: Subject: one\nS: \nS: x\nS: .\n"
      "C: UIDL 2\nS: +OK 2 bbb\nC: RETR 2\nS: -ERR gone\n"
      "C: UIDL 3\nS: +OK 3 ccc\nC: RETR 3\nS: +OK\nS: Subject: three\nS: \nS: y\nS: .\n"
      "C: QUIT\nS: +OK bye\n";

} // namespace

class tst_CheckTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A message the check could not fetch leaves no entry, and the entries
    // after it still delete their own server messages — wherever those are
    // by the time of the deletion, and only when they are still there.
    void deletionFollowsTheUniqueId_data()
    {
        QTest::addColumn<QByteArray>("deletionScript");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<bool>("accountEdited");
        QTest::newRow("mailbox unchanged") << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n"
                                                                  "C: UIDL 3\nS: +OK 3 ccc\nC: DELE 3\nS: +OK\n"
                                                                  "C: QUIT\nS: +OK\n")
                                           << 1 << false;
        QTest::newRow("another client removed message 1")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: .\n"
                                   "C: UIDL\nS: +OK\nS: 1 bbb\nS: 2 ccc\nS: .\nC: DELE 2\nS: +OK\n"
                                   "C: QUIT\nS: +OK\n")
            << 1 << false;
        QTest::newRow("new mail moved nothing, but another id sits at 3")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: 4 40\nS: .\n"
                                   "C: UIDL 3\nS: +OK 3 ddd\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: 3 ddd\nS: 4 ccc\nS: .\n"
                                   "C: DELE 4\nS: +OK\nC: QUIT\nS: +OK\n")
            << 1 << false;
        QTest::newRow("the message is gone")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n"
                                   "C: UIDL 3\nS: +OK 3 zzz\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: 3 zzz\nS: .\n"
                                   "C: QUIT\nS: +OK\n")
            << 0 << false;
        // The mailbox now points at another server mailbox: its ids mean
        // nothing there.
        QTest::newRow("account edited since the check")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\nC: QUIT\nS: +OK\n") << 0 << true;
    }
    void deletionFollowsTheUniqueId()
    {
        QFETCH(QByteArray, deletionScript);
        QFETCH(int, deleted);
        QFETCH(bool, accountEdited);
        test::TempDataDir dir;
        core::TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
        core::TLogSession::setProcessLog(&log);
        ScriptedServer server({kCheckScript, deletionScript}, {});
        QVERIFY(server.start());

        core::Settings settings;
        store::AccountList accounts;
        store::TAccount account;
        account.Name = "box";
        account.Server = "127.0.0.1";
        account.Port = server.port();
        account.UserName = "joe";
        account.Password = "secret";
        accounts.add(account);
        MailBoxList mailboxes;
        mailboxes.follow(accounts);
        MailBoxUpdater updater(mailboxes, accounts);
        const CheckEnvironment env{&settings, &accounts, nullptr, nullptr, &mailboxes};

        TCheckMailThread(PrepareTask(CheckMode::Check, env, 0), updater).execute();
        const TMailBox &box = mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 2);
        const QByteArray source = "POP3 127.0.0.1:" + QByteArray::number(server.port()) + " joe";
        const auto whole = [&](int number, const QByteArray &id) {
            MessageOrigin origin(number, id, source);
            origin.wholeText = true; // fetched with RETR
            return origin;
        };
        QCOMPARE(box.Origins, QList<MessageOrigin>({whole(1, "aaa"), whole(3, "ccc")}));
        const QByteArray logText = dir.read(QStringLiteral("log.txt"));
        QVERIFY(logText.contains("POP3 \"127.0.0.1\" (joe): error retrieve #2"));
        QVERIFY(logText.contains("Fail to get mail 1 body"));

        mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        if (accountEdited) {
            store::TAccount edited = accounts.at(0);
            edited.Server = "localhost";
            accounts.update(0, edited);
        }
        const CheckTaskResult result = TCheckMailThread(PrepareTask(CheckMode::Deletion, env, 0), updater).execute();
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(result.deleted, deleted);
        QCOMPARE(result.notDeleted, 1 - deleted);
        if (deleted == 0)
            QVERIFY(dir.read(QStringLiteral("log.txt"))
                        .contains(accountEdited ? "not deleted: it was fetched from POP3 127.0.0.1:"
                                                : "not deleted: no message with id \"ccc\""));
        core::TLogSession::setProcessLog(nullptr);
    }

    // Two checks started together: the second logs in only after the first
    // has finished logging in.
    void loginsAreSerialised()
    {
        test::TempDataDir dir;
        // Slow logins: 300 ms before each welcome.
        const QByteArray slow = "S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nP: 300\nS: +OK welcome\n"
                                "C: LIST\nS: +OK\nS: .\nW: 3000\n";
        ScriptedServer first(slow);
        ScriptedServer second(slow);
        QVERIFY(first.start() && second.start());
        core::Settings settings;
        store::AccountList accounts;
        for (quint16 port : {first.port(), second.port()}) {
            store::TAccount account;
            account.Name = "box" + QByteArray::number(port);
            account.Server = "127.0.0.1";
            account.Port = port;
            account.UserName = "joe";
            account.Password = "secret";
            accounts.add(account);
        }
        MailBoxList mailboxes;
        mailboxes.follow(accounts);
        MailBoxUpdater updater(mailboxes, accounts);
        const CheckEnvironment env{&settings, &accounts, nullptr, nullptr, &mailboxes};
        TCheckMailThread a(PrepareTask(CheckMode::Check, env, 0), updater);
        TCheckMailThread b(PrepareTask(CheckMode::Check, env, 1), updater);
        QElapsedTimer clock;
        clock.start();
        a.start();
        b.start();
        QVERIFY(a.wait(10000) && b.wait(10000));
        QVERIFY(a.result().loggedIn && b.result().loggedIn);
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(tst_CheckTask)
#include "tst_CheckTask.moc"
