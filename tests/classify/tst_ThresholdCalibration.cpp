// Suggested thresholds from labelled scores, the slider position of a
// threshold, and the learning health of a mailbox.

#include "classify/RuleEvaluation.h"
#include "classify/StatisticalBase.h"
#include "classify/ThresholdCalibration.h"

#include <QTest>

using namespace qv;
using classify::LearningHealth;

namespace {

QList<int> scores(std::initializer_list<std::pair<int, int>> runs)
{
    QList<int> out;
    for (const auto &[score, count] : runs)
        out.append(QList<int>(count, score));
    return out;
}

} // namespace

class tst_ThresholdCalibration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suggests_data()
    {
        QTest::addColumn<QList<int>>("spam");
        QTest::addColumn<QList<int>>("good");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        // Fully apart: both thresholds in the middle of the gap, not at the
        // edge of the good mail's scores.
        QTest::newRow("apart") << scores({{100, 10}}) << scores({{0, 10}}) << 25 << 51;
        QTest::newRow("gap 20..90") << scores({{90, 50}, {95, 50}}) << scores({{5, 50}, {20, 50}}) << 37 << 56;
        // One good message in 500 (0.2%) may be judged spam; the gap above
        // the rest of the good mail counts.
        QTest::newRow("one good outlier") << scores({{80, 100}}) << scores({{10, 499}, {85, 1}}) << 27 << 46;
        // Overlap: at most 0.2% good judged spam decides the spam threshold.
        QTest::newRow("overlap") << scores({{40, 10}, {60, 90}}) << scores({{30, 90}, {50, 10}}) << 34 << 56;
        QTest::newRow("no good mail") << scores({{90, 3}}) << QList<int>() << 30 << 70;
    }

    void suggests()
    {
        QFETCH(QList<int>, spam);
        QFETCH(QList<int>, good);
        const classify::ThresholdRates r = classify::SuggestThresholds(spam, good);
        QFETCH(int, low);
        QFETCH(int, high);
        QCOMPARE(r.low, low);
        QCOMPARE(r.high, high);
        QVERIFY(r.hamAsSpam <= 0.002);
    }

    void sliderForThreshold()
    {
        for (int t = 0; t <= 100; ++t) {
            const int slider = classify::SliderForThreshold(t);
            QCOMPARE(classify::ComputeThresholds(slider, slider).low, t);
        }
    }

    void learningHealth_data()
    {
        QTest::addColumn<quint32>("spam");
        QTest::addColumn<quint32>("good");
        QTest::addColumn<LearningHealth::Issue>("issue");
        QTest::addColumn<quint32>("times");
        QTest::newRow("sound") << 200u << 300u << LearningHealth::Issue::None << 0u;
        QTest::newRow("few spam") << 10u << 300u << LearningHealth::Issue::FewSpam << 0u;
        QTest::newRow("few good") << 300u << 49u << LearningHealth::Issue::FewGood << 0u;
        QTest::newRow("mostly spam") << 600u << 100u << LearningHealth::Issue::MostlySpam << 6u;
        QTest::newRow("mostly good") << 60u << 301u << LearningHealth::Issue::MostlyGood << 5u;
        QTest::newRow("five times is still sound") << 500u << 100u << LearningHealth::Issue::None << 0u;
    }

    void learningHealth()
    {
        QFETCH(quint32, spam);
        QFETCH(quint32, good);
        QFETCH(LearningHealth::Issue, issue);
        QFETCH(quint32, times);
        classify::StatisticalBase base;
        base.spamMessages = spam;
        base.hamMessages = good;
        const LearningHealth health = classify::AssessLearning(base);
        QCOMPARE(health.spamMessages, spam);
        QCOMPARE(health.hamMessages, good);
        QCOMPARE(health.issue, issue);
        QCOMPARE(health.times, times);
        QCOMPARE(health.warning.isEmpty(), issue == LearningHealth::Issue::None);
    }
};

QTEST_GUILESS_MAIN(tst_ThresholdCalibration)
#include "tst_ThresholdCalibration.moc"
