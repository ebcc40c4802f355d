/*
 * Checks the statistics file, a plain run of 64-byte day records, at the level of its bytes.
 * handRecord builds records independently of TStatDay, so encode, decode, LoadDayStat, SaveDayStat
 * and SumStat are compared with a layout they did not produce themselves. The tests write such
 * bytes into a temporary data directory, call one of these functions and look at the figures, the
 * bytes left on disk or the log. Damaged files and repeated days get cases of their own, because
 * existing records must survive a save.
 */
#include "core/OleDate.h"
#include "core/TLogSession.h"
#include "stats/StatFile.h"
#include "support/TempDataDir.h"
#include "store/AccountList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstring>
#include <memory>

using namespace qv::stats;

namespace {

// A day record laid out by hand from the file layout; `pad` fills the two
// padding fields, which readers must ignore.
QByteArray handRecord(double date, qint32 spam, qint32 good, qint32 unknown, qint32 white, quint32 spamVol,
                      quint32 goodVol, quint32 unknownVol, double minSpeed, double maxSpeed, qint32 clients,
                      char pad = '\0')
{
    // The fields below leave two gaps, bytes 36 to 39 before the first speed and 60 to 63 at the
    // end. Filling the whole record first is what puts the pad value there.
    QByteArray r(64, pad);
    // Writes the lowest byte first whatever the byte order of the machine: 5000 is 0x1388 and
    // becomes 0x88, 0x13, 0, 0.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    auto putDouble = [&](int at, double v) {
        quint64 bits;
        // Copying the bits avoids reading a double through an integer pointer, which C++ does not
        // define.
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            r[at + i] = char((bits >> (8 * i)) & 0xFF);
    };
    putDouble(0, date);
    // The cast keeps the bit pattern of a negative count, so -1 is stored as four 0xFF bytes.
    put32(8, quint32(spam));
    put32(12, quint32(good));
    put32(16, quint32(unknown));
    put32(20, quint32(white));
    put32(24, spamVol);
    put32(28, goodVol);
    put32(32, unknownVol);
    putDouble(40, minSpeed);
    putDouble(48, maxSpeed);
    put32(56, quint32(clients));
    return r;
}

double ole(int y, int m, int d)
{
    return qv::core::toOleDate(QDate(y, m, d));
}

// Replaces the whole file. A failed check ends this helper but not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened and an empty one both give an empty array, so tests that must tell
// them apart need another check.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Routes the process log into the test's folder for as long as the object lives. Declare it after
// the TempDataDir, so that it is destroyed first, while the folder still exists. The destructor
// body runs before the members are destroyed, so the process log is already cleared when the
// session goes.
struct LogCapture {
    explicit LogCapture(const qv::test::TempDataDir &dir)
        : log(std::make_unique<qv::core::TLogSession>(dir.file(QStringLiteral("log.txt")), 1000))
    {
        qv::core::TLogSession::setProcessLog(log.get());
    }
    ~LogCapture() { qv::core::TLogSession::setProcessLog(nullptr); }
    QByteArray text() const { return readFile(log->path()); }
    std::unique_ptr<qv::core::TLogSession> log;
};

} // namespace

class tst_StatFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handBuiltRecordDecodes();
    void encodeMatchesLayout();
    void loadTakesFirstRecordOfTheDay();
    void loadWithoutFileGivesZeros();
    void saveCreatesThenReplaces();
    void saveKeepsOtherRecordsByteForByte();
    void sum_data();
    void sum();
    void volumeSumWraps();
    void truncatedFile_data();
    void truncatedFile();
    void saveDropsPartialTail();
    void saveDoesNotOverwriteUnreadableFile();
    void statisticsFileIsPerMailbox();
};

void tst_StatFile::handBuiltRecordDecodes()
{
    // The padding is 0xEE rather than 0, so a decoder that read a field from the wrong offset into
    // a gap would show up in the figures.
    const auto d = TStatDay::decode(
        handRecord(46000.0, 1, 2, 3, 4, 5000, 6000, 4000000000u, 1.25, 99.5, 7, '\xee'));
    QVERIFY(d);
    QCOMPARE(d->Date, 46000.0);
    QCOMPARE(d->SpamCount, 1);
    QCOMPARE(d->GoodCount, 2);
    QCOMPARE(d->UnknownCount, 3);
    QCOMPARE(d->WhiteCount, 4);
    QCOMPARE(d->SpamVolume, 5000u);
    QCOMPARE(d->GoodVolume, 6000u);
    QCOMPARE(d->UnknownVolume, 4000000000u);
    QCOMPARE(d->MinSpeed, 1.25);
    QCOMPARE(d->MaxSpeed, 99.5);
    QCOMPARE(d->ClientCount, 7);
    // The total is 1 + 2 + 3; the four white-listed messages are left out.
    QCOMPARE(d->totalCount(), qint64(6));
    QCOMPARE(d->totalVolume(), quint64(4000011000u));
    // One byte less than a record gives no value at all instead of a partly filled one.
    QVERIFY(!TStatDay::decode(QByteArray(63, '\0')));
}

void tst_StatFile::encodeMatchesLayout()
{
    TStatDay d;
    d.Date = 46001.0;
    d.SpamCount = -1;
    d.GoodCount = 20;
    d.UnknownCount = 30;
    d.WhiteCount = 40;
    d.SpamVolume = 0xFFFFFFFFu;
    d.GoodVolume = 2048;
    d.UnknownVolume = 1;
    d.MinSpeed = 0.5;
    d.MaxSpeed = 4294967295.0;
    d.ClientCount = 3;
    // The expected record has zero padding, so encode must write zeros into the gaps and not
    // whatever memory held. The extreme values check that -1 and 0xFFFFFFFF pass through
    // unchanged.
    QCOMPARE(d.encode(), handRecord(46001.0, -1, 20, 30, 40, 0xFFFFFFFFu, 2048, 1, 0.5, 4294967295.0, 3));
}

void tst_StatFile::loadTakesFirstRecordOfTheDay()
{
    qv::test::TempDataDir dir;
    const QString path = dir.file(QStringLiteral("db/box.sta"));
    QDir().mkpath(dir.file(QStringLiteral("db")));
    writeFile(path, handRecord(ole(2026, 3, 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                        + handRecord(ole(2026, 3, 2), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\x11')
                        + handRecord(ole(2026, 3, 2), 3, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // A day with a time of day is looked up by its whole-day part.
    const TStatDay d = LoadDayStat(path, ole(2026, 3, 2) + 0.75);
    // Of the two records for 2 March the earlier one wins. The 0.75 in the lookup stands for 18:00
    // and has no effect.
    QCOMPARE(d.SpamCount, 2);
    QCOMPARE(d.Date, ole(2026, 3, 2));
    QCOMPARE(LoadDayStat(path, QDate(2026, 3, 1)).SpamCount, 1);
    const TStatDay none = LoadDayStat(path, QDate(2026, 3, 3));
    TStatDay zero;
    zero.Date = ole(2026, 3, 3);
    // A day that is not in the file still comes back with its date set, so a caller can go on
    // counting into it.
    QCOMPARE(none, zero);
}

void tst_StatFile::loadWithoutFileGivesZeros()
{
    qv::test::TempDataDir dir;
    const QDate today = QDate::currentDate();
    TStatDay zero;
    zero.Date = ole(today.year(), today.month(), today.day());
    QCOMPARE(LoadDayStat(dir.file(QStringLiteral("db/none.sta")), today), zero);
}

void tst_StatFile::saveCreatesThenReplaces()
{
    qv::test::TempDataDir dir;
    const QString path = dir.file(QStringLiteral("db/box.sta"));
    TStatDay d;
    d.Date = 12345; // replaced by the day saved under
    d.GoodCount = 5;
    d.GoodVolume = 500;
    QVERIFY(SaveDayStat(path, d, QDate(2026, 3, 5)));
    // The date in the file comes from the day argument: the 12345 held by the record must not
    // reach the disk.
    QCOMPARE(readFile(path), handRecord(ole(2026, 3, 5), 0, 5, 0, 0, 0, 500, 0, 0, 0, 0));
    d.GoodCount = 6;
    d.MaxSpeed = 12.5;
    QVERIFY(SaveDayStat(path, d, QDate(2026, 3, 5)));
    // The file is still one record long, so a second save of the same day replaces it and does not
    // append.
    QCOMPARE(readFile(path), handRecord(ole(2026, 3, 5), 0, 6, 0, 0, 0, 500, 0, 0, 12.5, 0));
}

void tst_StatFile::saveKeepsOtherRecordsByteForByte()
{
    qv::test::TempDataDir dir;
    const QString path = dir.file(QStringLiteral("db/box.sta"));
    QDir().mkpath(dir.file(QStringLiteral("db")));
    // Odd padding in the neighbours reveals a save that decodes and rewrites every record: it
    // would turn these gaps into zeros.
    const QByteArray day1 = handRecord(ole(2026, 3, 1), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, '\x55');
    const QByteArray day2 = handRecord(ole(2026, 3, 2), 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, '\x66');
    const QByteArray day2again = handRecord(ole(2026, 3, 2), 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    writeFile(path, day1 + day2 + day2again);
    TStatDay d;
    d.ClientCount = 4;
    QVERIFY(SaveDayStat(path, d, QDate(2026, 3, 2)));
    // Only the first record of the day is replaced, which is also the one that LoadDayStat finds.
    // The later duplicate stays as it was.
    QCOMPARE(readFile(path), day1 + handRecord(ole(2026, 3, 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4) + day2again);
    QVERIFY(SaveDayStat(path, d, QDate(2026, 3, 3)));
    // A day without a record is appended, so the new one starts at byte 3 * 64 = 192.
    QCOMPARE(readFile(path).size(), 4 * 64);
    QCOMPARE(readFile(path).mid(3 * 64), handRecord(ole(2026, 3, 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4));
}

void tst_StatFile::sum_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QByteArray>("expected"); // a hand-built record

    const QByteArray three = handRecord(ole(2026, 3, 1), 1, 2, 3, 4, 10, 20, 30, 0, 5, 1)
                             + handRecord(ole(2026, 3, 2), 1, 1, 1, 1, 1, 1, 1, 2.5, 7.5, 0)
                             + handRecord(ole(2026, 3, 3), 0, 0, 0, 0, 0, 0, 0, 1.5, 3, 2)
                             + handRecord(ole(2026, 3, 4), 100, 0, 0, 0, 0, 0, 0, 0.1, 100, 0);
    // The counts add up, as in 1 + 1 + 0 = 2 spam messages. The minimum is taken over speeds above
    // 0, so the first day's 0 is passed over and 1.5 wins over 2.5. The fourth day is outside the
    // span; its 100 messages and its speed of 0.1 would be easy to spot.
    QTest::newRow("three days, min speed of the positive ones")
        << three << QDate(2026, 3, 1) << QDate(2026, 3, 3)
        << handRecord(0, 2, 3, 4, 5, 11, 21, 31, 1.5, 7.5, 3);
    QTest::newRow("days without records") << three << QDate(2026, 4, 1) << QDate(2026, 4, 30)
                                          << handRecord(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    QTest::newRow("one day") << three << QDate(2026, 3, 4) << QDate(2026, 3, 4)
                             << handRecord(0, 100, 0, 0, 0, 0, 0, 0, 0.1, 100, 0);
    // With no positive speed at all the minimum stays 0.
    QTest::newRow("only zero speeds") << handRecord(ole(2026, 3, 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                                      << QDate(2026, 3, 1) << QDate(2026, 3, 1)
                                      << handRecord(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // An empty array tells sum() to create no file.
    QTest::newRow("no file") << QByteArray() << QDate(2026, 3, 1) << QDate(2026, 3, 1)
                             << handRecord(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void tst_StatFile::sum()
{
    QFETCH(QByteArray, file);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QByteArray, expected);
    qv::test::TempDataDir dir;
    const QString path = dir.file(QStringLiteral("box.sta"));
    if (!file.isEmpty())
        writeFile(path, file);
    // The expected records carry date 0, because a sum belongs to no single day. That holds for a
    // span of one day too.
    QCOMPARE(SumStat(path, first, last), *TStatDay::decode(expected));
}

void tst_StatFile::volumeSumWraps()
{
    qv::test::TempDataDir dir;
    const QString path = dir.file(QStringLiteral("box.sta"));
    writeFile(path, handRecord(ole(2026, 3, 1), 0, 0, 0, 0, 3000000000u, 0, 0, 0, 0, 0)
                        + handRecord(ole(2026, 3, 2), 0, 0, 0, 0, 2000000000u, 0, 0, 0, 0, 0));
    // 5000000000 - 4294967296 = 705032704, the value that a 32-bit sum leaves.
    QCOMPARE(SumStat(path, QDate(2026, 3, 1), QDate(2026, 3, 2)).SpamVolume,
             quint32((5000000000ull) & 0xFFFFFFFFu));
}

void tst_StatFile::truncatedFile_data()
{
    // Both ends of the range are tried, one byte and one byte too few, since a whole record has
    // 64.
    QTest::addColumn<int>("cut"); // bytes of the last record that are there
    QTest::newRow("one byte") << 1;
    QTest::newRow("record cut short") << 63;
}

void tst_StatFile::truncatedFile()
{
    QFETCH(int, cut);
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString path = dir.file(QStringLiteral("box.sta"));
    // The cut record would bring 5 messages and a minimum speed of 1, so any use of its bytes
    // would change the sums checked below.
    writeFile(path, handRecord(ole(2026, 3, 1), 1, 0, 0, 0, 0, 0, 0, 2, 2, 0)
                        + handRecord(ole(2026, 3, 2), 5, 0, 0, 0, 0, 0, 0, 1, 1, 0).left(cut));
    const QByteArray expectedLine = "Error! Statistic file \"" + path.toUtf8() + "\" corrupted.";

    // A day before the damage still loads, without a complaint.
    QCOMPARE(LoadDayStat(path, QDate(2026, 3, 1)).SpamCount, 1);
    // The search stops at the matching record and so never gets to the damaged end.
    QVERIFY(!log.text().contains(expectedLine));
    // A day not found before the damage: zeros and the error.
    const TStatDay missing = LoadDayStat(path, QDate(2026, 3, 2));
    QCOMPARE(missing.SpamCount, 0);
    QCOMPARE(missing.Date, ole(2026, 3, 2));
    QVERIFY(log.text().contains(expectedLine));
    // The sums gathered up to the damage.
    const TStatDay sum = SumStat(path, QDate(2026, 3, 1), QDate(2026, 3, 2));
    QCOMPARE(sum.SpamCount, 1);
    QCOMPARE(sum.MinSpeed, 2.0);
    // One line came from the failed lookup and one from SumStat; the successful lookup added none.
    QCOMPARE(log.text().count(expectedLine), 2);
}

void tst_StatFile::saveDropsPartialTail()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    const QString path = dir.file(QStringLiteral("box.sta"));
    const QByteArray day1 = handRecord(ole(2026, 3, 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    writeFile(path, day1 + QByteArray(10, '\x01'));
    TStatDay d;
    d.SpamCount = 2;
    QVERIFY(SaveDayStat(path, d, QDate(2026, 3, 2)));
    // The new record starts right after the last whole one. Appending behind the ten stray bytes
    // would shift it off the 64-byte grid and make it unreadable.
    QCOMPARE(readFile(path), day1 + handRecord(ole(2026, 3, 2), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    QVERIFY(log.text().contains("corrupted."));
}

void tst_StatFile::saveDoesNotOverwriteUnreadableFile()
{
    qv::test::TempDataDir dir;
    LogCapture log(dir);
    // A folder where the file should be cannot be read or replaced.
    const QString path = dir.file(QStringLiteral("box.sta"));
    // A folder in place of the file makes opening it fail for every user, whereas removed
    // permissions would not stop an administrator.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(!SaveDayStat(path, TStatDay{}, QDate(2026, 3, 2)));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(log.text().contains("Error while save statistic file \"" + path.toUtf8() + "\""));
}

void tst_StatFile::statisticsFileIsPerMailbox()
{
    qv::test::TempDataDir dir;
    // The name goes in as Windows-1251 bytes and comes out as Unicode in the path. The TempDataDir
    // must exist before this call, since the path is expected to lie inside it.
    const QString path = qv::store::AccountList::statisticsFile("\xcf\xee\xf7\xf2\xe0"); // "Почта"
    QVERIFY(path.endsWith(QStringLiteral("/db/Почта.sta")));
    QVERIFY(SaveDayStat(path, TStatDay{}, QDate(2026, 3, 2)));
    QVERIFY(QFileInfo::exists(dir.file(QStringLiteral("db/Почта.sta"))));
}

QTEST_GUILESS_MAIN(tst_StatFile)
#include "tst_StatFile.moc"
