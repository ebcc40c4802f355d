/*
 * Checks a 16-bit check value over bytes, and the functions that append it to a file and test it
 * later. StampFile adds the value as two bytes, low byte first; with content of even length the
 * whole file then has check value 0, and such files verify. Both functions take bare file names,
 * which resolve in the TempDataDir the test has made.
 */
#include "core/CheckTrailer.h"
#include "support/TempDataDir.h"

#include <QTest>

using namespace qv::core;

class tst_CheckTrailer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Worked by hand from the algorithm: start at the length's parity, add the
    // little-endian words, add a last odd byte, fold the carries twice,
    // complement.
    void checkValue_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << QByteArray() << 0xFFFF;
        QTest::newRow("one byte: 1 + 1") << QByteArray("\x01", 1) << 0xFFFD;
        QTest::newRow("one word 0x0201") << QByteArray("\x01\x02", 2) << 0xFDFE;
        QTest::newRow("odd: 1 + 0x0201 + 3") << QByteArray("\x01\x02\x03", 3) << 0xFDFA;
        QTest::newRow("AB") << QByteArray("AB") << 0xBDBE;
        // Worked out: parity 1 + word 0x4241 + last byte 0x43 = 0x4285, whose complement is
        // 0xBD7A.
        QTest::newRow("ABC") << QByteArray("ABC") << 0xBD7A;
        QTest::newRow("0xFFFF sums to check value 0") << QByteArray("\xFF\xFF", 2) << 0x0000;
        QTest::newRow("carry 0x10001") << QByteArray("\xFF\xFF\x02\x00", 4) << 0xFFFD;
        QTest::newRow("odd carry 0x100FF") << QByteArray("\xFF\xFF\xFF", 3) << 0xFEFF;
        // 1 + 0xFFFF + 0xFFFF = 0x1FFFF folds to 0x10000, which still has a carry. The second fold
        // gives 1, complement 0xFFFE; stopping after one fold would give 0xFFFF.
        QTest::newRow("second fold 0x1FFFF") << QByteArray("\xFF\xFF\xFF\xFF\x00", 5) << 0xFFFE;
        QTest::newRow("stamped AB verifies") << QByteArray("AB\xBE\xBD") << 0x0000;
        // Odd content shifts the trailer by one byte: 7A shares a word with C and BD is left as
        // the odd byte. The sum 1 + 0x4241 + 0x7A43 + 0xBD is 0xBD42, so the result is not 0.
        QTest::newRow("stamped ABC (odd) does not") << QByteArray("ABC\x7A\xBD") << 0x42BD;
    }
    void checkValue()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        QCOMPARE(int(CheckValue(bytes)), expected);
    }

    void checkValueWrapsA32BitSum()
    {
        // 70,000 words of 0xFFFF: the 32-bit accumulator wraps once. Worked
        // out: 70000 * 65535 = 0x1_116E_EE90 wraps to 0x116EEE90; folded
        // 0x116E + 0xEE90 = 0xFFFE; complement 0x0001. (An accumulator that
        // did not wrap would give 0x0000.)
        const QByteArray bytes(140000, '\xFF');
        QCOMPARE(int(CheckValue(bytes)), 0x0001);
    }

    void stampAndVerify_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("stamped");
        QTest::addColumn<bool>("verifies");
        QTest::newRow("even length") << QByteArray("AB") << QByteArray("AB\xBE\xBD") << true;
        QTest::newRow("odd length never verifies") << QByteArray("ABC") << QByteArray("ABC\x7A\xBD") << false;
        // A check value of 0 is not written, and the file verifies because its content alone
        // already gives 0.
        QTest::newRow("check value 0: no trailer") << QByteArray("\xFF\xFF", 2) << QByteArray("\xFF\xFF", 2) << true;
        QTest::newRow("empty: no trailer") << QByteArray() << QByteArray() << false;
    }
    void stampAndVerify()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, stamped);
        QFETCH(bool, verifies);
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("rules.dat"), content);
        // Matters for the empty row: a file of no bytes still has to exist, as StampFile fails on
        // a missing one.
        QVERIFY(dir.exists(QStringLiteral("rules.dat")));
        QVERIFY(StampFile(QStringLiteral("rules.dat")));
        QCOMPARE(dir.read(QStringLiteral("rules.dat")), stamped);
        QCOMPARE(VerifyFile(QStringLiteral("rules.dat")), verifies);
    }

    void missingFile()
    {
        qv::test::TempDataDir dir;
        QVERIFY(!StampFile(QStringLiteral("accounts.dat")));
        // A failed stamp must not leave a new file behind.
        QVERIFY(!dir.exists(QStringLiteral("accounts.dat")));
        QVERIFY(!VerifyFile(QStringLiteral("accounts.dat")));
    }

    void damagedFileFailsVerification()
    {
        qv::test::TempDataDir dir;
        // Ten bytes, an even length, because odd content would not verify even when undamaged.
        dir.write(QStringLiteral("settings.dat"), QByteArray("0123456789"));
        QVERIFY(StampFile(QStringLiteral("settings.dat")));
        QVERIFY(VerifyFile(QStringLiteral("settings.dat")));
        QByteArray bytes = dir.read(QStringLiteral("settings.dat"));
        bytes[3] = 'X';
        dir.write(QStringLiteral("settings.dat"), bytes);
        QVERIFY(!VerifyFile(QStringLiteral("settings.dat")));
    }
};

QTEST_GUILESS_MAIN(tst_CheckTrailer)
#include "tst_CheckTrailer.moc"
