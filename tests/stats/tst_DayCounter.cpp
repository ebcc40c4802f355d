/*
 * Checks how counted messages and client logins add up into one day's figures: the speed formula,
 * the counter and volume a class feeds, the lowest and highest speed, 32-bit volume overflow and
 * counting from several threads. The tests feed a DayCounter through countMessage and
 * countClientLogin, then compare what record() returns.
 */
#include "stats/DayCounter.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace qv::stats;
using qv::classify::JudgeClass;

class tst_DayCounter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void speed_data();
    void speed();
    void classes();
    void minAndMaxSpeed();
    void volumeWrapsAt4GiB();
    void concurrentCountingLosesNothing();
};

void tst_DayCounter::speed_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("kbps");
    // Elapsed time is cut to whole seconds, and less than one second divides as one: 10240 bytes
    // are 10 KB, so 900 ms gives 10 / 1, while 2999 ms in the next row gives 10 / 2.
    QTest::newRow("0.9 s counts as 0 s") << qint64(10240) << qint64(900) << 10.0;
    QTest::newRow("whole seconds, rounded down") << qint64(10240) << qint64(2999) << 5.0;
    QTest::newRow("3 s") << qint64(3072) << qint64(3000) << 1.0;
    QTest::newRow("empty") << qint64(0) << qint64(5000) << 0.0;
}

void tst_DayCounter::speed()
{
    QFETCH(qint64, size);
    QFETCH(qint64, ms);
    QTEST(DayCounter::downloadSpeed(size, ms), "kbps");
}

void tst_DayCounter::classes()
{
    DayCounter counter;
    counter.countMessage(JudgeClass::WhiteList, 2048, 0);
    TStatDay d = counter.record();
    QCOMPARE(d.WhiteCount, 1);
    QCOMPARE(d.GoodVolume, 2048u);
    QCOMPARE(d.GoodCount, 0);
    // White-listed mail stays out of the total, yet its bytes go to GoodVolume, which is why that
    // volume reads 2048 + 200 = 2248 further down.
    QCOMPARE(d.totalCount(), qint64(0));

    counter.countMessage(JudgeClass::Spam, 100, 0);
    counter.countMessage(JudgeClass::NotSpam, 200, 0);
    counter.countMessage(JudgeClass::Unsure, 300, 0);
    counter.countMessage(JudgeClass::Unsure, 1, 0);
    counter.countClientLogin();
    d = counter.record();
    QCOMPARE(d.SpamCount, 1);
    QCOMPARE(d.SpamVolume, 100u);
    QCOMPARE(d.GoodCount, 1);
    QCOMPARE(d.GoodVolume, 2248u);
    QCOMPARE(d.UnknownCount, 2);
    QCOMPARE(d.UnknownVolume, 301u);
    QCOMPARE(d.ClientCount, 1);
    QCOMPARE(d.Date, 0.0);
}

void tst_DayCounter::minAndMaxSpeed()
{
    DayCounter counter;
    counter.countMessage(JudgeClass::Spam, 0, 0); // no speed measured
    // A speed of 0 must not be taken as a minimum, or the 2 KB/s measured below could never
    // replace it.
    QCOMPARE(counter.record().MinSpeed, 0.0);
    counter.countMessage(JudgeClass::Spam, 4096, 0);    // 4 KB/s
    counter.countMessage(JudgeClass::Spam, 4096, 2000); // 2 KB/s
    counter.countMessage(JudgeClass::Spam, 8192, 1000); // 8 KB/s
    counter.countMessage(JudgeClass::Spam, 3072, 1000); // 3 KB/s
    QCOMPARE(counter.record().MinSpeed, 2.0);
    QCOMPARE(counter.record().MaxSpeed, 8.0);
}

void tst_DayCounter::volumeWrapsAt4GiB()
{
    TStatDay start;
    start.SpamVolume = 0xFFFFFF00u;
    DayCounter counter(start);
    counter.countMessage(JudgeClass::Spam, 0x200, 0);
    // 0xFFFFFF00 + 0x200 is 0x100000100, of which the low 32 bits remain.
    QCOMPARE(counter.record().SpamVolume, 0x100u);
}

void tst_DayCounter::concurrentCountingLosesNothing()
{
    // Check tasks and proxy sessions counting into one mailbox at once.
    DayCounter counter;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The counter is shared by reference, but t is copied because the loop goes on changing it
        // while the threads run.
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (t % 2 == 0)
                    counter.countMessage(i % 2 ? JudgeClass::Spam : JudgeClass::WhiteList, 10, 0);
                else
                    counter.countClientLogin();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    const TStatDay d = counter.record();
    // Four even-numbered threads make 200000 calls each, half of them spam (odd i) and half white
    // list: 4 * 200000 / 2 = 400000 per class. One lost update would change a figure.
    QCOMPARE(d.SpamCount, kThreads / 2 * kPerThread / 2);
    QCOMPARE(d.WhiteCount, kThreads / 2 * kPerThread / 2);
    QCOMPARE(d.SpamVolume, quint32(kThreads / 2 * kPerThread / 2 * 10));
    QCOMPARE(d.GoodVolume, quint32(kThreads / 2 * kPerThread / 2 * 10));
    QCOMPARE(d.ClientCount, kThreads / 2 * kPerThread);
}

QTEST_GUILESS_MAIN(tst_DayCounter)
#include "tst_DayCounter.moc"
