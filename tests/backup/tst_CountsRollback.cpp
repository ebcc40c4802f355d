/*
 * Runs the backup calls against real serialized files in a temporary data directory and compares
 * the files afterwards, mostly byte for byte. The snapshots live in the recovery journal: some
 * tests fill it through backup::CountLearningPass, others write it by hand to get states such as a
 * damaged or absent copy. RestoreBaseSnapshot and RestoreDefaultBase take no directory, so the
 * TempDataDir has to exist before them. The live files get other contents than the copies, which
 * shows what a restore wrote and what it left alone.
 */
#include "backup/BaseRollback.h"
#include "classify/AnalyzerBase.h"
#include "classify/SpamAnalyzer.h"
#include "classify/StatisticalAnalyzer.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "store/TAccount.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QTest>

using namespace qv;

namespace {

// Paths relative to the data directory, for reading and writing the live files. The two keys below
// name the same files in the journal, spelled with a backslash, so a renamed file has to be
// changed in both spellings.
const QString kBase = QStringLiteral("db/box.sdb");
const QString kCounts = QStringLiteral("db/box.swc");
constexpr char kBaseKey[] = "db\\box.sdb";
constexpr char kCountsKey[] = "db\\box.swc";

// Subject and sender are the same for each sample, so two samples differ just in body and spam
// flag.
classify::LearnSample sample(const QByteArray &body, bool spam)
{
    return {"subject line", body, spam, "a@example.org"};
}

// Small but real files of both kinds; `word` tells one version from another.
QByteArray wordLists(const QByteArray &word)
{
    classify::AnalyzerBase base;
    base.SpamWords = {word};
    base.GoodWords = {"meeting"};
    return classify::serializeAnalyzerBase(base);
}

// The argument sets both the spam total and the first count of "pills": wordCounts(7) holds 7 and
// 7, so two versions differ in content and not just in a header.
QByteArray wordCounts(quint32 spamMessages)
{
    classify::StatisticalBase base;
    base.spamMessages = spamMessages;
    base.hamMessages = 1;
    base.tokens.insert("pills", {spamMessages, 0});
    return classify::serializeStatisticalBase(base);
}

// A failing QVERIFY returns from this helper, not from the test that called it: the test is marked
// as failed but runs on.
void writeJournal(const QList<QPair<QByteArray, QByteArray>> &records)
{
    core::RecordContainer journal;
    for (const auto &r : records)
        QVERIFY(journal.put(r.first, r.second));
    QVERIFY(journal.save(core::journalPath()));
}

// The journal's copy of `key`, empty when there is none.
QByteArray journalCopy(const test::TempDataDir &dir, QByteArrayView key)
{
    const QString out = dir.file(QStringLiteral("journal-copy"));
    // Callers ask for one key after the other through the same output file. Without the removal, a
    // failed second copy could leave the first key's bytes to be read as its own.
    QFile::remove(out);
    if (!core::RestoreCopy(key, out))
        return {};
    return dir.read(QStringLiteral("journal-copy"));
}

// With BackUpEvery at 0 a single CountLearningPass is enough to take a snapshot, so the tests need
// no run of passes before it.
store::TAccount snapshotEveryPass()
{
    store::TAccount account;
    account.Name = "box";
    account.BackUpEvery = 0;
    account.BackUpDate = "01.02.2026 10:11:12";
    return account;
}

} // namespace

// A mailbox's analyzer state is two files, the word lists (db\<name>.sdb) and
// the statistical word counts (db\<name>.swc): their snapshots are taken,
// restored and reset as one pair, and only files that read are taken or
// written back.
class tst_CountsRollback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Learns, takes the snapshot, learns again and rolls back. The bytes read right after the
    // snapshot are what both files must hold at the end.
    void rollbackRestoresCountsWithBase()
    {
        test::TempDataDir dir;
        const QString basePath = dir.file(kBase);
        // This path comes from the program's own naming, while the checks below read kCounts. The
        // two must lead to the same file.
        const QString countsPath = classify::statisticalBaseFile("box");
        QDir().mkpath(dir.file(QStringLiteral("db")));
        const QList<classify::LearnSample> first = {sample("cheap pills online", true),
                                                    sample("team meeting tomorrow", false)};
        // The learning calls return an error text, so an empty string is the expected result.
        QCOMPARE(classify::LearnMailbox(basePath, first, 300), QString());
        QCOMPARE(classify::LearnStatisticalMailbox(countsPath, first, 300), QString());
        store::TAccount account = snapshotEveryPass();
        QVERIFY(backup::CountLearningPass(account));
        const QByteArray snapshotBase = dir.read(kBase);
        const QByteArray snapshotCounts = dir.read(kCounts);

        const QList<classify::LearnSample> second = {sample("casino bonus winner", true)};
        QCOMPARE(classify::LearnMailbox(basePath, second, 300), QString());
        QCOMPARE(classify::LearnStatisticalMailbox(countsPath, second, 300), QString());
        // Guards the comparison at the end: had the second learning left the counts as they were,
        // a rollback that did nothing to them would pass too.
        QVERIFY(dir.read(kCounts) != snapshotCounts);

        const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot(kBaseKey, false);
        QVERIFY(outcome.ok);
        QCOMPARE(dir.read(kBase), snapshotBase);
        QCOMPARE(dir.read(kCounts), snapshotCounts);
    }

    // Each half of the pair is spoiled once by garbage and once by removal, while the other half
    // stays readable.
    void unreadableFileKeepsTheLastGoodSnapshot_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("missing");
        QTest::newRow("damaged counts") << kCounts << false;
        QTest::newRow("damaged word lists") << kBase << false;
        QTest::newRow("counts missing") << kCounts << true;
        QTest::newRow("word lists missing") << kBase << true;
    }

    void unreadableFileKeepsTheLastGoodSnapshot()
    {
        QFETCH(QString, file);
        QFETCH(bool, missing);
        test::TempDataDir dir;
        dir.write(kBase, wordLists("first"));
        dir.write(kCounts, wordCounts(1));
        store::TAccount account = snapshotEveryPass();
        // The pass times are given explicitly and lie a day apart, so a date wrongly taken from
        // the failed pass would differ from the first one.
        const QDateTime firstPass(QDate(2026, 4, 3), QTime(5, 6, 7));
        QVERIFY(backup::CountLearningPass(account, firstPass));
        const QByteArray snapshotDate = account.BackUpDate;

        // Both halves move to a second version before one is spoiled. The readable half then
        // differs from its stored copy, and a snapshot of that half alone would show up in the
        // journal checks.
        dir.write(kBase, wordLists("second"));
        dir.write(kCounts, wordCounts(2));
        if (missing)
            QVERIFY(QFile::remove(dir.file(file)));
        else
            dir.write(file, "QVSWC1 garbage left by a crash");
        QVERIFY(!backup::CountLearningPass(account, firstPass.addDays(1)));
        // Not taken: the next pass tries again, and the date is the good one's.
        QCOMPARE(account.AnalisCount, quint16(1));
        QCOMPARE(account.BackUpDate, snapshotDate);
        // Neither half moved on, so the pair still belongs together.
        QCOMPARE(journalCopy(dir, kBaseKey), wordLists("first"));
        QCOMPARE(journalCopy(dir, kCountsKey), wordCounts(1));

        // The restore has to bring back both halves, including the one whose live file is garbage
        // or gone at this point.
        const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot(kBaseKey, false);
        QVERIFY(outcome.ok);
        QCOMPARE(dir.read(kBase), wordLists("first"));
        QCOMPARE(dir.read(kCounts), wordCounts(1));
    }

    // Journals written before the copies were checked may hold damaged ones.
    void damagedCopyIsNotRestored_data()
    {
        QTest::addColumn<QByteArray>("baseCopy");
        QTest::addColumn<QByteArray>("countsCopy");
        // Each row pairs one bad copy with a good one, so a restore that wrote back just the good
        // half would be caught.
        QTest::newRow("damaged counts") << wordLists("stored") << QByteArray("not word counts");
        QTest::newRow("damaged word lists") << QByteArray("not a base") << wordCounts(7);
        // The first 30 bytes are genuine, so the start of the copy looks right and the refusal has
        // to come from what is cut off.
        QTest::newRow("truncated counts") << wordLists("stored") << wordCounts(7).left(30);
    }

    void damagedCopyIsNotRestored()
    {
        QFETCH(QByteArray, baseCopy);
        QFETCH(QByteArray, countsCopy);
        test::TempDataDir dir;
        writeJournal({{kBaseKey, baseCopy}, {kCountsKey, countsCopy}});
        dir.write(kBase, wordLists("current"));
        dir.write(kCounts, wordCounts(3));

        const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot(kBaseKey, false);
        QVERIFY(!outcome.ok);
        // With one bad copy neither live file may be touched, which requires both copies to be
        // checked before the first is written. Otherwise good word lists would already be in place
        // when the bad counts are found.
        QVERIFY(!outcome.changed);
        QVERIFY(!outcome.message.isEmpty());
        QVERIFY(outcome.message != QString::fromUtf8(backup::kMsgRollbackDone));
        QCOMPARE(dir.read(kBase), wordLists("current"));
        QCOMPARE(dir.read(kCounts), wordCounts(3));
    }

    // A snapshot taken before the mailbox had word counts (the default base
    // stored when the account was made) stands for a state without them.
    void snapshotWithoutCountsEmptiesThem()
    {
        test::TempDataDir dir;
        // Just the word lists get a record; the missing counts key is the case under test.
        writeJournal({{kBaseKey, wordLists("stored")}});
        dir.write(kBase, wordLists("current"));
        dir.write(kCounts, wordCounts(3));

        const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot(kBaseKey, false);
        QVERIFY(outcome.ok);
        QCOMPARE(dir.read(kBase), wordLists("stored"));
        // Checked through the loader and not by bytes: what matters is that the state reads
        // without error and equals a newly made base.
        const classify::StatisticalBaseLoad counts = classify::LoadStatisticalBase(dir.file(kCounts));
        QVERIFY(counts.ok());
        QCOMPARE(counts.base, classify::StatisticalBase{});
    }

    // The default consists of word lists alone. Counts learned along with the replaced lists do
    // not belong to it, so they have to end up empty instead of staying at 3.
    void defaultBaseEmptiesTheCounts()
    {
        test::TempDataDir dir;
        dir.write(QStringLiteral("default.sdb"), wordLists("shipped"));
        dir.write(kBase, wordLists("current"));
        dir.write(kCounts, wordCounts(3));

        const backup::RollbackOutcome outcome = backup::RestoreDefaultBase(kBaseKey, false);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.message, QString::fromUtf8(backup::kMsgDefaultDone));
        QCOMPARE(dir.read(kBase), wordLists("shipped"));
        const classify::StatisticalBaseLoad counts = classify::LoadStatisticalBase(dir.file(kCounts));
        QVERIFY(counts.ok());
        QCOMPARE(counts.base, classify::StatisticalBase{});
    }

    // The counts must still be 3 afterwards, so a bad default has to be refused before the counts
    // are emptied, not just before the word lists are replaced.
    void damagedDefaultBaseIsNotInstalled()
    {
        test::TempDataDir dir;
        dir.write(QStringLiteral("default.sdb"), "SPMDBL but nothing after it");
        dir.write(kBase, wordLists("current"));
        dir.write(kCounts, wordCounts(3));

        const backup::RollbackOutcome outcome = backup::RestoreDefaultBase(kBaseKey, false);
        QVERIFY(!outcome.ok);
        QVERIFY(!outcome.changed);
        QCOMPARE(dir.read(kBase), wordLists("current"));
        QCOMPARE(dir.read(kCounts), wordCounts(3));
    }

    // The word lists were replaced but the counts could not be: said so.
    void countsThatCannotBeReplacedAreReported_data()
    {
        // The rows reach the blocked counts file in different ways: by writing a stored copy, by
        // emptying for want of a copy, and by emptying for the default base.
        QTest::addColumn<bool>("toDefault");
        QTest::addColumn<bool>("countsCopied");
        QTest::newRow("rollback with counts") << false << true;
        QTest::newRow("rollback without counts") << false << false;
        QTest::newRow("default") << true << false;
    }

    void countsThatCannotBeReplacedAreReported()
    {
        QFETCH(bool, toDefault);
        QFETCH(bool, countsCopied);
        test::TempDataDir dir;
        dir.write(QStringLiteral("default.sdb"), wordLists("shipped"));
        // The journal gets its word lists in the default row as well. A reset that took the wrong
        // source would leave "stored" where "shipped" is expected.
        QList<QPair<QByteArray, QByteArray>> journal{{kBaseKey, wordLists("stored")}};
        if (countsCopied)
            journal.append({kCountsKey, wordCounts(7)});
        writeJournal(journal);
        dir.write(kBase, wordLists("current"));
        // A folder in the counts' place can be neither replaced nor removed.
        dir.write(kCounts + QStringLiteral("/in-the-way"), "x");

        const backup::RollbackOutcome outcome = toDefault ? backup::RestoreDefaultBase(kBaseKey, false)
                                                          : backup::RestoreBaseSnapshot(kBaseKey, false);
        QVERIFY(!outcome.ok);
        // ok and changed are separate answers: here the operation failed as a whole, yet the word
        // lists on disk are already new, and a caller has to learn both.
        QVERIFY(outcome.changed);
        QVERIFY2(outcome.message.contains(QStringLiteral("box.swc")), qPrintable(outcome.message));
        QCOMPARE(dir.read(kBase), toDefault ? wordLists("shipped") : wordLists("stored"));
    }
};

// The test needs no GUI application. The class is declared in this source file, so its moc output
// has to be included below the class.
QTEST_GUILESS_MAIN(tst_CountsRollback)
#include "tst_CountsRollback.moc"
