/*
 * Runs whole processing passes over mailboxes filled in memory and checks what they leave behind:
 * archive, learned base, snapshot, white list, account counters and remaining entries. A Fixture
 * creates the accounts, lets the mailbox list follow them, queues messages with add() and builds a
 * new ProcessingPass for each run(). The pass reports to the Recorder, which also answers for the
 * deletion task, so no server is contacted. Mailboxes, accounts, files and the Recorder's lists
 * all carry over from one run() to the next, which is how the tests follow a message that needs
 * two passes.
 */
#include "archive/ArchiveStore.h"
#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/ProcessingPass.h"
#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/RecoveryJournal.h"
#include "core/Settings.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"

#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace qv;
using namespace qv::check;

namespace {

// Shows nothing; deletions are recorded instead of run (no server here):
// they log in and delete every marked message unless told not to.
struct Recorder : ProcessingObserver {
    QStringList events;
    // Gets the mailbox name for each deletion started, also when its login fails, so a mailbox
    // tried twice is listed twice.
    QList<QByteArray> deletions;
    // The senders of the entries each deletion was asked to delete.
    QList<QList<QByteArray>> marked;
    // Read at each deletion, so a test can let one pass fail and the next succeed.
    bool loginFails = false;
    void passStarted(int mailboxes) override { events << QStringLiteral("pass %1").arg(mailboxes); }
    void mailboxStarted(int position, int mailboxes, const QByteArray &name, int steps) override
    {
        events << QStringLiteral("(%1/%2) %3 %4").arg(position).arg(mailboxes).arg(QString::fromLatin1(name)).arg(steps);
    }
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &title, const QString &text) override
    {
        events << title + QStringLiteral(": ") + text;
    }
    // Builds the result a real deletion would report, from the entries in the task's setup.
    // Successful, it counts every marked entry as deleted; with loginFails it deletes none, counts
    // them as not deleted and lists their positions.
    CheckTaskResult runDeletion(TCheckMailThread &task) override
    {
        deletions << task.mailboxName();
        CheckTaskResult result;
        result.mode = CheckMode::Deletion;
        result.loggedIn = !loginFails;
        QList<QByteArray> senders;
        const QList<MessageEntry> &entries = task.setup().entries;
        for (qsizetype k = 0; k < entries.size(); ++k) {
            if (entries.at(k).value(classify::kDeleteMark) != "1")
                continue;
            senders << entries.at(k).value(classify::kFrom);
            // The position is that in the whole list, not among the marked entries: with the
            // second and third of three entries marked, entriesLeft gets 1 and 2.
            if (loginFails)
                result.entriesLeft << k;
        }
        marked << senders;
        if (loginFails) {
            result.error = QStringLiteral("login refused");
            result.notDeleted = int(senders.size());
        } else {
            result.deleted = int(senders.size());
        }
        return result;
    }
};

MessageEntry entry(const QByteArray &from, bool spam, bool remove, bool white)
{
    // Every field starts as "0", so the marks are valid without further work. The virus name has
    // to be emptied below, or "0" would stand there as a name.
    MessageEntry e(classify::kEntryFieldCount, QByteArray("0"));
    e[classify::kFrom] = from;
    e[classify::kSubject] = "subject of " + from;
    e[classify::kSpamMark] = spam ? "1" : "0";
    e[classify::kDeleteMark] = remove ? "1" : "0";
    e[classify::kWhiteListMark] = white ? "1" : "0";
    e[classify::kColour] = "d";
    e[classify::kVirusName] = "";
    return e;
}

QByteArray text(const QByteArray &from)
{
    // The blank line ends the headers. The body repeats the sender, so messages from different
    // senders also differ in their words.
    return "From: " + from + "\r\nSubject: hello\r\n\r\nwords of " + from + "\r\n";
}

} // namespace

class tst_ProcessingPass : public QObject
{
    Q_OBJECT

    struct Fixture {
        // Members are built from top to bottom: the folder comes first and is removed last, and
        // updater needs mailboxes and accounts to exist before it. Keep this order.
        test::TempDataDir dir;
        core::Settings settings;
        store::AccountList accounts;
        store::WhiteList whiteList;
        MailBoxList mailboxes;
        MailBoxUpdater updater{mailboxes, accounts};
        Recorder recorder;

        explicit Fixture(const QList<QByteArray> &names)
        {
            for (const QByteArray &name : names) {
                store::TAccount account;
                account.Name = name;
                account.Server = "127.0.0.1";
                account.Port = 1;
                account.UserName = "u";
                account.Password = "p";
                accounts.add(account);
            }
            mailboxes.follow(accounts);
        }
        void add(int box, const MessageEntry &e)
        {
            // The number is one above the current entry count, so the first message gets 1 and the
            // second 2. The id is the same for all of them.
            mailboxes.at(box).append(e, text(e[classify::kFrom]), {int(mailboxes.at(box).Entries.size()) + 1, "id"});
        }
        void setOptions(const std::function<void(core::SettingsValues &)> &change)
        {
            // Changes a copy and hands the whole set back, so options the caller does not touch
            // keep their values.
            core::SettingsValues values = settings.values();
            change(values);
            settings.setValues(values);
        }
        ProcessingSummary run()
        {
            return ProcessingPass({&settings, &accounts, &whiteList, nullptr, &mailboxes}, recorder, updater).run();
        }
    };

private Q_SLOTS:
    void mailboxesInListOrderAndEmptyOnesUntouched()
    {
        Fixture f({"a", "empty", "c"});
        f.add(0, entry("x@a", false, false, false));
        f.add(2, entry("y@c", true, true, false));
        f.add(2, entry("z@c", false, false, false));
        f.run();
        // The empty mailbox is neither counted nor announced: two of three are reported, numbered
        // 1 and 2. The steps come to three per message here, 3 for one message and 6 for two.
        QCOMPARE(f.recorder.events,
                 QStringList({QStringLiteral("pass 2"), QStringLiteral("(1/2) a 3"), QStringLiteral("(2/2) c 6")}));
        // A deletion is started for "a" too, although none of its entries is marked.
        QCOMPARE(f.recorder.deletions, QList<QByteArray>({"a", "c"}));
        QVERIFY(!f.mailboxes.anyHasEntries());
        QVERIFY(QFile::exists(store::AccountList::baseFile("a")));
        QVERIFY(!QFile::exists(store::AccountList::baseFile("empty")));
    }

    void learningOffTouchesNoBase()
    {
        Fixture f({"a"});
        f.setOptions([](core::SettingsValues &v) { v.chAIWork = false; });
        f.add(0, entry("x@a", false, false, false));
        f.run();
        // One step fewer than the 3 a single message takes with learning on. value() gives an
        // empty string if the event is absent, so the comparison fails cleanly.
        QCOMPARE(f.recorder.events.value(1), QStringLiteral("(1/1) a 2"));
        QVERIFY(!QFile::exists(store::AccountList::baseFile("a")));
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(0));
    }

    void archiveChoice_data()
    {
        QTest::addColumn<bool>("archiveDel");
        QTest::addColumn<bool>("archiveSpam");
        QTest::addColumn<bool>("archiveNoSpam");
        QTest::addColumn<bool>("spam");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("archived");
        // One matching option is enough: the deleted option is off, yet the message is stored
        // because it is spam.
        QTest::newRow("spam and deleted, spam archived") << false << true << false << true << true << 1;
        // Two options match this message, but it must be stored once, not twice.
        QTest::newRow("deleted, both deleted and good archived") << true << false << true << false << true << 1;
        QTest::newRow("good, only spam archived") << false << true << false << false << false << 0;
        QTest::newRow("deleted good, only deleted archived") << true << false << false << false << true << 1;
        // The message is spam but stays on the server, so the option for deleted mail does not
        // apply to it.
        QTest::newRow("kept spam, only deleted archived") << true << false << false << true << false << 0;
    }
    void archiveChoice()
    {
        QFETCH(bool, archiveDel);
        QFETCH(bool, archiveSpam);
        QFETCH(bool, archiveNoSpam);
        QFETCH(bool, spam);
        QFETCH(bool, remove);
        QFETCH(int, archived);
        Fixture f({"a"});
        f.setOptions([&](core::SettingsValues &v) {
            v.chArchive = true;
            v.chArchiveDel = archiveDel;
            v.chArchiveSpam = archiveSpam;
            v.chArchiveNoSpam = archiveNoSpam;
        });
        f.add(0, entry("x@a", spam, remove, false));
        f.run();
        QCOMPARE(archive::ReadArchiveIndex(archive::liveArchiveBase()).entries.size(), qsizetype(archived));
    }

    void whiteListMarksAddTheAddress()
    {
        Fixture f({"a"});
        // Only the address between the angle brackets goes into the list, without the display
        // name. The next entry is a bare address and is taken whole; the third has no white mark
        // and adds nothing.
        f.add(0, entry("Ann Smith <ann@example.org>", false, false, true));
        f.add(0, entry("bob@example.org", false, false, true));
        f.add(0, entry("Cy <cy@example.org>", false, false, false));
        f.run();
        QCOMPARE(f.whiteList.entries(), QList<QByteArray>({"ann@example.org", "bob@example.org"}));
    }

    void snapshotEveryElevenPasses()
    {
        Fixture f({"a"});
        store::TAccount account = f.accounts.at(0);
        // This is a copy of the account, so the change counts only once update() has stored it.
        account.BackUpEvery = 10;
        f.accounts.update(0, account);
        // Every pass needs a message of its own, since the one before it emptied the mailbox and
        // empty mailboxes are passed over.
        for (int pass = 1; pass <= 10; ++pass) {
            f.add(0, entry("x@a", false, false, false));
            f.run();
        }
        // After ten passes the count has reached BackUpEvery without going over it, so no snapshot
        // has reset it yet. The eleventh pass makes one and sets the count back to 0.
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(10));
        const QByteArray dateBefore = f.accounts.at(0).BackUpDate;
        f.add(0, entry("x@a", false, false, false));
        f.run();
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(0));
        QVERIFY(f.accounts.at(0).BackUpDate != dateBefore);
        QVERIFY(f.accounts.at(0).BackUpDate.size() <= store::TAccount::kBackUpDateWidth);
        const QString restored = f.dir.file(QStringLiteral("restored.sdb"));
        // The journal's key is written with a backslash, whatever separator the file system uses.
        QVERIFY(core::RestoreCopy("db\\a.sdb", restored));
        QFile base(store::AccountList::baseFile("a"));
        QFile copy(restored);
        QVERIFY(base.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // The copy equals the base as the eleventh pass left it, so the snapshot is taken after
        // that pass has updated the base.
        QCOMPARE(copy.readAll(), base.readAll());
    }

    void failedSnapshotKeepsCountAndDate()
    {
        // The journal's keys hold 64 bytes: db\<name>.sdb of this name cannot be stored.
        const QByteArray name(61, 'n');
        Fixture f({name});
        store::TAccount account = f.accounts.at(0);
        account.BackUpEvery = 10;
        // The pass raises this to 11, above the limit of 10, so a snapshot is due at once. Its key
        // would be 3 + 61 + 4 = 68 bytes long and does not fit.
        account.AnalisCount = 10;
        account.BackUpDate = "01.02.2026 10:11:12";
        f.accounts.update(0, account);
        f.add(0, entry("x@a", false, false, false));
        f.run();
        QVERIFY(QFile::exists(store::AccountList::baseFile(name)));
        // The count is not reset, so it stays above 10 and the snapshot remains due; the old date
        // still names the last one that worked.
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(11));
        QCOMPARE(f.accounts.at(0).BackUpDate, QByteArray("01.02.2026 10:11:12"));
    }

    void unreadableBaseIsNotReplaced()
    {
        Fixture f({"a"});
        // Present before the pass and not a valid base. Learning has to stop there instead of
        // starting a new base over it.
        f.dir.write(QStringLiteral("db/a.sdb"), "damaged base");
        f.add(0, entry("x@a", false, false, false));
        f.run();
        QCOMPARE(f.dir.read(QStringLiteral("db/a.sdb")), QByteArray("damaged base"));
        // The pass, the mailbox and one error.
        QCOMPARE(f.recorder.events.size(), 3);
        QVERIFY(f.recorder.events.last().startsWith(core::msg(u"msg_AttentionHeader")));
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(0));
        // The failure stops only the learning: the message is still finished and leaves the list.
        QVERIFY(!f.mailboxes.anyHasEntries());
    }

    // A deletion that cannot log in deletes nothing: the marked entries
    // stay for a later pass, which deletes them without learning or
    // archiving them a second time.
    void failedDeletionLoginKeepsTheMarkedEntries()
    {
        Fixture f({"a"});
        // With both kinds archived, all three messages go into the archive in the first pass, so a
        // second archiving would show as more than 3 entries.
        f.setOptions([](core::SettingsValues &v) {
            v.chArchive = true;
            v.chArchiveSpam = true;
            v.chArchiveNoSpam = true;
        });
        f.add(0, entry("x@a", false, false, false));
        f.add(0, entry("y@a", true, true, false));
        f.add(0, entry("z@a", true, true, false));
        f.recorder.loginFails = true;
        ProcessingSummary summary = f.run();
        QCOMPARE(summary.deleted, 0);
        QCOMPARE(summary.notDeleted, 2);
        QVERIFY(f.recorder.events.last().startsWith(core::msg(u"msg_AttentionHeader")));
        QVERIFY(f.recorder.events.last().contains(QStringLiteral("login refused")));
        const TMailBox &box = f.mailboxes.at(0);
        // The unmarked entry was finished with and is gone; the two marked ones keep their order.
        QCOMPARE(box.Entries.size(), 2);
        QCOMPARE(box.Entries.at(0).value(classify::kFrom), QByteArray("y@a"));
        QCOMPARE(box.Entries.at(1).value(classify::kFrom), QByteArray("z@a"));
        // This flag tells the next pass that learning and archiving are done and only the deletion
        // is still to do.
        QVERIFY(box.Origins.at(0).onlyDeletionLeft && box.Origins.at(1).onlyDeletionLeft);
        QCOMPARE(archive::ReadArchiveIndex(archive::liveArchiveBase()).entries.size(), qsizetype(3));
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(1));

        f.recorder.loginFails = false;
        // The second pass deletes the two entries, while the archive stays at 3 and the count at
        // 1.
        summary = f.run();
        QCOMPARE(summary.notDeleted, 0);
        QVERIFY(!f.mailboxes.anyHasEntries());
        QCOMPARE(f.recorder.deletions, QList<QByteArray>({"a", "a"}));
        QCOMPARE(archive::ReadArchiveIndex(archive::liveArchiveBase()).entries.size(), qsizetype(3));
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(1));
    }

    // The archive cannot be written (a full disk): what should have gone
    // into it stays in the list, unlearned, and none of it is deleted on the
    // server; the next pass that can write the archive does it all.
    void unwritableArchiveKeepsItsMessages()
    {
        Fixture f({"a"});
        f.setOptions([](core::SettingsValues &v) {
            v.chArchive = true;
            v.chArchiveSpam = true;
            v.chArchiveNoSpam = false;
        });
        // Not spam, so with these options it needs no archiving and can be learned and deleted
        // although the archive fails.
        f.add(0, entry("x@a", false, true, false));
        f.add(0, entry("y@a", true, true, false));
        f.add(0, entry("z@a", true, false, false));
        // A folder with the name of the archive's data file keeps that file from being opened for
        // writing.
        QVERIFY(QDir().mkpath(archive::dataPath(archive::liveArchiveBase())));
        ProcessingSummary summary = f.run();
        // y@a is marked too but must not be handed over for deletion, because its only copy would
        // be lost.
        QCOMPARE(f.recorder.marked, QList<QList<QByteArray>>({{"x@a"}}));
        QCOMPARE(summary.deleted, 1);
        QVERIFY(f.recorder.events.last().contains(QStringLiteral("2 messages could not be archived")));
        const TMailBox &box = f.mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 2);
        QCOMPARE(box.Entries.at(0).value(classify::kFrom), QByteArray("y@a"));
        QCOMPARE(box.Entries.at(1).value(classify::kFrom), QByteArray("z@a"));
        // Unlike after a failed login, nothing has been done for these two, so the flag must stay
        // clear or the next pass would skip their archiving and learning.
        QVERIFY(!box.Origins.at(0).onlyDeletionLeft && !box.Origins.at(1).onlyDeletionLeft);
        // The delete mark has to survive the failed pass, as the next one relies on it to delete
        // y@a.
        QCOMPARE(box.Entries.at(0).value(classify::kDeleteMark), QByteArray("1"));
        // Only x@a was learned (the base exists), and counted once.
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(1));

        // With the folder gone the data file can be created, and the same entries are processed in
        // full.
        QVERIFY(QDir(archive::dataPath(archive::liveArchiveBase())).removeRecursively());
        summary = f.run();
        // z@a is archived and leaves the list as well, but it never had a delete mark.
        QCOMPARE(f.recorder.marked.last(), QList<QByteArray>({"y@a"}));
        QVERIFY(!f.mailboxes.anyHasEntries());
        QCOMPARE(archive::ReadArchiveIndex(archive::liveArchiveBase()).entries.size(), qsizetype(2));
        QCOMPARE(f.accounts.at(0).AnalisCount, quint16(2));
    }

    // Nothing marked for deletion: a failed login loses nothing.
    void failedDeletionLoginWithNothingMarked()
    {
        Fixture f({"a"});
        f.add(0, entry("x@a", true, false, false));
        f.recorder.loginFails = true;
        f.run();
        QVERIFY(!f.mailboxes.anyHasEntries());
        // The pass and the mailbox only: with no marked entry left behind, the refused login is
        // not shown as an error.
        QCOMPARE(f.recorder.events.size(), 2);
    }

    void proxyHeldMailboxKeepsItsEntries()
    {
        Fixture f({"a"});
        f.add(0, entry("x@a", true, true, false));
        // A mailbox held by the proxy keeps even its marked entry. The pass clears ProxyFlag and
        // sets ProxyDone instead of emptying the list.
        f.mailboxes.at(0).ProxyFlag = true;
        f.run();
        QCOMPARE(f.mailboxes.at(0).Entries.size(), 1);
        QVERIFY(f.mailboxes.at(0).ProxyDone);
        QVERIFY(!f.mailboxes.at(0).ProxyFlag);
    }
};

QTEST_GUILESS_MAIN(tst_ProcessingPass)
#include "tst_ProcessingPass.moc"
