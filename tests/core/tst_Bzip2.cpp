/*
 * Checks packing and unpacking of bzip2 data in memory: round trips, agreement with the bzip2 tool
 * in both directions, refusal of damaged input and the limit on unpacked size. Failure shows as an
 * empty result, and the optional UnpackError argument tells damaged input from output that is too
 * large. The limit counts unpacked bytes and is inclusive, so data of exactly that size passes.
 */
#include "core/Bzip2.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace qv::core;

class tst_Bzip2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("blockSize");
        QByteArray random(300000, Qt::Uninitialized);
        // A fixed seed gives the same bytes in each run, so a failure can be repeated. At 100 kB
        // per block size step, 300000 bytes fit one block at size 5 but need several at size 1.
        QRandomGenerator rng(7);
        for (char &c : random)
            c = char(rng.generate());
        QTest::newRow("empty") << QByteArray() << 9;
        QTest::newRow("short") << QByteArray("hello") << 9;
        QTest::newRow("repetitive 2 MB") << QByteArray("spam ").repeated(400000) << 9;
        QTest::newRow("random, block size 5") << random << 5;
        QTest::newRow("random, block size 1") << random << 1;
    }
    void roundTrip()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, blockSize);
        const auto packed = bzip2Pack(data, blockSize);
        QVERIFY(packed);
        // The digit after BZh is the block size, so this shows that the argument reached the
        // encoder.
        QVERIFY(packed->startsWith("BZh" + QByteArray::number(blockSize)));
        const auto unpacked = bzip2Unpack(*packed);
        QVERIFY(unpacked);
        QCOMPARE(*unpacked, data);
    }

    void readsWhatTheBzip2ToolWrites()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("bzip2"));
        if (tool.isEmpty())
            QSKIP("no bzip2 tool");
        QProcess p;
        p.start(tool, {QStringLiteral("-9"), QStringLiteral("-c")});
        QVERIFY(p.waitForStarted());
        const QByteArray data = QByteArray("line of text\r\n").repeated(5000);
        p.write(data);
        // The tool has to see the end of its input before it can write the last block, so without
        // this the wait below would time out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished());
        const QByteArray packed = p.readAllStandardOutput();
        QCOMPARE(*bzip2Unpack(packed), data);
        QCOMPARE(*bzip2Pack(data, 9), packed);
    }

    void damagedInput_data()
    {
        const QByteArray packed = *bzip2Pack(QByteArray("some content to pack ").repeated(100), 9);
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a bzip2 stream at all");
        QTest::newRow("header only") << packed.left(4);
        // The cut falls in the stream's trailer, so the data itself decodes but the closing
        // checksum is incomplete.
        QTest::newRow("truncated") << packed.chopped(5);
        QByteArray flipped = packed;
        // Length and header stay right, so only the decoding or a checksum can notice the change.
        flipped[packed.size() / 2] = char(flipped[packed.size() / 2] ^ 0x10);
        QTest::newRow("bit flipped") << flipped;
    }
    void damagedInput()
    {
        QFETCH(QByteArray, input);
        QVERIFY(!bzip2Unpack(input));
    }

    void sizeLimit()
    {
        const QByteArray data(100000, 'x');
        const QByteArray packed = *bzip2Pack(data, 9);
        QVERIFY(!bzip2Unpack(packed, 99999));
        QCOMPARE(bzip2Unpack(packed, 100000)->size(), 100000);
        // Limits below the first buffer size work too.
        const QByteArray small = *bzip2Pack("abc", 9);
        QCOMPARE(*bzip2Unpack(small, 10), QByteArray("abc"));
        QCOMPARE(*bzip2Unpack(small, 3), QByteArray("abc"));
        QVERIFY(!bzip2Unpack(small, 2));
    }

    // A stream that fills the limit exactly is whole; one byte more is refused.
    void exactLimit_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("a");
        // This makes 1000010 bytes, which at block size 1 spread over many blocks.
        QTest::newRow("one block and a bit") << QByteArray("0123456789").repeated(100001);
    }
    void exactLimit()
    {
        QFETCH(QByteArray, data);
        const QByteArray packed = *bzip2Pack(data, 1);
        // The empty row passes a limit of 0, which still has to succeed with no output.
        const auto unpacked = bzip2Unpack(packed, data.size());
        QVERIFY(unpacked);
        QCOMPARE(*unpacked, data);
        if (!data.isEmpty()) {
            // Starts with the other value, so the comparison proves that the call set it.
            UnpackError error = UnpackError::Damaged;
            QVERIFY(!bzip2Unpack(packed, data.size() - 1, &error));
            QCOMPARE(error, UnpackError::TooLarge);
        }
    }

    // 64 MiB of zeros pack to a few hundred bytes; the limit stops them.
    void bombIsRefusedAsTooLarge()
    {
        const auto bomb = bzip2Pack(QByteArray(qsizetype(64) << 20, '\0'), 9);
        QVERIFY(bomb);
        QVERIFY(bomb->size() < 4096);
        UnpackError error = UnpackError::Damaged;
        QVERIFY(!bzip2Unpack(*bomb, qsizetype(1) << 20, &error));
        QCOMPARE(error, UnpackError::TooLarge);
        QByteArray damaged = *bomb;
        damaged.chop(8);
        QVERIFY(!bzip2Unpack(damaged, qsizetype(1) << 20, &error));
        QCOMPARE(error, UnpackError::TooLarge); // the limit is met before the damage
        // The header is valid but no block follows, so no output comes near the limit; the error
        // has to change from the TooLarge left by the call above.
        QVERIFY(!bzip2Unpack("BZh9 not a stream", qsizetype(1) << 20, &error));
        QCOMPARE(error, UnpackError::Damaged);
    }
};

QTEST_GUILESS_MAIN(tst_Bzip2)
#include "tst_Bzip2.moc"
