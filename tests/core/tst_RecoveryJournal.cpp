/*
 * Exercises the journal that keeps spare copies of data files in log.rdb: StoreCopy saves a file's
 * current content under its key, and RestoreCopy writes the saved content back out. Each test
 * constructs a TempDataDir first, because the journal functions resolve their paths inside it.
 * Results are checked both by parsing the journal again and by comparing raw bytes on disk. Two
 * tests also send errors to a log through a process-wide pointer, which they clear before the log
 * object is destroyed.
 */
#include "core/CheckTrailer.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace qv::core;

namespace {

// The fixed seed gives the same bytes in every run, and their randomness keeps compression from
// shrinking the payload below a file size limit.
QByteArray incompressible(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (char &c : bytes)
        c = char(rng.generate() & 0xFF);
    return bytes;
}

// Parses the file afresh on each call, so the checks see what reached the disk and not some state
// held in memory.
RecordContainer journalOnDisk()
{
    RecordContainer c;
    c.load(journalPath());
    return c;
}

} // namespace

class tst_RecoveryJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storeTwiceKeepsOneNewerRecord()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("accounts.dat"), "first");
        QVERIFY(StoreCopy("accounts.dat"));
        dir.write(QStringLiteral("rules.dat"), "rules");
        QVERIFY(StoreCopy("rules.dat"));
        // The new content has 14 bytes against 5, so a stale length or leftover tail would show.
        // The record keeps index 0 although rules.dat was stored in between.
        dir.write(QStringLiteral("accounts.dat"), "second, longer");
        QVERIFY(StoreCopy("accounts.dat"));
        const RecordContainer c = journalOnDisk();
        QCOMPARE(c.records().size(), 2);
        QCOMPARE(c.records()[0].key, QByteArray("accounts.dat"));
        QCOMPARE(*c.unpack(0), QByteArray("second, longer"));
        QCOMPARE(*c.unpack(1), QByteArray("rules"));
    }

    void restoreCopy()
    {
        qv::test::TempDataDir dir;
        QVERIFY(!RestoreCopy("accounts.dat", dir.file(QStringLiteral("accounts.dat")))); // no journal
        dir.write(QStringLiteral("accounts.dat"), "accounts content");
        QVERIFY(StoreCopy("accounts.dat"));
        dir.write(QStringLiteral("accounts.dat"), "damaged");
        QVERIFY(RestoreCopy("accounts.dat", dir.file(QStringLiteral("accounts.dat"))));
        QCOMPARE(dir.read(QStringLiteral("accounts.dat")), QByteArray("accounts content"));
        // Keys are matched by case, so Accounts.dat is not found although accounts.dat is stored.
        // A failed restore must not create its target file.
        QVERIFY(!RestoreCopy("Accounts.dat", dir.file(QStringLiteral("other.dat"))));
        QVERIFY(!dir.exists(QStringLiteral("other.dat")));
        QVERIFY(!RestoreCopy("rules.dat", dir.file(QStringLiteral("rules.dat"))));
        QVERIFY(!dir.exists(QStringLiteral("rules.dat")));
    }

    void keysWithFoldersAndCyrillicNames()
    {
        qv::test::TempDataDir dir;
        // The key holds Windows-1251 bytes and a backslash, while the file has a Unicode name and
        // a forward slash, so StoreCopy has to convert before it opens the file. The journal keeps
        // the key bytes unchanged.
        const QByteArray key("db\\\xCF\xEE\xF7\xF2\xE0.sdb"); // db\Почта.sdb
        dir.write(QStringLiteral("db/Почта.sdb"), "base");
        QVERIFY(StoreCopy(key));
        QCOMPARE(journalOnDisk().records()[0].key, key);
        // With the folder gone, the restore succeeds only if db is created again.
        QDir(dir.file(QStringLiteral("db"))).removeRecursively();
        QVERIFY(RestoreCopy(key, dir.file(QStringLiteral("db/Почта.sdb"))));
        QCOMPARE(dir.read(QStringLiteral("db/Почта.sdb")), QByteArray("base"));
    }

    // A source file that does not exist counts as success: no journal is created, and an existing
    // one stays the same byte for byte.
    void missingSourceChangesNothing()
    {
        qv::test::TempDataDir dir;
        QVERIFY(StoreCopy("rules.dat"));
        QVERIFY(!dir.exists(QStringLiteral("log.rdb")));
        dir.write(QStringLiteral("accounts.dat"), "a");
        QVERIFY(StoreCopy("accounts.dat"));
        const QByteArray before = dir.read(QStringLiteral("log.rdb"));
        QVERIFY(StoreCopy("rules.dat"));
        QCOMPARE(dir.read(QStringLiteral("log.rdb")), before);
    }

    void moreThan51Keys()
    {
        qv::test::TempDataDir dir;
        for (int i = 0; i < 53; ++i) {
            const QByteArray key = "db\\box" + QByteArray::number(i) + ".sdb";
            dir.write(QStringLiteral("db/box%1.sdb").arg(i), "base " + QByteArray::number(i));
            QVERIFY(StoreCopy(key));
        }
        QCOMPARE(journalOnDisk().records().size(), 53);
        QVERIFY(RestoreCopy("db\\box52.sdb", dir.file(QStringLiteral("x"))));
        QCOMPARE(dir.read(QStringLiteral("x")), QByteArray("base 52"));
    }

    // The journal is never without a good copy on disk: a write that fails
    // (here: the file size limit of the process) leaves the old one as it was.
    void failedWriteKeepsTheOldJournal()
    {
        qv::test::TempDataDir dir;
        TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
        dir.write(QStringLiteral("accounts.dat"), "accounts");
        QVERIFY(StoreCopy("accounts.dat"));
        const QByteArray before = dir.read(QStringLiteral("log.rdb"));
        dir.write(QStringLiteral("settings.dat"), incompressible(100000));

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that StoreCopy can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered, so it can be raised again without privileges. The 1000
        // spare bytes are far too few for the 100000 random ones.
        small.rlim_cur = rlim_t(before.size() + 1000);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        TLogSession::setProcessLog(&log);
        const bool stored = StoreCopy("settings.dat");
        TLogSession::setProcessLog(nullptr);
        // Limit and handler go back before the results are checked, because a failing QVERIFY
        // leaves the method at once and later tests would inherit them.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!stored);
        QCOMPARE(dir.read(QStringLiteral("log.rdb")), before);
        // The pattern also matches leftovers named after the journal, so a temporary file left by
        // the failed write would fail here.
        QCOMPARE(QDir(dir.path() + QStringLiteral("/data")).entryList({QStringLiteral("log.rdb*")}, QDir::Files),
                 QStringList{QStringLiteral("log.rdb")});
        QVERIFY(dir.read(QStringLiteral("log.txt")).contains("error: store copy of settings.dat"));
        // And the next store works again.
        QVERIFY(StoreCopy("settings.dat"));
        QCOMPARE(journalOnDisk().records().size(), 2);
    }

    void unreadableJournalIsLeftAlone()
    {
        qv::test::TempDataDir dir;
        // A folder in the journal's place exists but cannot be read as a file. StoreCopy must fail
        // and not treat it as a missing journal.
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("log.rdb"))));
        dir.write(QStringLiteral("accounts.dat"), "a");
        QVERIFY(!StoreCopy("accounts.dat"));
        QVERIFY(QFileInfo(dir.file(QStringLiteral("log.rdb"))).isDir());
    }

    // A partly readable journal is still used: the intact record stays first, the new one follows,
    // and the damaged bytes are kept in log.rdb.bad. StoreCopy returns true, so the damage is
    // reported only in the log.
    void damagedJournalKeepsWhatCouldBeRead()
    {
        qv::test::TempDataDir dir;
        QFile fixture(QStringLiteral(QUORVEX_TEST_DATA "/journal_fixture.rdb"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray damaged = fixture.readAll().chopped(10); // second record cut
        dir.write(QStringLiteral("log.rdb"), damaged);
        TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
        TLogSession::setProcessLog(&log);
        dir.write(QStringLiteral("rules.dat"), "rules");
        const bool stored = StoreCopy("rules.dat");
        TLogSession::setProcessLog(nullptr);
        QVERIFY(stored);
        const RecordContainer c = journalOnDisk();
        QCOMPARE(c.records().size(), 2);
        QCOMPARE(c.records()[0].key, QByteArray("accounts.dat"));
        QCOMPARE(c.records()[1].key, QByteArray("rules.dat"));
        QCOMPARE(dir.read(QStringLiteral("log.rdb.bad")), damaged);
        QVERIFY(dir.read(QStringLiteral("log.txt")).contains("error: recovery journal damaged"));
        QVERIFY(RestoreCopy("accounts.dat", dir.file(QStringLiteral("accounts.dat"))));
    }

    // The data-file protocol on an odd-length settings payload: stamped, it
    // never verifies, and every read takes the journal's copy, which is the
    // same stamped content.
    void oddLengthFileIsAlwaysTakenFromTheJournal()
    {
        qv::test::TempDataDir dir;
        const QByteArray content("odd-length settings"); // 19 bytes
        dir.write(QStringLiteral("settings.dat"), content);
        // Stamping comes before storing, so the journal holds the stamped bytes: 19 of content
        // plus 2 behind them make 21, still an odd length.
        QVERIFY(StampFile(QStringLiteral("settings.dat")));
        QVERIFY(StoreCopy("settings.dat"));
        const QByteArray stamped = dir.read(QStringLiteral("settings.dat"));
        QCOMPARE(stamped.size(), 21);
        QVERIFY(stamped.startsWith(content));
        QVERIFY(!VerifyFile(QStringLiteral("settings.dat")));
        QVERIFY(RestoreCopy("settings.dat", dir.file(QStringLiteral("settings.dat"))));
        QCOMPARE(dir.read(QStringLiteral("settings.dat")), stamped);
    }
};

QTEST_GUILESS_MAIN(tst_RecoveryJournal)
#include "tst_RecoveryJournal.moc"
