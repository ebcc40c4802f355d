#include "backup/BaseRollback.h"
#include "classify/SpamAnalyzer.h"
#include "classify/StatisticalAnalyzer.h"
#include "store/TAccount.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QTest>

using namespace qv;

namespace {

classify::LearnSample sample(const QByteArray &body, bool spam)
{
    return {"subject line", body, spam, "a@example.org"};
}

} // namespace

// The statistical analyzer's word counts (db\<name>.swc) travel with the
// mailbox's .sdb through the journal snapshots and the rollback.
class tst_CountsRollback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rollbackRestoresCountsWithBase()
    {
        test::TempDataDir dir;
        const QString basePath = dir.file(QStringLiteral("db/box.sdb"));
        const QString countsPath = classify::statisticalBaseFile("box");
        QDir().mkpath(dir.file(QStringLiteral("db")));
        const QList<classify::LearnSample> first = {sample("cheap pills online", true),
                                                    sample("team meeting tomorrow", false)};
        QCOMPARE(classify::LearnMailbox(basePath, first, 300), QString());
        QCOMPARE(classify::LearnStatisticalMailbox(countsPath, first, 300), QString());
        store::TAccount account;
        account.Name = "box";
        account.BackUpEvery = 0; // a snapshot on every pass
        QVERIFY(backup::CountLearningPass(account));
        const QByteArray snapshotBase = dir.read(QStringLiteral("db/box.sdb"));
        const QByteArray snapshotCounts = dir.read(QStringLiteral("db/box.swc"));

        const QList<classify::LearnSample> second = {sample("casino bonus winner", true)};
        QCOMPARE(classify::LearnMailbox(basePath, second, 300), QString());
        QCOMPARE(classify::LearnStatisticalMailbox(countsPath, second, 300), QString());
        QVERIFY(dir.read(QStringLiteral("db/box.swc")) != snapshotCounts);

        const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot("db\\box.sdb", false);
        QVERIFY(outcome.ok);
        QCOMPARE(dir.read(QStringLiteral("db/box.sdb")), snapshotBase);
        QCOMPARE(dir.read(QStringLiteral("db/box.swc")), snapshotCounts);
    }

};

QTEST_GUILESS_MAIN(tst_CountsRollback)
#include "tst_CountsRollback.moc"
