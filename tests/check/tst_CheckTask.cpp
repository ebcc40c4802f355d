/*
 * Plays mail sessions from fixed scripts and checks what the check and deletion tasks send, count,
 * log and keep. Each script is one connection, and a server given a list plays them in order:
 * usually a check, then one or two deletion sessions. In a script "S:" is a line from the server,
 * "C:" a line the client must send, and "X" drops the connection. A typical test runs the check,
 * sets kDeleteMark on an entry, runs the deletion and then asks the server whether the dialogue
 * went as written. Script and assertions therefore have to be changed together.
 */
#include "check/CheckEnvironment.h"
#include "check/DeletionJournal.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/ProcessingPass.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"
#include "store/LastSeenMarker.h"

#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"

#include <QTest>

using namespace qv;
using namespace qv::check;
using test::ScriptedServer;

namespace {

// Ends with the client's LIST, so a script built on it continues with the server's listing, which
// sets how many messages that session has. It must stay above kCheckScript, which is put together
// from it at start-up.
const QByteArray kLogin = "S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nS: +OK welcome\nC: LIST\n";

// Three messages; the second cannot be fetched.
const QByteArray kCheckScript = kLogin
    + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n"
      "C: UIDL 1\nS: +OK 1 aaa\nC: RETR 1\nS: +OK\nS: Subject: one\nS: \nS: x\nS: .\n"
      "C: UIDL 2\nS: +OK 2 bbb\nC: RETR 2\nS: -ERR gone\n"
      "C: UIDL 3\nS: +OK 3 ccc\nC: RETR 3\nS: +OK\nS: Subject: three\nS: \nS: y\nS: .\n"
      "C: QUIT\nS: +OK bye\n";

// An IMAP session up to SELECT: two messages (UIDs 11 and 12) under the
// given UIDVALIDITY.
QByteArray imapLogin(const QByteArray &uidValidity)
{
    // The listing is fixed at two messages; UIDVALIDITY is the part that varies, so a later
    // session can present the same mailbox as renumbered.
    return "S: * OK ready\nC: a0001 LOGIN \"joe\" \"secret\"\nS: a0001 OK\nC: a0001 SELECT INBOX\n"
           "S: * 2 EXISTS\nS: * OK [UIDVALIDITY "
        + uidValidity + "] UIDs valid\nS: a0001 OK [READ-WRITE] done\n";
}

// The client asks for the UID first and then for the body. The literal size 19 counts CRLF line
// ends: 14 bytes for "Subject: one", 2 for the empty line and 3 for "x". A changed text needs a
// new size.
QByteArray imapFetch(int number, int uid)
{
    const QByteArray n = QByteArray::number(number);
    return "C: a0002 FETCH " + n + " UID\nS: * " + n + " FETCH (UID " + QByteArray::number(uid)
        + ")\nS: a0002 OK\nC: a0001 FETCH " + n + " BODY[]\nS: * " + n
        + " FETCH (BODY[] {19}\nS: Subject: one\nS: \nS: x\nS: )\nS: a0001 OK\n";
}

// Gives the check two entries: index 0 is message 1 with UID 11, index 1 is message 2 with UID 12.
// The IMAP tests mark index 1.
const QByteArray kImapCheck = imapLogin("100") + imapFetch(1, 11) + imapFetch(2, 12) + "C: a0001 LOGOUT\n";

// Message 2 (UID 12) flagged and expunged by UID.
const QByteArray kImapDelete12 = "C: a0001 UID STORE 12 +FLAGS (\\DELETED)\nS: * 2 FETCH (UID 12 FLAGS (\\Deleted))\n"
                                 "S: a0001 OK\nC: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                                 "C: a0001 UID EXPUNGE 12\n";
// Kept apart from the flagging part, which ends at the client's UID EXPUNGE. A test can thus put
// "X" in place of this answer and drop the connection exactly between flagging and expunging.
// After the expunge the client selects INBOX again and is told that one message is left.
const QByteArray kImapExpunged = "S: * 2 EXPUNGE\nS: a0001 OK\nC: a0001 SELECT INBOX\nS: * 1 EXISTS\n"
                                 "S: a0001 OK\nC: a0001 LOGOUT\n";

// Shows nothing; deletions run in their own thread as on the command line.
struct QuietPass : ProcessingObserver {
    // Keeps the texts without their titles, so a test can count the errors of a pass and search
    // their wording.
    QStringList errors;
    void passStarted(int) override {}
    void mailboxStarted(int, int, const QByteArray &, int) override {}
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &, const QString &text) override { errors << text; }
};

// One account on a scripted server, its mailbox and the session log.
struct Rig {
    // Members are built in this order and destroyed in reverse. The directory comes first because
    // the log file lies in it, and the updater comes after the two lists it is given.
    test::TempDataDir dir;
    core::TLogSession log{dir.file(QStringLiteral("log.txt")), 1048576};
    core::Settings settings;
    store::AccountList accounts;
    MailBoxList mailboxes;
    MailBoxUpdater updater{mailboxes, accounts};
    QuietPass pass;

    // lastSeen is the marker from which the check decides what is new; 0 stands for an account
    // that has not been checked yet.
    Rig(quint16 port, bool imap, qint32 lastSeen = 0)
    {
        core::TLogSession::setProcessLog(&log);
        store::TAccount account;
        account.Name = "box";
        account.Server = "127.0.0.1";
        account.Port = port;
        account.IMAP = imap ? 1 : 0;
        account.UserName = "joe";
        account.Password = "secret";
        accounts.add(account);
        account.LastSeen = lastSeen; // kept by update only
        accounts.update(0, account);
        // Has to follow the adding of the account: the mailbox list takes its mailboxes from the
        // account list, and the tests use index 0 straight away.
        mailboxes.follow(accounts);
        core::SettingsValues values = settings.values();
        values.chAIWork = false;
        settings.setValues(values);
    }
    // The process log is set to the address of a member. It is reset here, before the members are
    // destroyed, so nothing logs through a dangling pointer afterwards.
    ~Rig() { core::TLogSession::setProcessLog(nullptr); }
    // Holds pointers into the rig and no white list, so the result must not outlive the rig.
    CheckEnvironment env() { return {&settings, &accounts, nullptr, nullptr, &mailboxes}; }
    // Prepares a new task on each call, so marks and account changes made between two calls count.
    // execute() is called directly, and the result is there when it returns.
    CheckTaskResult run(CheckMode mode) { return TCheckMailThread(PrepareTask(mode, env(), 0), updater).execute(); }
    // Runs the whole processing pass, which also clears finished entries from the mailbox.
    // run(CheckMode::Deletion) is used where just the deletion itself is of interest.
    ProcessingSummary process() { return ProcessingPass(env(), pass, updater).run(); }
    QByteArray logText() const { return dir.read(QStringLiteral("log.txt")); }
};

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
        // The marked entry was message 3 with id "ccc". The client asks for the id at the old
        // number first, and since it still matches, one UIDL is enough before DELE 3.
        QTest::newRow("mailbox unchanged") << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n"
                                                                  "C: UIDL 3\nS: +OK 3 ccc\nC: DELE 3\nS: +OK\n"
                                                                  "C: QUIT\nS: +OK\n")
                                           << 1 << false;
        // The listing has just two messages, so there is no number 3 to ask about. The client
        // reads the full id list and finds "ccc" at 2.
        QTest::newRow("another client removed message 1")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: .\n"
                                   "C: UIDL\nS: +OK\nS: 1 bbb\nS: 2 ccc\nS: .\nC: DELE 2\nS: +OK\n"
                                   "C: QUIT\nS: +OK\n")
            << 1 << false;
        // Number 3 now answers "ddd". Deleting by number would hit the wrong message; the full
        // list shows "ccc" at 4, and that one is deleted.
        QTest::newRow("new mail moved nothing, but another id sits at 3")
            << QByteArray(kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: 4 40\nS: .\n"
                                   "C: UIDL 3\nS: +OK 3 ddd\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: 3 ddd\nS: 4 ccc\nS: .\n"
                                   "C: DELE 4\nS: +OK\nC: QUIT\nS: +OK\n")
            << 1 << false;
        // Neither number 3 nor the full list has "ccc", so the session must end without a DELE.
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
        // Two connections in this order: the check that makes the entries, then the deletion
        // session of the row.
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
        // The text that marks where a message was fetched from: protocol, host, port and user. An
        // entry is deleted only while its account still yields the same text.
        const QByteArray source = "POP3 127.0.0.1:" + QByteArray::number(server.port()) + " joe";
        const auto whole = [&](int number, const QByteArray &id) {
            MessageOrigin origin(number, id, source);
            origin.wholeText = true; // fetched with RETR
            return origin;
        };
        // Message 2 failed, so index 1 holds message 3. Index and server number differ from here
        // on, which is why an entry carries its own origin.
        QCOMPARE(box.Origins, QList<MessageOrigin>({whole(1, "aaa"), whole(3, "ccc")}));
        const QByteArray logText = dir.read(QStringLiteral("log.txt"));
        // Both log lines concern the second message: the first gives its number on the server, 2,
        // the other its index counted from zero, 1.
        QVERIFY(logText.contains("POP3 \"127.0.0.1\" (joe): error retrieve #2"));
        QVERIFY(logText.contains("Fail to get mail 1 body"));

        mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        // "localhost" leads to the same scripted server, so the login still works. What differs is
        // the source text, and that alone has to stop the deletion.
        if (accountEdited) {
            store::TAccount edited = accounts.at(0);
            edited.Server = "localhost";
            accounts.update(0, edited);
        }
        const CheckTaskResult result = TCheckMailThread(PrepareTask(CheckMode::Deletion, env, 0), updater).execute();
        // Shows that the client kept to the script: a DELE for a wrong number, or one that is not
        // expected, would be reported as a failure here even if the counts were right.
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(result.deleted, deleted);
        // One message is marked, so it counts either as deleted or as not deleted, and the two add
        // up to 1.
        QCOMPARE(result.notDeleted, 1 - deleted);
        if (deleted == 0)
            QVERIFY(dir.read(QStringLiteral("log.txt"))
                        .contains(accountEdited ? "not deleted: it was fetched from POP3 127.0.0.1:"
                                                : "not deleted: no message with id \"ccc\""));
        core::TLogSession::setProcessLog(nullptr);
    }

    // The UIDs of a check name the same messages only while the mailbox's
    // UIDVALIDITY stays; once it has changed, nothing is deleted.
    void imapDeletionChecksUidValidity_data()
    {
        QTest::addColumn<QByteArray>("deletionScript");
        QTest::addColumn<int>("deleted");
        QTest::newRow("same UIDVALIDITY") << QByteArray(imapLogin("100") + "C: a0002 FETCH 2 UID\nS: * 2 FETCH (UID 12)\n"
                                                                          "S: a0002 OK\n" + kImapDelete12 + kImapExpunged)
                                          << 1;
        // After SELECT reports 200 instead of 100 the client must log out at once, without looking
        // up or flagging UID 12, which may now name another message.
        QTest::newRow("UIDVALIDITY changed") << QByteArray(imapLogin("200") + "C: a0001 LOGOUT\n") << 0;
    }
    void imapDeletionChecksUidValidity()
    {
        QFETCH(QByteArray, deletionScript);
        QFETCH(int, deleted);
        ScriptedServer server({kImapCheck, deletionScript}, {});
        QVERIFY(server.start());
        Rig rig(server.port(), true);
        rig.run(CheckMode::Check);
        QCOMPARE(rig.mailboxes.at(0).Entries.size(), 2);
        // Copied before the deletion runs, to show that the check stored both the UID and the
        // UIDVALIDITY under which it holds.
        const MessageOrigin origin = rig.mailboxes.at(0).Origins.at(1);
        QCOMPARE(origin.uniqueId, QByteArray("12"));
        QCOMPARE(origin.uidValidity, QByteArray("100"));
        rig.mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        const CheckTaskResult result = rig.run(CheckMode::Deletion);
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(result.deleted, deleted);
        QCOMPARE(result.notDeleted, 1 - deleted);
        if (deleted == 0)
            QVERIFY(rig.logText().contains("mail #2 not deleted: the mailbox's UIDVALIDITY is \"200\", at the check it was \"100\""));
        // Whether the message was expunged or refused, nothing is pending, so no journal file may
        // stay behind.
        QVERIFY(!QFile::exists(DeletionJournal::path()));
    }

    // A pass cut off between flagging and expunging (here the connection
    // drops at UID EXPUNGE; a crash leaves the server the same way) has
    // recorded its UIDs first, and its entry stays. The next pass expunges
    // the message (flagged already: the server reports no change, and it
    // counts as deleted) — unless the UIDs have been renumbered, or the
    // user has unmarked it meanwhile: then its flag is cleared.
    void cutOffDeletionIsFinishedByTheNextPass_data()
    {
        // entryLeft and recordLeft tell whether the mailbox entry and the journal file are still
        // there after the second pass. In these rows they go together: an unfinished deletion
        // needs both for another try.
        QTest::addColumn<QByteArray>("nextPass");
        QTest::addColumn<bool>("unmark");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("notDeleted");
        QTest::addColumn<bool>("entryLeft");
        QTest::addColumn<bool>("recordLeft");
        const QByteArray locate = "C: a0002 FETCH 2 UID\nS: * 2 FETCH (UID 12)\nS: a0002 OK\n";
        // The STORE is answered without a FETCH line because the flag is already set. The client
        // must take the plain OK as success and go on to the expunge.
        const QByteArray flagAgain = "C: a0001 UID STORE 12 +FLAGS (\\DELETED)\nS: a0001 OK\n"
                                     "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                                     "C: a0001 UID EXPUNGE 12\n";
        QTest::newRow("finished") << QByteArray(imapLogin("100") + locate + flagAgain + kImapExpunged) << false << 1
                                  << 0 << false << false;
        // Counted as not deleted, yet entry and record are both dropped: UID 12 belongs to the old
        // numbering, so a further pass could not use it either.
        QTest::newRow("UIDVALIDITY changed: dropped")
            << QByteArray(imapLogin("200") + "C: a0001 LOGOUT\n") << false << 0 << 1 << false << false;
        QTest::newRow("cut off again") << QByteArray(imapLogin("100") + locate + flagAgain + "X\n") << false << 0 << 1
                                       << true << true;
        // The flag is cleared directly by the recorded UID, without looking up the message first.
        // An unmarked message is no deletion request, so it appears in neither count.
        QTest::newRow("unmarked: flag cleared")
            << QByteArray(imapLogin("100")
                          + "C: a0001 UID STORE 12 -FLAGS (\\DELETED)\nS: * 2 FETCH (UID 12 FLAGS ())\nS: a0001 OK\n"
                            "C: a0001 LOGOUT\n")
            << true << 0 << 0 << false << false;
        // While the flag may still be set on the server, entry and record have to stay so that a
        // later pass can clear it.
        QTest::newRow("unmarked, cut off at clearing")
            << QByteArray(imapLogin("100") + "C: a0001 UID STORE 12 -FLAGS (\\DELETED)\nX\n") << true << 0 << 0
            << true << true;
    }
    void cutOffDeletionIsFinishedByTheNextPass()
    {
        QFETCH(QByteArray, nextPass);
        QFETCH(bool, unmark);
        QFETCH(int, deleted);
        QFETCH(int, notDeleted);
        QFETCH(bool, entryLeft);
        QFETCH(bool, recordLeft);
        // kImapDelete12 ends with the client's UID EXPUNGE 12, so the drop comes when the message
        // is flagged and the journal already names it.
        const QByteArray cutOff = imapLogin("100") + "C: a0002 FETCH 2 UID\nS: * 2 FETCH (UID 12)\nS: a0002 OK\n"
            + kImapDelete12 + "X\n";
        ScriptedServer server({kImapCheck, cutOff, nextPass}, {});
        QVERIFY(server.start());
        Rig rig(server.port(), true);
        rig.run(CheckMode::Check);
        rig.mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        ProcessingSummary summary = rig.process();
        QCOMPARE(summary.deleted, 0);
        QCOMPARE(summary.notDeleted, 1);
        // The entry of message 1 is finished and removed, so the one with UID 12 moves from index
        // 1 to index 0. The code below therefore unmarks Entries[0].
        QCOMPARE(rig.mailboxes.at(0).Entries.size(), 1);
        QCOMPARE(rig.mailboxes.at(0).Origins.at(0).uniqueId, QByteArray("12"));
        QVERIFY(rig.mailboxes.at(0).Origins.at(0).onlyDeletionLeft);
        PendingDeletion left;
        // Records are looked up by message source. This one holds the UIDVALIDITY along with the
        // UID, which lets the next pass see whether 12 still means the same message.
        QVERIFY(DeletionJournal::read(MessageSource(true, "127.0.0.1", server.port(), "joe"), left));
        QCOMPARE(left, PendingDeletion({"100", {12}}));

        if (unmark)
            rig.mailboxes.at(0).Entries[0][classify::kDeleteMark] = "0";
        summary = rig.process();
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(summary.deleted, deleted);
        QCOMPARE(summary.notDeleted, notDeleted);
        QCOMPARE(rig.mailboxes.anyHasEntries(), entryLeft);
        QCOMPARE(QFile::exists(DeletionJournal::path()), recordLeft);
    }

    // A deletion that fails after the login (the connection drops at DELE
    // or QUIT, the deletion journal cannot be read) deletes nothing for
    // good: the marked entry stays, the pass says so, and the next pass
    // deletes the message.
    void failedDeletionKeepsTheMarkedEntry_data()
    {
        // "failing" is the session that goes wrong, "next" the one of the following pass, in which
        // the same message must be deleted.
        QTest::addColumn<bool>("imap");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QByteArray>("next");
        // Stops right after the client's DELE 3. What is appended decides whether the server
        // answers or the connection drops there.
        const QByteArray pop3 = kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\nC: UIDL 3\nS: +OK 3 ccc\nC: DELE 3\n";
        const QByteArray pop3Deleted = pop3 + "S: +OK\nC: QUIT\nS: +OK\n";
        QTest::newRow("POP3, cut off at DELE") << false << QByteArray(pop3 + "X\n") << pop3Deleted;
        // A POP3 server removes messages when it gets QUIT, so an accepted DELE is not enough:
        // with no answer to QUIT the message must count as not deleted.
        QTest::newRow("POP3, cut off at QUIT") << false << QByteArray(pop3 + "S: +OK\nC: QUIT\nX\n") << pop3Deleted;
        const QByteArray imap = imapLogin("100") + "C: a0002 FETCH 2 UID\nS: * 2 FETCH (UID 12)\nS: a0002 OK\n";
        // The first session finds UID 12 but logs out without a STORE. A flag that cannot be
        // recorded beforehand must not be set, or a later pass would not know about it.
        QTest::newRow("IMAP, deleting.dat unreadable")
            << true << QByteArray(imap + "C: a0001 LOGOUT\n") << QByteArray(imap + kImapDelete12 + kImapExpunged);
    }
    void failedDeletionKeepsTheMarkedEntry()
    {
        QFETCH(bool, imap);
        QFETCH(QByteArray, failing);
        QFETCH(QByteArray, next);
        ScriptedServer server({imap ? kImapCheck : kCheckScript, failing, next}, {});
        QVERIFY(server.start());
        Rig rig(server.port(), imap);
        rig.run(CheckMode::Check);
        QCOMPARE(rig.mailboxes.at(0).Entries.size(), 2);
        rig.mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        // "12" for IMAP and "ccc" for POP3, taken before the pass because the entry's index
        // changes from 1 to 0 in it.
        const QByteArray uid = rig.mailboxes.at(0).Origins.at(1).uniqueId;
        // Written after the check and before the pass, so it is the deletion that meets the
        // unreadable journal.
        if (imap)
            rig.dir.write(QStringLiteral("deleting.dat"), "garbage");

        ProcessingSummary summary = rig.process();
        QCOMPARE(summary.deleted, 0);
        QCOMPARE(summary.notDeleted, 1);
        // The pass reports the kept messages in one error text, with their number in it.
        QCOMPARE(rig.pass.errors.size(), 1);
        QVERIFY2(rig.pass.errors.at(0).contains(QStringLiteral("1 messages marked for deletion stay on the server")),
                 qPrintable(rig.pass.errors.at(0)));
        QCOMPARE(rig.mailboxes.at(0).Entries.size(), 1);
        QCOMPARE(rig.mailboxes.at(0).Origins.at(0).uniqueId, uid);
        QVERIFY(rig.mailboxes.at(0).Origins.at(0).onlyDeletionLeft);

        // The garbage stays until it is removed here; with the file gone, the next pass can record
        // its UID and finish.
        if (imap)
            QVERIFY(QFile::remove(DeletionJournal::path()));
        summary = rig.process();
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(summary.deleted, 1);
        QCOMPARE(summary.notDeleted, 0);
        QVERIFY(!rig.mailboxes.anyHasEntries());
    }

    // A message whose id cannot be read is passed over with the seen ones
    // when a later id shows it was seen; otherwise it counts as new.
    void unreadableIdAmongSeenOnes_data()
    {
        QTest::addColumn<QByteArray>("lastSeenId");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QByteArray>("lastSeenAfter");
        const QByteArray four = kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: 4 40\nS: .\n";
        const QByteArray three = kLogin + "S: +OK\nS: 1 40\nS: 2 40\nS: 3 40\nS: .\n";
        const QByteArray retr = "S: +OK\nS: Subject: new\nS: \nS: x\nS: .\n";
        // With the marker at "ccc", "aaa" and "ccc" count as seen. The unreadable id of message 2
        // lies before a seen one and is passed over with them: 3 skipped, message 4 fetched.
        QTest::newRow("seen ids on both sides") << QByteArray("ccc")
                                                << QByteArray(four + "C: UIDL 1\nS: +OK 1 aaa\nC: UIDL 2\nS: -ERR busy\n"
                                                                     "C: UIDL 3\nS: +OK 3 ccc\nC: UIDL 4\nS: +OK 4 ddd\n"
                                                                     "C: RETR 4\n" + retr + "C: QUIT\nS: +OK\n")
                                                << 3 << QByteArray("ddd");
        // The unreadable id comes first, so nothing is known about message 1 until message 2
        // answers with the seen "bbb". Then both are skipped and message 3 is fetched.
        QTest::newRow("unreadable first, then seen") << QByteArray("bbb")
                                                     << QByteArray(three + "C: UIDL 1\nS: -ERR busy\nC: UIDL 2\nS: +OK 2 bbb\n"
                                                                           "C: UIDL 3\nS: +OK 3 ccc\nC: RETR 3\n" + retr
                                                                   + "C: QUIT\nS: +OK\n")
                                                     << 2 << QByteArray("ccc");
        // "ccc" is above the marker "aaa", so no seen id follows message 2 and it counts as new.
        // Its id is asked for again, fails again, and the message is fetched all the same: 1
        // skipped, 2 stored.
        QTest::newRow("a new id follows: fetched") << QByteArray("aaa")
                                                   << QByteArray(three + "C: UIDL 1\nS: +OK 1 aaa\nC: UIDL 2\nS: -ERR busy\n"
                                                                         "C: UIDL 3\nS: +OK 3 ccc\nC: UIDL 2\nS: -ERR busy\n"
                                                                         "C: RETR 2\n" + retr + "C: UIDL 3\nS: +OK 3 ccc\n"
                                                                 "C: RETR 3\n" + retr + "C: QUIT\nS: +OK\n")
                                                   << 1 << QByteArray("ccc");
    }
    void unreadableIdAmongSeenOnes()
    {
        QFETCH(QByteArray, lastSeenId);
        QFETCH(QByteArray, script);
        QFETCH(int, skipped);
        QFETCH(QByteArray, lastSeenAfter);
        ScriptedServer server(script);
        QVERIFY(server.start());
        // The account keeps a number instead of the id text, so the start value and the expected
        // one both go through LastSeenMarker.
        Rig rig(server.port(), false, store::LastSeenMarker(lastSeenId));
        const CheckTaskResult result = rig.run(CheckMode::Check);
        QVERIFY2(server.waitForFinished(10000) && server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(rig.mailboxes.at(0).Skipped, skipped);
        QCOMPARE(result.stored, result.messageCount - skipped);
        QCOMPARE(rig.accounts.at(0).LastSeen, store::LastSeenMarker(lastSeenAfter));
        // Message 1 is skipped in each row. More than one skipped means that the unreadable
        // message was passed over, and just then must the log mention it.
        QCOMPARE(rig.logText().contains("POP3 \"127.0.0.1\" (joe): unreadable id of mail #"), skipped > 1);
    }

    // Two checks started together: the second logs in only after the first
    // has finished logging in.
    void loginsAreSerialised()
    {
        test::TempDataDir dir;
        // Slow logins: 300 ms before each welcome.
        const QByteArray slow = "S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nP: 300\nS: +OK welcome\n"
                                "C: LIST\nS: +OK\nS: .\nW: 3000\n";
        // Each check gets a server of its own, so nothing on the server side makes one login wait
        // for the other.
        ScriptedServer first(slow);
        ScriptedServer second(slow);
        QVERIFY(first.start() && second.start());
        core::Settings settings;
        store::AccountList accounts;
        for (quint16 port : {first.port(), second.port()}) {
            store::TAccount account;
            // The port makes the two account names different, since the accounts are alike in the
            // rest.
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
        // Both tasks are prepared before either is started, one for each account index, so the
        // threads begin as close together as possible.
        TCheckMailThread a(PrepareTask(CheckMode::Check, env, 0), updater);
        TCheckMailThread b(PrepareTask(CheckMode::Check, env, 1), updater);
        QElapsedTimer clock;
        clock.start();
        a.start();
        b.start();
        // The results are read after both threads have ended; the limit keeps a blocked login from
        // hanging the test.
        QVERIFY(a.wait(10000) && b.wait(10000));
        QVERIFY(a.result().loggedIn && b.result().loggedIn);
        // Each login pauses for 300 ms, so one after the other they take at least 300 + 300 = 600
        // ms, while overlapping ones could finish after little more than 300. The clock starts
        // before the threads, so a slow machine can only lengthen the measured time.
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(tst_CheckTask)
#include "tst_CheckTask.moc"
