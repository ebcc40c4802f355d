/*
 * Runs quorvex-cli's recode command as a child process and compares the exit code, output and
 * error text with what is expected. The tests hand the program codepage samples by path or through
 * standard input, and the plain output must match a Windows-1251 sample byte for byte. Two of the
 * tests are table driven: Qt Test calls the _data slot first, then the test slot once per row.
 * Each run gets a new temporary data directory, so no state passes between runs.
 */
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

// Ends with a slash, so a bare file name can be appended.
const QString kFixtures = QStringLiteral(QUORVEX_SOURCE_DIR "/tests/mail/data/codepages/");

QByteArray fixture(const QString &name)
{
    QFile file(kFixtures + name);
    // Aborts the whole run, because an empty array returned here could pass for a real sample in a
    // comparison.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

struct Run {
    // Stays -1 for a crashed process, which no test expects, so a crash cannot pass as an expected
    // failure code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the program with --data-dir ahead of the caller's arguments, feeds it stdinData and
// blocks until it exits. Start and finish have separate time limits, 10 and 30 seconds.
Run runCli(const QString &dataDir, const QStringList &args, const QByteArray &stdinData = {})
{
    QProcess process;
    process.start(QStringLiteral(QUORVEX_CLI_PATH), QStringList{QStringLiteral("--data-dir"), dataDir} + args);
    if (!process.waitForStarted(10000))
        qFatal("quorvex-cli did not start");
    process.write(stdinData);
    // Signals end of input. Without it a command that reads standard input to its end would wait
    // until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        qFatal("quorvex-cli did not finish");
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class tst_cli_recode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromFile_data();
    void fromFile();
    void fromStdin();
    void emptyInput();
    void json();
    void errors_data();
    void errors();
};

void tst_cli_recode::fromFile_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The streaming order has to follow the column order above: from, input, expected.
    const auto addRow = [](const char *name, const char *from, const char *input, const char *expected) {
        QTest::newRow(name) << QString::fromLatin1(from) << QString::fromLatin1(input) << QString::fromLatin1(expected);
    };
    addRow("auto KOI8-R", "auto", "sentence.koi8-r", "sentence.cp1251");
    addRow("auto IBM866", "auto", "sentence.ibm866", "sentence.cp1251");
    // Windows-1251 has no box-drawing characters, so this sample has an expected file of its own
    // instead of a plain re-encoding.
    addRow("auto box drawing", "auto", "box.ibm866", "box.expected.cp1251");
    addRow("auto Windows-1251", "auto", "sentence.cp1251", "sentence.cp1251");
    // Ukrainian letters (Ґ Є І Ї) that KOI8-R lacks: the KOI8-U reading wins.
    addRow("auto KOI8-U", "auto", "ukrainian.koi8-u", "ukrainian.cp1251");
    addRow("koi8-r", "koi8-r", "sentence.koi8-r", "sentence.cp1251");
    addRow("iso-8859-5", "iso-8859-5", "sentence.iso-8859-5", "sentence.cp1251");
    addRow("ibm866", "ibm866", "box.ibm866", "box.expected.cp1251");
    addRow("koi8-u", "koi8-u", "ukrainian.koi8-u", "ukrainian.cp1251");
    addRow("utf-8", "utf-8", "ukrainian.utf-8", "ukrainian.cp1251");
    // The same sample as the koi8-r row, so the name must match regardless of case.
    addRow("upper-case name", "KOI8-R", "sentence.koi8-r", "sentence.cp1251");
}

void tst_cli_recode::fromFile()
{
    QFETCH(QString, from);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    qv::test::TempDataDir dir;
    const Run run = runCli(dir.path(), {QStringLiteral("recode"), QStringLiteral("--from"), from, kFixtures + input});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, fixture(expected));
    QVERIFY(run.err.isEmpty());
}

// Leaves out the file argument, so the text arrives through standard input. This is also where
// auto has to recognise ISO-8859-5; the table above names that encoding explicitly.
void tst_cli_recode::fromStdin()
{
    qv::test::TempDataDir dir;
    const Run run = runCli(dir.path(), {QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("auto")},
                           fixture(QStringLiteral("sentence.iso-8859-5")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, fixture(QStringLiteral("sentence.cp1251")));
}

void tst_cli_recode::emptyInput()
{
    qv::test::TempDataDir dir;
    // With no stdinData the channel closes at once, so the program sees zero bytes. That counts as
    // success, not as an error.
    const Run run = runCli(dir.path(), {QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("auto")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
}

void tst_cli_recode::json()
{
    qv::test::TempDataDir dir;
    const Run run = runCli(dir.path(), {QStringLiteral("--json"), QStringLiteral("recode"), QStringLiteral("--from"),
                                        QStringLiteral("koi8-u"), kFixtures + QStringLiteral("ukrainian.koi8-u")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    // JSON carries the text as Unicode, so it is compared with the UTF-8 sample and not the
    // Windows-1251 one.
    QCOMPARE(object.value(QStringLiteral("text")).toString().toUtf8(), fixture(QStringLiteral("ukrainian.utf-8")));
}

// Exit code 2 stands for wrong arguments, answered with the usage line, and 1 for a well-formed
// command whose file cannot be read.
void tst_cli_recode::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errStart");
    QTest::newRow("no --from") << QStringList{QStringLiteral("recode")} << 2 << QByteArray("usage: recode");
    QTest::newRow("unknown source") << QStringList{QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("ebcdic")}
                                    << 2 << QByteArray("usage: recode");
    QTest::newRow("two files") << QStringList{QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("auto"),
                                              QStringLiteral("a"), QStringLiteral("b")}
                               << 2 << QByteArray("usage: recode");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("auto"),
                                                   QStringLiteral("--to")}
                                    << 2 << QByteArray("usage: recode");
    QTest::newRow("missing file") << QStringList{QStringLiteral("recode"), QStringLiteral("--from"), QStringLiteral("auto"),
                                                 QStringLiteral("/nonexistent/mail.txt")}
                                  << 1 << QByteArray("cannot read /nonexistent/mail.txt");
}

void tst_cli_recode::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errStart);
    qv::test::TempDataDir dir;
    const Run run = runCli(dir.path(), args);
    QCOMPARE(run.exitCode, exitCode);
    // Compares just the beginning, so the rest of the message may change freely. The full error
    // text is printed on failure.
    QVERIFY2(run.err.startsWith(errStart), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_cli_recode)
#include "tst_cli_recode.moc"
