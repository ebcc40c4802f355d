/*
 * Checks the conversion between QDateTime and day numbers counted from 30 December 1899, in both
 * directions, with the fraction as the time of day.
 */
#include "core/OleDate.h"

#include <QTest>

using namespace qv;

class tst_OleDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversions_data()
    {
        QTest::addColumn<double>("ole");
        QTest::addColumn<QDateTime>("local");
        QTest::newRow("epoch") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
        QTest::newRow("noon") << 38426.5 << QDateTime(QDate(2005, 3, 15), QTime(12, 0));
        QTest::newRow("quarter past six") << 2.25 << QDateTime(QDate(1900, 1, 1), QTime(6, 0));
        // The whole part -1 gives 29 December and the fraction .25 is added as 6:00; plain
        // subtraction would give 28 December, 18:00.
        QTest::newRow("before the epoch counts the fraction forward")
            << -1.25 << QDateTime(QDate(1899, 12, 29), QTime(6, 0));
    }
    void conversions()
    {
        QFETCH(double, ole);
        QFETCH(QDateTime, local);
        QCOMPARE(core::toOleDate(local), ole);
        QCOMPARE(core::fromOleDate(ole), local);
    }

    void dateOnly()
    {
        QCOMPARE(core::toOleDate(QDate(2005, 1, 1)), 38353.0);
        // The fraction is dropped, not rounded: .99 is still the same day.
        QCOMPARE(core::oleDateToDate(38353.99), QDate(2005, 1, 1));
    }

    void outOfRangeIsInvalid()
    {
        // Values with no matching date must give an invalid QDateTime.
        QVERIFY(!core::fromOleDate(std::nan("")).isValid());
        QVERIFY(!core::fromOleDate(1e12).isValid());
        QVERIFY(!core::fromOleDate(-1e12).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_OleDate)
#include "tst_OleDate.moc"
