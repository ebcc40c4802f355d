/*
 * Checks the stats command of the command line program, which prints the daily mail counters of
 * one mailbox or of all of them. Each test creates its own data directory, adds accounts through
 * the program itself and then writes statistics files byte by byte, so reading is tested without
 * relying on the program's own writer. The directory has to exist before addAccount() and
 * writeStats() are called. With --mailbox the JSON result is one object, without it an array with
 * one entry per mailbox.
 */
#include "core/OleDate.h"
#include "store/AccountList.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>

namespace {

using Run = qv::test::CliRun;
using qv::test::runCli;

// A day record laid out by hand (the test machines are little-endian).
QByteArray record(QDate day, qint32 spam, qint32 good, quint32 goodVolume, double minSpeed, double maxSpeed,
                  qint32 clients)
{
    // One record is 64 bytes. Everything starts as zero, so the fields not filled in below, such
    // as the bytes from 16 to 27, read as 0.
    QByteArray r(64, '\0');
    // OLE dates count days from 30 December 1899 as a double, so 1 March 2026 is stored as
    // 46082.0.
    const double date = qv::core::toOleDate(day);
    std::memcpy(r.data(), &date, 8);
    std::memcpy(r.data() + 8, &spam, 4);
    std::memcpy(r.data() + 12, &good, 4);
    std::memcpy(r.data() + 28, &goodVolume, 4);
    std::memcpy(r.data() + 40, &minSpeed, 8);
    std::memcpy(r.data() + 48, &maxSpeed, 8);
    std::memcpy(r.data() + 56, &clients, 4);
    return r;
}

// QVERIFY only returns from the function it stands in. When it fails here, the failure is recorded
// but the calling test goes on.
void addAccount(const qv::test::TempDataDir &dir, const QString &name)
{
    const QString pw = dir.path() + QStringLiteral("/pw");
    QFile f(pw);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("secret\n");
    // Closing writes out the buffered text; the child process could otherwise find an empty
    // password file.
    f.close();
    const Run r = runCli(dir, {QStringLiteral("accounts"), QStringLiteral("add"), QStringLiteral("--name"), name,
                               QStringLiteral("--server"), QStringLiteral("pop.example.org"),
                               QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password-file"), pw});
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

// The name is passed as Windows-1251 bytes, because the file's path is derived from them. The file
// is closed when f goes out of scope, before the program is started.
void writeStats(const QByteArray &name1251, const QByteArray &content)
{
    const QString path = qv::store::AccountList::statisticsFile(name1251);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

} // namespace

class tst_cli_stats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneDayAndRange();
    void todayForEveryMailbox();
    void plainText();
    void errors_data();
    void errors();
};

void tst_cli_stats::oneDayAndRange()
{
    qv::test::TempDataDir dir;
    addAccount(dir, QStringLiteral("Почта"));
    // The bytes spell the same mailbox name in Windows-1251. The three days differ by powers of
    // ten, so a sum shows which of them went into it.
    writeStats("\xcf\xee\xf7\xf2\xe0", record(QDate(2026, 3, 1), 1, 2, 300, 0, 5, 1)
                                          + record(QDate(2026, 3, 2), 10, 20, 3000, 2.5, 7.5, 0)
                                          + record(QDate(2026, 3, 3), 100, 0, 0, 1.5, 3, 2));

    // Without --to the range is the single day given by --from. Here --json follows the command,
    // in the next run it comes first; both places must work.
    Run r = runCli(dir, {QStringLiteral("stats"), QStringLiteral("--mailbox"), QStringLiteral("Почта"),
                         QStringLiteral("--from"), QStringLiteral("2026-03-02"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("Mailbox")).toString(), QStringLiteral("Почта"));
    QCOMPARE(o.value(QStringLiteral("Date")).toString(), QStringLiteral("2026-03-02"));
    QCOMPARE(o.value(QStringLiteral("SpamCount")).toInt(), 10);
    QCOMPARE(o.value(QStringLiteral("GoodCount")).toInt(), 20);
    QCOMPARE(o.value(QStringLiteral("GoodVolume")).toInt(), 3000);
    QCOMPARE(o.value(QStringLiteral("MinSpeed")).toDouble(), 2.5);

    r = runCli(dir, {QStringLiteral("--json"), QStringLiteral("stats"), QStringLiteral("--mailbox"),
                     QStringLiteral("Почта"), QStringLiteral("--from"), QStringLiteral("2026-03-01"),
                     QStringLiteral("--to"), QStringLiteral("2026-03-03")});
    QCOMPARE(r.exitCode, 0);
    o = QJsonDocument::fromJson(r.out).object();
    // 1 + 10 + 100: both end days belong to the range.
    QCOMPARE(o.value(QStringLiteral("SpamCount")).toInt(), 111);
    QCOMPARE(o.value(QStringLiteral("GoodCount")).toInt(), 22);
    QCOMPARE(o.value(QStringLiteral("GoodVolume")).toInt(), 3300);
    // The lowest speeds are 0, 2.5 and 1.5. The 0 of the first day counts as no measurement,
    // otherwise the result would be 0 and not 1.5.
    QCOMPARE(o.value(QStringLiteral("MinSpeed")).toDouble(), 1.5);
    QCOMPARE(o.value(QStringLiteral("MaxSpeed")).toDouble(), 7.5);
    QCOMPARE(o.value(QStringLiteral("ClientCount")).toInt(), 3);
    QCOMPARE(o.value(QStringLiteral("Date")).toDouble(), 0.0);
}

void tst_cli_stats::todayForEveryMailbox()
{
    qv::test::TempDataDir dir;
    addAccount(dir, QStringLiteral("Home"));
    addAccount(dir, QStringLiteral("Work"));
    // Only Work gets a file. Home must still be listed, with today's date and zero counts, instead
    // of being left out or causing an error.
    writeStats("Work", record(QDate::currentDate(), 4, 0, 0, 0, 0, 0));
    const Run r = runCli(dir, {QStringLiteral("stats"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray a = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(a.size(), 2);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("Mailbox")).toString(), QStringLiteral("Home"));
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("SpamCount")).toInt(), 0);
    QCOMPARE(a.at(0).toObject().value(QStringLiteral("Date")).toString(),
             QDate::currentDate().toString(Qt::ISODate));
    QCOMPARE(a.at(1).toObject().value(QStringLiteral("SpamCount")).toInt(), 4);
}

void tst_cli_stats::plainText()
{
    qv::test::TempDataDir dir;
    addAccount(dir, QStringLiteral("Home"));
    writeStats("Home", record(QDate(2026, 3, 1), 1, 2, 300, 0.5, 5, 1));
    const Run r = runCli(dir, {QStringLiteral("stats"), QStringLiteral("--from"), QStringLiteral("2026-03-01")});
    QCOMPARE(r.exitCode, 0);
    // The whole output is compared, so this fixes the order of the lines, the zero lines for
    // fields the record leaves empty and speeds without padding: 0.5 and 5.
    QCOMPARE(r.out, QByteArray("Mailbox: Home\nDate: 2026-03-01\nSpamCount: 1\nGoodCount: 2\nUnknownCount: 0\n"
                               "WhiteCount: 0\nSpamVolume: 0\nGoodVolume: 300\nUnknownVolume: 0\n"
                               "MinSpeed: 0.5\nMaxSpeed: 5\nClientCount: 1\n"));
}

void tst_cli_stats::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // A well-formed request for a mailbox that does not exist gives 1; the other rows are wrong as
    // typed and give 2.
    QTest::newRow("unknown mailbox") << QStringList{QStringLiteral("--mailbox"), QStringLiteral("Nope")} << 1;
    QTest::newRow("to without from") << QStringList{QStringLiteral("--to"), QStringLiteral("2026-01-01")} << 2;
    QTest::newRow("bad date") << QStringList{QStringLiteral("--from"), QStringLiteral("yesterday")} << 2;
    QTest::newRow("stray argument") << QStringList{QStringLiteral("Home")} << 2;
}

void tst_cli_stats::errors()
{
    QFETCH(QStringList, args);
    qv::test::TempDataDir dir;
    // QFETCH makes a local copy, so the row's list can be extended in place.
    args.prepend(QStringLiteral("stats"));
    // QTEST compares with the exitCode column of the current row, which therefore needs no QFETCH.
    QTEST(runCli(dir, args).exitCode, "exitCode");
}

QTEST_GUILESS_MAIN(tst_cli_stats)
#include "tst_cli_stats.moc"
