/*
 * Runs quorvex-cli as a child process and checks its journal commands by exit code, output and the
 * files they leave. Each test builds its own TempDataDir, usually fills it through makeJournal,
 * which calls core::StoreCopy inside the test process, and then points the CLI at the same folder,
 * so the two sides meet only in files. The in-process calls take no folder argument, so the
 * TempDataDir has to be in place before them. Exit code 0 means success, 1 a refusal or damaged
 * data, 2 a wrong command line.
 */
#include "core/DataDirLock.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace qv;

namespace {

struct Run {
    // Stays -1 for a run that crashed. The tests expect 0, 1 or 2, so a crash cannot pass for an
    // expected refusal.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the CLI has ended, so files can be checked right after the call. An empty
// workingDir leaves the child in the test's own working folder.
Run runCli(const qv::test::TempDataDir &dir, const QStringList &args, const QString &workingDir = {})
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(QUORVEX_CLI_PATH),
                  QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data")} + args);
    // qFatal ends the whole test program: without a finished process there is no result that a
    // single test could judge.
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000))
        qFatal("quorvex-cli did not run");
    Run run;
    // QProcess gives a meaningful exit code only after a normal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The key in Windows-1251, one byte per letter: CF EE F7 F2 E0. It keeps the backslash although
// the file on disk lies under db/, and the CLI takes and prints the same key in UTF-8.
const QByteArray kCyrillicKey("db\\\xCF\xEE\xF7\xF2\xE0.sdb"); // db\Почта.sdb

// A journal with two copies, written by the program's own StoreCopy.
void makeJournal(const qv::test::TempDataDir &dir)
{
    dir.write(QStringLiteral("accounts.dat"), "accounts content");
    dir.write(QStringLiteral("db/Почта.sdb"), QByteArray("analyzer base ").repeated(50));
    // The files must exist before they are copied. The order counts too: the tests take record 0
    // to be accounts.dat and record 1 to be the Cyrillic key.
    QVERIFY(core::StoreCopy("accounts.dat"));
    QVERIFY(core::StoreCopy(kCyrillicKey));
}

} // namespace

class tst_cli_journal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A missing journal counts as an empty one, not as an error: plain output stays empty, while
    // JSON output is still a valid array.
    void listWithoutJournal()
    {
        qv::test::TempDataDir dir;
        Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray());
        r = runCli(dir, {QStringLiteral("--json"), QStringLiteral("journal"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), QByteArray("[]"));
    }

    void list()
    {
        qv::test::TempDataDir dir;
        makeJournal(dir);
        core::RecordContainer journal;
        QVERIFY(journal.load(core::journalPath()));
        // The expected sizes are read from the journal itself, so the test does not depend on how
        // small the packing makes the data.
        const qsizetype size0 = journal.records()[0].packed.size();
        const qsizetype size1 = journal.records()[1].packed.size();

        Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, "accounts.dat\t" + QByteArray::number(size0) + "\n" + QStringLiteral("db\\Почта.sdb").toUtf8()
                            + "\t" + QByteArray::number(size1) + "\n");

        // Here --json follows the command, while other tests put it first; both places have to
        // work.
        r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(r.exitCode, 0);
        const QJsonArray list = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].toObject(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("accounts.dat")},
                                                  {QStringLiteral("packedSize"), qint64(size0)}}));
        QCOMPARE(list[1].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("db\\Почта.sdb"));
        QCOMPARE(list[1].toObject().value(QStringLiteral("packedSize")).toInteger(), qint64(size1));
        // Exactly key and packedSize: a further field would fail here.
        QCOMPARE(list[1].toObject().keys().size(), 2);
    }

    void listDamagedJournal()
    {
        qv::test::TempDataDir dir;
        makeJournal(dir);
        const QByteArray bytes = dir.read(QStringLiteral("log.rdb"));
        // Cutting 7 bytes off the end hurts only the second record. The first must still be
        // listed, with one line on stderr and exit code 1 telling that the list is not complete.
        dir.write(QStringLiteral("log.rdb"), bytes.chopped(7));
        const Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.startsWith("accounts.dat\t"));
        QCOMPARE(r.out.count('\n'), 1);
        QVERIFY(r.err.contains("damaged"));
        QCOMPARE(r.err.count('\n'), 1);
    }

    void restore()
    {
        qv::test::TempDataDir dir;
        makeJournal(dir);
        // The test does not create the folder out/ itself before asking for a file in it.
        Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("restore"), QStringLiteral("accounts.dat"),
                             dir.path() + QStringLiteral("/out/accounts.dat")});
        QCOMPARE(r.exitCode, 0);
        QFile out(dir.path() + QStringLiteral("/out/accounts.dat"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("accounts content"));

        // A Cyrillic key given in UTF-8, a path relative to the working folder.
        r = runCli(dir,
                   {QStringLiteral("--json"), QStringLiteral("journal"), QStringLiteral("restore"),
                    QStringLiteral("db\\Почта.sdb"), QStringLiteral("base.sdb")},
                   dir.path());
        QCOMPARE(r.exitCode, 0);
        QFile base(dir.path() + QStringLiteral("/base.sdb"));
        QVERIFY(base.open(QIODevice::ReadOnly));
        QCOMPARE(base.readAll(), QByteArray("analyzer base ").repeated(50));
        const QJsonObject reply = QJsonDocument::fromJson(r.out).object();
        // The size of the unpacked content: "analyzer base " has 14 bytes, and 14 * 50 = 700.
        QCOMPARE(reply.value(QStringLiteral("size")).toInteger(), 700);
        // The reply names the full path although the argument was relative to the working folder.
        QCOMPARE(reply.value(QStringLiteral("path")).toString(), dir.path() + QStringLiteral("/base.sdb"));
    }

    void restoreMissingKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("absent") << QStringLiteral("rules.dat");
        // Keys are compared with regard to case, so Accounts.dat does not find accounts.dat.
        QTest::newRow("case differs") << QStringLiteral("Accounts.dat");
        // This character has no Windows-1251 code, so no stored key can equal it; the answer must
        // be the same as for an absent key.
        QTest::newRow("not Windows-1251") << QStringLiteral("db\\中.sdb");
    }
    void restoreMissingKey()
    {
        QFETCH(QString, key);
        qv::test::TempDataDir dir;
        makeJournal(dir);
        const QString target = dir.path() + QStringLiteral("/restored.dat");
        const Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("restore"), key, target});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("no copy of"));
        // A failed restore must not leave an empty or partial target behind.
        QVERIFY(!QFile::exists(target));
    }

    // Unlike list, restore fails without a journal, because the copy asked for cannot be
    // delivered.
    void restoreWithoutJournal()
    {
        qv::test::TempDataDir dir;
        const Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("restore"), QStringLiteral("accounts.dat"),
                                   dir.path() + QStringLiteral("/x")});
        QCOMPARE(r.exitCode, 1);
    }

    void restoreRefusedWhileTheDesktopProgramRuns()
    {
        qv::test::TempDataDir dir;
        makeJournal(dir);
        core::DataDirLock desktop;
        // Held by the test process until the function ends, so the CLI, being another process,
        // meets a lock that is taken.
        QVERIFY(desktop.tryLock(core::DataDirLock::Mode::Exclusive));
        const Run r = runCli(dir, {QStringLiteral("journal"), QStringLiteral("restore"), QStringLiteral("accounts.dat"),
                                   dir.file(QStringLiteral("accounts.dat"))});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(dir.read(QStringLiteral("accounts.dat")), QByteArray("accounts content"));
        // Listing changes nothing and is allowed.
        QCOMPARE(runCli(dir, {QStringLiteral("journal"), QStringLiteral("list")}).exitCode, 0);
    }

    // Each row is a command line wrong in itself, by a missing, unknown or surplus word. It must
    // give 2 and the usage text, unlike the 1 of a well-formed command that fails.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no subcommand") << QStringList{QStringLiteral("journal")};
        QTest::newRow("unknown subcommand") << QStringList{QStringLiteral("journal"), QStringLiteral("show")};
        QTest::newRow("list with argument") << QStringList{QStringLiteral("journal"), QStringLiteral("list"),
                                                           QStringLiteral("x")};
        QTest::newRow("restore without path") << QStringList{QStringLiteral("journal"), QStringLiteral("restore"),
                                                             QStringLiteral("accounts.dat")};
        QTest::newRow("restore with three") << QStringList{QStringLiteral("journal"), QStringLiteral("restore"),
                                                           QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        qv::test::TempDataDir dir;
        const Run r = runCli(dir, args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("usage: "));
    }
};

QTEST_GUILESS_MAIN(tst_cli_journal)
#include "tst_cli_journal.moc"
