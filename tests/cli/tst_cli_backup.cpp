#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runCli(const qv::test::TempDataDir &dir, const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEX_CLI_PATH),
                  QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data")} + args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000))
        qFatal("quorvex-cli did not run");
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class tst_cli_backup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void backupAndRestoreChosenKinds();
    void restoredSettingsStayAfterTheNextRead();
    void badHeaderRefused();
    void refusedItemsAreReported();
    void usageErrors_data();
    void usageErrors();
};

void tst_cli_backup::backupAndRestoreChosenKinds()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), "rules v1");
    dir.write(QStringLiteral("friends.dat"), "friends v1");
    const QString bak = dir.file(QStringLiteral("out.bak"));
    Run run = runCli(dir, {QStringLiteral("backup"), QStringLiteral("--out"), bak, QStringLiteral("--kinds"),
                           QStringLiteral("rules,whitelist")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("2 items"), run.out.constData());
    QVERIFY(QFile(bak).size() > 34);

    dir.write(QStringLiteral("rules.dat"), "rules v2");
    dir.write(QStringLiteral("friends.dat"), "friends v2");
    run = runCli(dir, {QStringLiteral("restore"), bak, QStringLiteral("--kinds"), QStringLiteral("whitelist")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed(), QByteArray("1 of 2 items restored"));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("friends v1"));
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("rules v2"));
}

void tst_cli_backup::restoredSettingsStayAfterTheNextRead()
{
    // Settings are stamped at an odd length, so they never verify and every
    // read goes through their journal copy.
    qv::test::TempDataDir dir;
    const QString port = QStringLiteral("sePOP3port");
    QCOMPARE(runCli(dir, {QStringLiteral("settings"), QStringLiteral("set"), port, QStringLiteral("2110")}).exitCode, 0);
    const QString bak = dir.file(QStringLiteral("settings.bak"));
    QCOMPARE(runCli(dir, {QStringLiteral("backup"), QStringLiteral("--out"), bak, QStringLiteral("--kinds"),
                          QStringLiteral("settings")}).exitCode, 0);
    QCOMPARE(runCli(dir, {QStringLiteral("settings"), QStringLiteral("set"), port, QStringLiteral("3110")}).exitCode, 0);

    QCOMPARE(runCli(dir, {QStringLiteral("restore"), bak}).exitCode, 0);
    const Run shown = runCli(dir, {QStringLiteral("settings"), QStringLiteral("show")});
    QVERIFY2(shown.out.contains("sePOP3port = 2110\n"), shown.out.constData());
}

void tst_cli_backup::badHeaderRefused()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), "rules");
    QByteArray header(34, '\0');
    header.replace(0, 6, QByteArray("SPMBK\x1F", 6));
    header[32] = char(400 & 0xFF);
    header[33] = char(400 >> 8);
    dir.write(QStringLiteral("bad.bak"), header);
    const Run run = runCli(dir, {QStringLiteral("restore"), dir.file(QStringLiteral("bad.bak"))});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Error! Backup file CRC invalid"), run.err.constData());
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray("rules"));
    const Run missing = runCli(dir, {QStringLiteral("restore"), dir.file(QStringLiteral("none.bak"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("Error! Backup file not found!"));
}

// A crafted backup: a file of another name for db, and the white list.
void tst_cli_backup::refusedItemsAreReported()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "friends v1");
    dir.write(QStringLiteral("db/box.sdb"), "base");
    const QString bak = dir.file(QStringLiteral("out.bak"));
    QCOMPARE(runCli(dir, {QStringLiteral("backup"), QStringLiteral("--out"), bak}).exitCode, 0);
    QByteArray bytes = dir.read(QStringLiteral("out.bak"));
    QCOMPARE(bytes.mid(35, 6), QByteArray("box.sd"));
    bytes.replace(35, 7, "box.exe");
    QFile file(bak);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QFile::remove(dir.file(QStringLiteral("db/box.sdb")));
    dir.write(QStringLiteral("friends.dat"), "friends v2");

    const Run run = runCli(dir, {QStringLiteral("restore"), bak});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("left out box.exe: "), run.err.constData());
    QCOMPARE(run.out.trimmed(), QByteArray("1 of 2 items restored"));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("friends v1"));
    QVERIFY(!dir.exists(QStringLiteral("db/box.exe")));
}

void tst_cli_backup::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no out") << QStringList{QStringLiteral("backup")};
    QTest::newRow("bad kind") << QStringList{QStringLiteral("backup"), QStringLiteral("--out"), QStringLiteral("x.bak"),
                                             QStringLiteral("--kinds"), QStringLiteral("mail")};
    QTest::newRow("half range") << QStringList{QStringLiteral("backup"), QStringLiteral("--out"), QStringLiteral("x.bak"),
                                               QStringLiteral("--archive-from"), QStringLiteral("2026-01-01")};
    QTest::newRow("bad date") << QStringList{QStringLiteral("backup"), QStringLiteral("--out"), QStringLiteral("x.bak"),
                                             QStringLiteral("--archive-from"), QStringLiteral("2026-13-01"),
                                             QStringLiteral("--archive-to"), QStringLiteral("2026-01-02")};
    QTest::newRow("restore no file") << QStringList{QStringLiteral("restore")};
}

void tst_cli_backup::usageErrors()
{
    QFETCH(QStringList, args);
    qv::test::TempDataDir dir;
    QCOMPARE(runCli(dir, args).exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_cli_backup)
#include "tst_cli_backup.moc"
