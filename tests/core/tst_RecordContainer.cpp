/*
 * Checks the container file that holds bzip2-packed records under short byte-string keys. put()
 * packs and stores, serialize() and save() write the layout, parse() and load() read it back, and
 * unpack() and extract() return the contents. Reading and unpacking are separate steps: parse()
 * checks the structure only, so damage inside a packed stream shows up at unpack(). A fixture file
 * serves as the outside reference for the format and as raw material for the damaged variants.
 */
#include "core/Bzip2.h"
#include "core/DataDir.h"
#include "core/RecordContainer.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

using namespace qv::core;

namespace {

// Writes the low byte first whatever the machine's own byte order, as the file format needs.
QByteArray int32le(qint32 v)
{
    char buf[4];
    qToLittleEndian(v, buf);
    return QByteArray(buf, 4);
}

// length byte + text, zero padded to `field` bytes after the length byte.
QByteArray shortString(const QByteArray &text, int field)
{
    // The text must not be longer than the field. For the 10-byte key db\box.sdb and a field of 64
    // this gives the length byte 0A, the text and 54 zeros, 65 bytes in all.
    return char(text.size()) + text + QByteArray(field - text.size(), '\0');
}

// A fixture that cannot be read comes back empty, which the size check of 275 catches.
QByteArray fixture()
{
    QFile f(QStringLiteral(QUORVEX_TEST_DATA "/journal_fixture.rdb"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_RecordContainer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutByteForByte()
    {
        RecordContainer c;
        QVERIFY(c.put("accounts.dat", "account data"));
        QVERIFY(c.put("db\\box.sdb", "base"));
        const QByteArray packed1 = *bzip2Pack("account data", 9);
        const QByteArray packed2 = *bzip2Pack("base", 9);
        QVERIFY(packed1.startsWith("BZh9"));

        // The header is 20 bytes: a 6-byte tag, 10 zeros and the record count at offset 16. Each
        // record then has a 4-byte packed size and a 65-byte key field, 69 bytes before its packed
        // data.
        QByteArray expected("\x05\x44\x42\x52\x65\x63", 6);
        expected += QByteArray(10, '\0');
        expected += QByteArray("\x02\x00\x00\x00", 4);
        // The first key field is spelled out by hand, so the layout is not checked through
        // shortString() alone: 0x0C is the length 12, and 12 + 52 fills the 64 bytes.
        expected += int32le(qint32(packed1.size())) + QByteArray("\x0C") + "accounts.dat" + QByteArray(52, '\0');
        expected += packed1;
        expected += int32le(qint32(packed2.size())) + shortString("db\\box.sdb", 64) + packed2;

        const QByteArray bytes = c.serialize();
        QCOMPARE(bytes.size(), 20 + 69 + packed1.size() + 69 + packed2.size());
        QCOMPARE(bytes, expected);
    }

    // The fixture was made by a separate tool (Python's struct and bz2):
    // two records, the second keyed "db\Почта.sdb" in Windows-1251.
    void readsAndReproducesTheFixture()
    {
        const QByteArray bytes = fixture();
        QCOMPARE(bytes.size(), 275);
        RecordContainer c;
        QString error;
        QVERIFY2(c.parse(bytes, &error), qPrintable(error));
        QCOMPARE(c.records().size(), 2);
        QCOMPARE(c.records()[0].key, QByteArray("accounts.dat"));
        QCOMPARE(c.find("accounts.dat"), 0);
        // Keys are compared with regard to case, and -1 means not found.
        QCOMPARE(c.find("ACCOUNTS.DAT"), -1);
        const QByteArray key2("db\\\xCF\xEE\xF7\xF2\xE0.sdb");
        QCOMPARE(c.find(key2), 1);
        // The length 15 is given because the content holds a zero byte, at which a plain literal
        // would be cut to 12 bytes.
        QCOMPARE(*c.unpack(0), QByteArray("account data\x00\x01\x02", 15));
        QCOMPARE(*c.unpack(1), QByteArray("analyzer base ").repeated(20));
        QVERIFY(!c.unpack(2));
        QCOMPARE(c.serialize(), bytes);

        // Packing the same contents here gives the same file.
        RecordContainer again;
        QVERIFY(again.put("accounts.dat", QByteArray("account data\x00\x01\x02", 15)));
        QVERIFY(again.put(key2, QByteArray("analyzer base ").repeated(20)));
        QCOMPARE(again.serialize(), bytes);
    }

    void tagIsNotChecked()
    {
        QByteArray bytes = fixture();
        // The replacement is also 6 bytes long, so the offsets behind the tag stay the same.
        bytes.replace(0, 6, QByteArray("\x03XYZ\x00\x00", 6));
        RecordContainer c;
        QVERIFY(c.parse(bytes));
        QCOMPARE(c.records().size(), 2);
    }

    void damagedContainersKeepTheCompleteRecords_data()
    {
        const QByteArray bytes = fixture();
        // 0x36 is 54, so the second record starts at 20 + 69 + 54 = 143; cuts behind this point
        // leave the first record whole.
        const int second = 20 + 69 + 0x36; // the first record's packed size is 0x36
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kept");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("header cut") << bytes.left(19) << 0;
        QTest::newRow("first record header cut") << bytes.left(20 + 40) << 0;
        QTest::newRow("first record data cut") << bytes.left(20 + 69 + 10) << 0;
        QTest::newRow("second record header cut") << bytes.left(second + 30) << 1;
        QTest::newRow("second record data cut") << bytes.left(bytes.size() - 1) << 1;
        QByteArray negative = bytes;
        negative.replace(second, 4, int32le(-5));
        QTest::newRow("negative size") << negative << 1;
        QByteArray longKey = bytes;
        // The key's length byte follows the 4-byte size; 65 is one more than the field can hold.
        longKey[second + 4] = char(65);
        QTest::newRow("key length 65") << longKey << 1;
        QByteArray count = bytes;
        // Both records are read before the data runs out, so they are kept although parse()
        // reports an error.
        count.replace(16, 4, int32le(1000000));
        QTest::newRow("count beyond the data") << count << 2;
        QByteArray negativeCount = bytes;
        // A negative count reads no records, even though both are intact in the data.
        negativeCount.replace(16, 4, int32le(-1));
        QTest::newRow("negative count") << negativeCount << 0;
    }
    void damagedContainersKeepTheCompleteRecords()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kept);
        RecordContainer c;
        QString error;
        // A false result does not mean an empty container: the records read before the damage stay
        // usable.
        QVERIFY(!c.parse(bytes, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(c.records().size(), kept);
        if (kept > 0)
            QCOMPARE(*c.unpack(0), QByteArray("account data\x00\x01\x02", 15));
    }

    void putReplacesInPlace()
    {
        RecordContainer c;
        QVERIFY(c.put("a", "one"));
        QVERIFY(c.put("b", "two"));
        // The second put() under a must overwrite index 0; adding at the end would give three
        // records or move the key behind b.
        QVERIFY(c.put("a", "three"));
        QCOMPARE(c.records().size(), 2);
        QCOMPARE(c.records()[0].key, QByteArray("a"));
        QCOMPARE(*c.unpack(0), QByteArray("three"));
        QCOMPARE(*c.unpack(1), QByteArray("two"));
    }

    void keyLongerThanTheFieldIsRefused()
    {
        RecordContainer c;
        QString error;
        QVERIFY(c.put(QByteArray(64, 'k'), "x"));
        // A key that is too long is refused as a whole, not shortened, and the container keeps its
        // one record.
        QVERIFY(!c.put(QByteArray(65, 'k'), "x", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(c.records().size(), 1);
        // A 64-byte key fills the field exactly and reads back.
        RecordContainer back;
        QVERIFY(back.parse(c.serialize()));
        QCOMPARE(back.records()[0].key, QByteArray(64, 'k'));
    }

    void growsPast51Records()
    {
        qv::test::TempDataDir dir;
        RecordContainer c;
        for (int i = 0; i < 60; ++i)
            QVERIFY(c.put("key" + QByteArray::number(i), "content " + QByteArray::number(i)));
        const QString path = dir.file(QStringLiteral("log.rdb"));
        QVERIFY(c.save(path));
        const QByteArray bytes = dir.read(QStringLiteral("log.rdb"));
        // The count is read from offset 16 of the saved file itself, so the check does not rest on
        // load() agreeing with save().
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 16), 60);
        RecordContainer back;
        QVERIFY(back.load(path));
        QCOMPARE(back.records().size(), 60);
        QCOMPARE(*back.unpack(back.find("key59")), QByteArray("content 59"));
    }

    void extractToPathAndToTheDefault()
    {
        qv::test::TempDataDir dir;
        RecordContainer c;
        QVERIFY(c.parse(fixture()));
        // The out folder does not exist yet, so extract() has to create it.
        QVERIFY(c.extract(0, dir.file(QStringLiteral("out/accounts.dat"))));
        QCOMPARE(dir.read(QStringLiteral("out/accounts.dat")), QByteArray("account data\x00\x01\x02", 15));
        // Has to come before the next call, since extracting without a path is what creates the
        // temp folder.
        QVERIFY(!dir.exists(QStringLiteral("temp")));
        QVERIFY(c.extract(1, QString()));
        QCOMPARE(dir.read(QStringLiteral("temp/Rec.mht")), QByteArray("analyzer base ").repeated(20));
        QVERIFY(!c.extract(5, QString()));
    }

    void damagedPackedDataDoesNotExtract()
    {
        qv::test::TempDataDir dir;
        QByteArray bytes = fixture();
        // Offset 109 is 20 bytes into the first packed stream. XOR with a value other than zero is
        // sure to change the byte, and sizes and keys stay intact, so parse() still succeeds.
        bytes[20 + 69 + 20] = char(bytes[20 + 69 + 20] ^ 0x55); // inside the first bzip2 stream
        RecordContainer c;
        QVERIFY(c.parse(bytes));
        QVERIFY(!c.unpack(0));
        QVERIFY(!c.extract(0, dir.file(QStringLiteral("x.dat"))));
        // A failed unpack must leave no file behind, not even an empty one.
        QVERIFY(!dir.exists(QStringLiteral("x.dat")));
    }

    void randomDamageNeverCrashes()
    {
        const QByteArray good = fixture();
        // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
        QRandomGenerator rng(1234);
        for (int round = 0; round < 2000; ++round) {
            // bounded() leaves out its upper limit, so the + 1 lets the full 275 bytes occur as
            // well as the empty array.
            QByteArray bytes = good.left(int(rng.bounded(good.size() + 1)));
            const int flips = int(rng.bounded(4));
            // Up to three bytes are overwritten; the empty check comes first because an empty
            // array has no index to pick.
            for (int f = 0; f < flips && !bytes.isEmpty(); ++f)
                bytes[int(rng.bounded(bytes.size()))] = char(rng.generate());
            RecordContainer c;
            // The result is ignored, since a damaged copy may still parse; what counts is that the
            // limits below hold either way.
            c.parse(bytes);
            QVERIFY(c.records().size() <= 2);
            for (int i = 0; i < c.records().size(); ++i) {
                QVERIFY(c.records()[i].key.size() <= RecordContainer::kMaxKeyLength);
                c.unpack(i); // damaged data gives nullopt, never a crash
            }
        }
    }

    void loadMissingFile()
    {
        qv::test::TempDataDir dir;
        RecordContainer c;
        // The record put in first shows that a failed load() empties the container instead of
        // leaving the old contents.
        QVERIFY(c.put("a", "b"));
        QString error;
        QVERIFY(!c.load(dir.file(QStringLiteral("none.rdb")), &error));
        QVERIFY(c.records().isEmpty());
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_RecordContainer)
#include "tst_RecordContainer.moc"
