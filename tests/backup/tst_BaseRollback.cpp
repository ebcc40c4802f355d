/*
 * Checks how the learned bases of mailboxes are listed, rolled back and copied into the recovery
 * journal. Journal records are written directly under keys of the form db\<mailbox>.sdb, and the
 * functions under test match them with accounts or copy them back to files in db. Rollbacks are
 * judged by their outcome and message and by the bytes of the base file afterwards. The learning
 * test goes the other way: it counts passes on an account and looks in the journal to see whether
 * a copy was taken.
 */
#include "backup/BaseRollback.h"
#include "classify/AnalyzerBase.h"
#include "classify/StatisticalBase.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "store/AccountList.h"
#include "support/TempDataDir.h"

#include <QtTest>

using namespace qv;
using namespace qv::backup;
using namespace Qt::StringLiterals;

namespace {

// Saves a fresh journal holding just these records. Their order matters, because the listing tests
// expect rows in the order given here. The contents may be arbitrary bytes where a test does not
// restore them.
void writeJournal(const QList<QPair<QByteArray, QByteArray>> &records)
{
    core::RecordContainer journal;
    for (const auto &r : records)
        QVERIFY(journal.put(r.first, r.second));
    QVERIFY(journal.save(core::journalPath()));
}

// A small but real analyzer base; `word` tells one from another.
QByteArray wordLists(const QByteArray &word)
{
    classify::AnalyzerBase base;
    // Two calls with the same word must serialize to the same bytes, since the tests compare a
    // file on disk with the result of another call.
    base.SpamWords = {word};
    base.GoodWords = {"hello"};
    return classify::serializeAnalyzerBase(base);
}

// The snapshot counter and date are left at their defaults, which the listings show as a dash.
// Tests that need values set them afterwards.
store::TAccount account(const QByteArray &name)
{
    store::TAccount a;
    a.Name = name;
    a.Server = "pop.example.org";
    a.UserName = "user";
    return a;
}

} // namespace

class tst_BaseRollback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listsBaseCopiesWithAccounts();
    void unreadableJournalGivesEmptyList();
    void everyAccountListedWithOrWithoutCopy();
    void restoreCopy();
    void refusedWhileUnprocessed_data();
    void refusedWhileUnprocessed();
    void restoreDefault();
    void noSelection();
    void unsafeKeyRefused();
    void setEveryForAll();
    void learningPassCountsAndSnapshots_data();
    void learningPassCountsAndSnapshots();
};

void tst_BaseRollback::listsBaseCopiesWithAccounts()
{
    test::TempDataDir dir;
    store::AccountList accounts;
    QCOMPARE(accounts.add(account("box")), store::AccountList::Result::Ok);
    // Works on a copy, so the new values reach the list through update() and not before.
    store::TAccount a = accounts.at(0);
    a.AnalisCount = 7;
    a.BackUpDate = "01.02.2026 10:11:12";
    QCOMPARE(accounts.update(0, a), store::AccountList::Result::Ok);
    writeJournal({{"accounts.dat", "x"}, {"db\\gone.sdb", "g"}, {"db\\box.sdb", "b"}, {"db\\Box2.sdb", "c"}});
    const QList<BaseSnapshot> list = ListBaseSnapshots(accounts);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].mailbox, QByteArray("gone"));
    QVERIFY(!list[0].hasAccount);
    QCOMPARE(list[0].backUpDate, QByteArray("-"));
    QCOMPARE(list[0].analisCount, QByteArray("-"));
    // The key keeps its backslash form from the journal, and it is this form that the restore
    // functions take.
    QCOMPARE(list[1].key, QByteArray("db\\box.sdb"));
    QVERIFY(list[1].hasAccount);
    QCOMPARE(list[1].backUpDate, QByteArray("01.02.2026 10:11:12"));
    QCOMPARE(list[1].analisCount, QByteArray("7"));
    QCOMPARE(list[2].mailbox, QByteArray("Box2"));
    QVERIFY(!list[2].hasAccount);
}

// A journal that cannot be parsed gives an empty list, the same as having no copies, so the caller
// needs no separate error path.
void tst_BaseRollback::unreadableJournalGivesEmptyList()
{
    test::TempDataDir dir;
    store::AccountList accounts;
    dir.write(QStringLiteral("log.rdb"), "garbage");
    QVERIFY(ListBaseSnapshots(accounts).isEmpty());
}

// Starts from the accounts instead of the journal, so fresh gets a row although no copy of it
// exists. Journal order plays no part for mailboxes with an account: gone is recorded first but
// comes last.
void tst_BaseRollback::everyAccountListedWithOrWithoutCopy()
{
    test::TempDataDir dir;
    store::AccountList accounts;
    QCOMPARE(accounts.add(account("fresh")), store::AccountList::Result::Ok);
    QCOMPARE(accounts.add(account("box")), store::AccountList::Result::Ok);
    store::TAccount a = accounts.at(1);
    a.AnalisCount = 7;
    a.BackUpDate = "01.02.2026 10:11:12";
    QCOMPARE(accounts.update(1, a), store::AccountList::Result::Ok);
    writeJournal({{"db\\gone.sdb", "g"}, {"db\\box.sdb", "b"}});
    QStringList rows;
    for (const BaseSnapshot &row : ListMailboxBases(accounts)) {
        // Flattens a row into one line of text, so that a single comparison covers fields and
        // order, and a failure prints the whole row.
        rows << QString::fromLatin1(row.key + ' ' + row.mailbox + ' ' + row.backUpDate + ' ' + row.analisCount)
                    + (row.hasAccount ? u" account"_s : QString()) + (row.hasCopy ? u" copy"_s : QString());
    }
    // Accounts in their order, with a copy or not, then the copies of
    // mailboxes without an account.
    QCOMPARE(rows, (QStringList{u"db\\fresh.sdb fresh - - account"_s,
                                u"db\\box.sdb box 01.02.2026 10:11:12 7 account copy"_s,
                                u"db\\gone.sdb gone - - copy"_s}));
}

// The key alone is enough for a rollback: no account named gone exists here. The false says that
// no messages are waiting to be processed.
void tst_BaseRollback::restoreCopy()
{
    test::TempDataDir dir;
    writeJournal({{"db\\gone.sdb", wordLists("stored")}});
    dir.write(QStringLiteral("db/gone.sdb"), wordLists("current"));
    const RollbackOutcome r = RestoreBaseSnapshot("db\\gone.sdb", false);
    QVERIFY(r.ok);
    QCOMPARE(r.message, QString::fromUtf8(kMsgRollbackDone));
    QCOMPARE(dir.read(QStringLiteral("db/gone.sdb")), wordLists("stored"));
}

void tst_BaseRollback::refusedWhileUnprocessed_data()
{
    QTest::addColumn<bool>("toDefault");
    QTest::addColumn<QString>("message");
    QTest::newRow("copy") << false << QString::fromUtf8(kMsgRollbackBusy);
    QTest::newRow("default") << true << QString::fromUtf8(kMsgDefaultBusy);
}

// Both kinds of rollback are refused while messages are unprocessed. The stored copy and the
// default base exist, and the message is compared too, so a refusal for some other reason would
// not pass. changed must stay false and the base untouched.
void tst_BaseRollback::refusedWhileUnprocessed()
{
    QFETCH(bool, toDefault);
    QFETCH(QString, message);
    test::TempDataDir dir;
    writeJournal({{"db\\box.sdb", "stored"}});
    dir.write(QStringLiteral("default.sdb"), "default");
    dir.write(QStringLiteral("db/box.sdb"), "current");
    const RollbackOutcome r = toDefault ? RestoreDefaultBase("db\\box.sdb", true)
                                        : RestoreBaseSnapshot("db\\box.sdb", true);
    QVERIFY(!r.ok);
    QVERIFY(!r.changed);
    QCOMPARE(r.message, message);
    QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), QByteArray("current"));
}

// The first half copies default.sdb over the mailbox's base. The second removes the default and
// expects a failure that leaves the current base whole.
void tst_BaseRollback::restoreDefault()
{
    test::TempDataDir dir;
    dir.write(QStringLiteral("default.sdb"), wordLists("default"));
    dir.write(QStringLiteral("db/box.sdb"), wordLists("current"));
    const RollbackOutcome r = RestoreDefaultBase("db\\box.sdb", false);
    QVERIFY(r.ok);
    QCOMPARE(r.message, QString::fromUtf8(kMsgDefaultDone));
    QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), wordLists("default"));

    QFile::remove(dir.file(QStringLiteral("default.sdb")));
    // The first half left the default content in this file. It is set back to something different
    // so that an unwanted change would be seen.
    dir.write(QStringLiteral("db/box.sdb"), wordLists("current"));
    QVERIFY(!RestoreDefaultBase("db\\box.sdb", false).ok);
    QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), wordLists("current"));
}

// An empty key means that nothing is selected. Both calls fail, but differently: the rollback to a
// copy gives no message, while the rollback to the default gives one to show.
void tst_BaseRollback::noSelection()
{
    test::TempDataDir dir;
    const RollbackOutcome copy = RestoreBaseSnapshot({}, false);
    QVERIFY(!copy.ok);
    QVERIFY(copy.message.isEmpty());
    const RollbackOutcome def = RestoreDefaultBase({}, false);
    QVERIFY(!def.ok);
    QCOMPARE(def.message, QString::fromUtf8(kMsgDefaultNoSelection));
}

// The key climbs two folders up from db, out of the data directory. The journal does hold this
// record and default.sdb exists, so a missing source cannot be the cause of the refusal.
void tst_BaseRollback::unsafeKeyRefused()
{
    test::TempDataDir dir;
    writeJournal({{"db\\..\\..\\evil.sdb", "evil"}});
    dir.write(QStringLiteral("default.sdb"), "default");
    QVERIFY(!RestoreBaseSnapshot("db\\..\\..\\evil.sdb", false).ok);
    QVERIFY(!RestoreDefaultBase("db\\..\\..\\evil.sdb", false).ok);
    // This is where the key would lead from db; the next check looks one folder higher still.
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("evil.sdb"))));
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("../evil.sdb"))));
}

void tst_BaseRollback::setEveryForAll()
{
    test::TempDataDir dir;
    {
        // The inner scope ends this list before another one is loaded, so the values checked below
        // have to come from disk.
        store::AccountList accounts;
        QCOMPARE(accounts.add(account("one")), store::AccountList::Result::Ok);
        QCOMPARE(accounts.add(account("two")), store::AccountList::Result::Ok);
        QString error;
        QVERIFY2(SetBackUpEveryAll(accounts, 3, &error), qPrintable(error));
    }
    // A new object that knows nothing of the change: a value of 3 in both accounts proves that
    // SetBackUpEveryAll saved them.
    store::AccountList reloaded;
    QVERIFY(reloaded.load());
    QCOMPARE(reloaded.count(), 2);
    QCOMPARE(reloaded.at(0).BackUpEvery, quint16(3));
    QCOMPARE(reloaded.at(1).BackUpEvery, quint16(3));
}

// The limit is 10 in all rows. A pass first raises the count and then compares it: 9 becomes 10,
// which is not above the limit, while 10 becomes 11 and makes a snapshot due. Success resets the
// count to 0 and sets the date. Failure keeps both the raised count and the old date, so the next
// pass tries again, as the step from 11 to 12 shows.
void tst_BaseRollback::learningPassCountsAndSnapshots_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("countBefore");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("countAfter");
    QTest::addColumn<QByteArray>("dateAfter");
    const QByteArray now("03.04.2026 05:06:07");
    const QByteArray before("01.02.2026 10:11:12");
    // The journal key db\<name>.sdb holds at most 64 bytes.
    const QByteArray longName(61, 'n');
    // stored is true here although no snapshot is due: the return value reports that nothing
    // failed, not that a copy was made.
    QTest::newRow("counted") << QByteArray("box") << 4 << true << 5 << before;
    QTest::newRow("count reaches the limit") << QByteArray("box") << 9 << true << 10 << before;
    QTest::newRow("snapshot taken") << QByteArray("box") << 10 << true << 0 << now;
    QTest::newRow("snapshot fails") << longName << 10 << false << 11 << before;
    QTest::newRow("failing again") << longName << 11 << false << 12 << before;
}

void tst_BaseRollback::learningPassCountsAndSnapshots()
{
    QFETCH(QByteArray, name);
    QFETCH(int, countBefore);
    QFETCH(bool, stored);
    QFETCH(int, countAfter);
    QFETCH(QByteArray, dateAfter);
    test::TempDataDir dir;
    dir.write(QString::fromLatin1("db/" + name + ".sdb"), wordLists("learned"));
    dir.write(QString::fromLatin1("db/" + name + ".swc"), classify::serializeStatisticalBase({}));
    store::TAccount a = account(name);
    a.BackUpEvery = 10;
    a.AnalisCount = quint16(countBefore);
    a.BackUpDate = "01.02.2026 10:11:12";
    // The time is passed in, so the date is predictable. It is stored day first, as 03.04.2026
    // 05:06:07.
    const QDateTime now(QDate(2026, 4, 3), QTime(5, 6, 7));

    QCOMPARE(CountLearningPass(a, now), stored);
    QCOMPARE(a.AnalisCount, quint16(countAfter));
    QCOMPARE(a.BackUpDate, dateAfter);
    const QString copy = dir.file(QStringLiteral("copy.sdb"));
    // The same rule as in the code under test, with the 10 set as BackUpEvery above. It separates
    // the rows that merely count from those that should leave a copy.
    const bool snapshotDue = countBefore + 1 > 10;
    // The journal starts out empty in this directory, so RestoreCopy can succeed only if this very
    // pass stored a copy. Rows that just count, and rows whose snapshot fails, must find none.
    QCOMPARE(core::RestoreCopy("db\\" + name + ".sdb", copy), snapshotDue && stored);
    if (snapshotDue && stored)
        QCOMPARE(dir.read(QStringLiteral("copy.sdb")), wordLists("learned"));
}

QTEST_GUILESS_MAIN(tst_BaseRollback)
#include "tst_BaseRollback.moc"
