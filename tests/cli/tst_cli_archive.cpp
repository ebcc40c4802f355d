#include "core/DataDirLock.h"
#include "core/OleDate.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>

namespace {

using Run = qv::test::CliRun;
using qv::test::runCli;

Run archive(const qv::test::TempDataDir &dir, QStringList args)
{
    args.prepend(QStringLiteral("archive"));
    return runCli(dir, args);
}

// An index entry laid out by hand from the file layout.
QByteArray handEntry(qint32 offset, qint32 length, const QByteArray &from, const QByteArray &subject,
                     double archivedAt, quint8 mark)
{
    QByteArray r(392, '\0');
    for (int i = 0; i < 4; ++i) {
        r[i] = char((quint32(offset) >> (8 * i)) & 0xFF);
        r[4 + i] = char((quint32(length) >> (8 * i)) & 0xFF);
    }
    r[8] = char(from.size());
    r.replace(9, from.size(), from);
    r[59] = 2;
    r.replace(60, 2, "to");
    r[110] = char(subject.size());
    r.replace(111, subject.size(), subject);
    const double messageDate = 46000.0;
    std::memcpy(r.data() + 368, &messageDate, 8); // the test machines are little-endian
    std::memcpy(r.data() + 376, &archivedAt, 8);
    r[384] = char(mark);
    r[385] = 1;
    return r;
}

const QByteArray kText0 = "Subject: one\r\n\r\nfirst\r\n";
const QByteArray kText1 = QByteArray("Subject: two\r\n\r\n\xcf\xf0\xe8\xe2\xe5\xf2\x00\xff\r\n.\r\n", 30);
const QByteArray kText2 = "third";

double at(int month, int day, int hour)
{
    return qv::core::toOleDate(QDateTime(QDate(2026, month, day), QTime(hour, 0)));
}

void writeArchive(const qv::test::TempDataDir &dir)
{
    dir.write(QStringLiteral("archive.spi"),
              handEntry(0, kText0.size(), "a@b", "one", at(3, 1, 10), 0)
                  + handEntry(kText0.size(), kText1.size(), "\xc8\xe2\xe0\xed <i@b>", "\xcf\xf0\xe8\xe2\xe5\xf2",
                              at(3, 5, 12), 1)
                  + handEntry(kText0.size() + kText1.size(), kText2.size(), "c@d", "three", at(3, 9, 8), 5));
    dir.write(QStringLiteral("archive.spd"), kText0 + kText1 + kText2);
}

} // namespace

class tst_cli_archive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listJson();
    void listRangeKeepsIndexes();
    void listPlain();
    void showIsByteForByte();
    void showErrors();
    void damagedIndex();
    void clear();
    void usage_data();
    void usage();
};

void tst_cli_archive::listJson()
{
    qv::test::TempDataDir dir;
    QCOMPARE(archive(dir, {QStringLiteral("list"), QStringLiteral("--json")}).out, QByteArray("[]\n"));
    writeArchive(dir);
    const Run r = archive(dir, {QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray a = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(a.size(), 3);
    const QJsonObject e = a.at(1).toObject();
    QCOMPARE(e.value(QStringLiteral("Index")).toInt(), 1);
    QCOMPARE(e.value(QStringLiteral("DataOffset")).toInt(), kText0.size());
    QCOMPARE(e.value(QStringLiteral("DataLength")).toInt(), kText1.size());
    QCOMPARE(e.value(QStringLiteral("From")).toString(), QStringLiteral("Иван <i@b>"));
    QCOMPARE(e.value(QStringLiteral("To")).toString(), QStringLiteral("to"));
    QCOMPARE(e.value(QStringLiteral("Subject")).toString(), QStringLiteral("Привет"));
    QCOMPARE(e.value(QStringLiteral("ArchivedAt")).toString(), QStringLiteral("2026-03-05 12:00:00"));
    QCOMPARE(e.value(QStringLiteral("MessageDate")).toString(),
             qv::core::fromOleDate(46000.0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(e.value(QStringLiteral("Mark")).toInt(), 1);
    QCOMPARE(e.value(QStringLiteral("HasAttachments")).toInt(), 1);
}

void tst_cli_archive::listRangeKeepsIndexes()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    const Run r = runCli(dir, {QStringLiteral("--json"), QStringLiteral("archive"), QStringLiteral("list"),
                               QStringLiteral("--from"), QStringLiteral("2026-03-02"), QStringLiteral("--to"),
                               QStringLiteral("2026-03-09")});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray a = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(a.size(), 2);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("Index")).toInt(), 1);
    QCOMPARE(a.at(1).toObject().value(QStringLiteral("Index")).toInt(), 2);
}

void tst_cli_archive::listPlain()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    const Run r = archive(dir, {QStringLiteral("list")});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("0\t2026-03-01 10:00:00\tnot-spam\t23\ta@b\tone"));
    QCOMPARE(lines[1], QString::fromUtf8("1\t2026-03-05 12:00:00\tspam\t30\tИван <i@b>\tПривет").toUtf8());
    QVERIFY(lines[2].contains("\tundetermined\t"));
}

void tst_cli_archive::showIsByteForByte()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    const Run r = archive(dir, {QStringLiteral("show"), QStringLiteral("1")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, kText1);
    QCOMPARE(archive(dir, {QStringLiteral("show"), QStringLiteral("2")}).out, kText2);
}

void tst_cli_archive::showErrors()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    Run r = archive(dir, {QStringLiteral("show"), QStringLiteral("3")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("holds 3"));
    // An entry whose text lies past the end of the data file.
    dir.write(QStringLiteral("archive.spd"), kText0);
    r = archive(dir, {QStringLiteral("show"), QStringLiteral("1")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY(r.err.contains("lies outside"));
    QCOMPARE(archive(dir, {QStringLiteral("show"), QStringLiteral("0")}).out, kText0);
}

void tst_cli_archive::damagedIndex()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    dir.write(QStringLiteral("archive.spi"), dir.read(QStringLiteral("archive.spi")).left(392 * 2 + 17));
    const Run r = archive(dir, {QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 2);
    QVERIFY(r.err.contains("ends inside an entry"));
}

void tst_cli_archive::clear()
{
    qv::test::TempDataDir dir;
    writeArchive(dir);
    {
        qv::core::DataDirLock desktop;
        QVERIFY(desktop.tryLock(qv::core::DataDirLock::Mode::Exclusive));
        QCOMPARE(archive(dir, {QStringLiteral("clear")}).exitCode, 1);
        QVERIFY(dir.exists(QStringLiteral("archive.spi")));
    }
    QCOMPARE(archive(dir, {QStringLiteral("clear")}).exitCode, 0);
    QVERIFY(!dir.exists(QStringLiteral("archive.spi")));
    QVERIFY(!dir.exists(QStringLiteral("archive.spd")));
    QCOMPARE(archive(dir, {QStringLiteral("clear")}).exitCode, 0);
}

void tst_cli_archive::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown") << QStringList{QStringLiteral("drop")};
    QTest::newRow("from without to") << QStringList{QStringLiteral("list"), QStringLiteral("--from"), QStringLiteral("2026-01-01")};
    QTest::newRow("bad date") << QStringList{QStringLiteral("list"), QStringLiteral("--from"), QStringLiteral("1.1.2026"),
                                             QStringLiteral("--to"), QStringLiteral("2026-01-02")};
    QTest::newRow("show without index") << QStringList{QStringLiteral("show")};
    QTest::newRow("show negative") << QStringList{QStringLiteral("show"), QStringLiteral("-1")};
    QTest::newRow("clear with argument") << QStringList{QStringLiteral("clear"), QStringLiteral("x")};
}

void tst_cli_archive::usage()
{
    QFETCH(QStringList, args);
    qv::test::TempDataDir dir;
    QCOMPARE(archive(dir, args).exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_cli_archive)
#include "tst_cli_archive.moc"
