/*
 * Runs the CLI's mask command in a child process and checks its exit code and output. Each data
 * row supplies a text, a mask and the exact line expected on standard output, while the usage test
 * passes one argument too few. Each run gets a new temporary data directory, so no state carries
 * over between rows.
 */
#include "support/TempDataDir.h"

#include <QProcess>
#include <QTest>

class tst_cli_mask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mask_data();
    void mask();
    void usage();
};

namespace {

// The process returned has already finished and belongs to the caller. A failed start or a timeout
// ends the whole test program through qFatal.
QProcess *run(const qv::test::TempDataDir &dir, const QStringList &args)
{
    auto *process = new QProcess;
    process->start(QStringLiteral(QUORVEX_CLI_PATH),
                   QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data"),
                               QStringLiteral("mask")}
                       + args);
    if (!process->waitForStarted(10000) || !process->waitForFinished(30000))
        qFatal("quorvex-cli did not run");
    return process;
}

} // namespace

void tst_cli_mask::mask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("domain") << QStringLiteral("Anna@Example.com") << QStringLiteral("*@example.COM") << QByteArray("match\n");
    // Here ? needs a character between a and c; after a star, as in the next row, it may match
    // nothing.
    QTest::newRow("a?c ac") << QStringLiteral("ac") << QStringLiteral("a?c") << QByteArray("no match\n");
    QTest::newRow("a*? a") << QStringLiteral("a") << QStringLiteral("a*?") << QByteArray("match\n");
    QTest::newRow("set") << QStringLiteral("b1") << QStringLiteral("[a-c][!a-z]") << QByteArray("match\n");
    QTest::newRow("unclosed") << QStringLiteral("[a") << QStringLiteral("[a") << QByteArray("no match\n");
    // UTF-8 on the command line, compared as Windows-1251: Cyrillic case is
    // not folded by the matcher.
    QTest::newRow("cyrillic") << QStringLiteral("почта") << QStringLiteral("п*а") << QByteArray("match\n");
    QTest::newRow("cyrillic case") << QStringLiteral("ПОЧТА") << QStringLiteral("п*") << QByteArray("no match\n");
}

void tst_cli_mask::mask()
{
    QFETCH(QString, text);
    QFETCH(QString, mask);
    QFETCH(QByteArray, expected);
    qv::test::TempDataDir dir;
    std::unique_ptr<QProcess> p(run(dir, {text, mask}));
    // A mismatch also exits with 0, so only the printed line tells the results apart.
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->readAllStandardOutput(), expected);
}

void tst_cli_mask::usage()
{
    qv::test::TempDataDir dir;
    std::unique_ptr<QProcess> p(run(dir, {QStringLiteral("only-one")}));
    QCOMPARE(p->exitCode(), 2);
    QVERIFY(p->readAllStandardError().startsWith("usage: "));
}

QTEST_GUILESS_MAIN(tst_cli_mask)
#include "tst_cli_mask.moc"
