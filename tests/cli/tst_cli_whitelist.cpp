/*
 * Runs the whitelist subcommand of the command line program and checks its exit codes, its output
 * and the bytes it leaves in friends.dat. Each test makes its own TempDataDir, so no list carries
 * over from one test to another, while the commands within a test build on the file the previous
 * command left. Some tests write friends.dat themselves to fix the starting state, others let the
 * add command create it. Across the tests exit code 0 means the command did its work, 1 that it
 * failed or refused, and 2 that it was called wrongly.
 */
#include "core/DataDirLock.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

using Run = qv::test::CliRun;
using qv::test::runCli;

// Puts the subcommand name first, so callers pass only what follows it. The list is taken by
// value, so the caller's copy stays as it was. A global option has to come before the subcommand,
// which is why the --json check calls runCli directly.
Run wl(const qv::test::TempDataDir &dir, QStringList args)
{
    args.prepend(QStringLiteral("whitelist"));
    return runCli(dir, args);
}

} // namespace

class tst_cli_whitelist : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addListRemoveClear();
    void cyrillicAddIsCaseInsensitiveAndStoredAs1251();
    // Qt Test pairs match_data with match by name and runs match once for each row.
    void match_data();
    void match();
    void importAndExport();
    void importContacts();
    void importContactsWithoutAddresses();
    void usageAndErrors();
    void refusesWhileDesktopRuns();
};

void tst_cli_whitelist::addListRemoveClear()
{
    qv::test::TempDataDir dir;
    // With no entries the command prints nothing, not even a line end.
    QCOMPARE(wl(dir, {QStringLiteral("list")}).out, QByteArray());
    QCOMPARE(wl(dir, {QStringLiteral("add"), QStringLiteral("John@Example.com")}).exitCode, 0);
    QCOMPARE(wl(dir, {QStringLiteral("add"), QStringLiteral("*@friends.org")}).exitCode, 0);
    // On disk every entry ends in CR LF, the last one too, and keeps the letter case it was typed
    // in. The printed list uses a bare LF instead.
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("John@Example.com\r\n*@friends.org\r\n"));

    // A duplicate that differs only in case is not an error: the exit code stays 0 and the message
    // quotes the stored spelling, not the one just typed.
    Run r = wl(dir, {QStringLiteral("add"), QStringLiteral("john@example.COM")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("already listed: John@Example.com\n"));

    r = wl(dir, {QStringLiteral("list")});
    QCOMPARE(r.out, QByteArray("John@Example.com\n*@friends.org\n"));
    r = runCli(dir, {QStringLiteral("--json"), QStringLiteral("whitelist"), QStringLiteral("list")});
    QCOMPARE(QJsonDocument::fromJson(r.out).array(),
             (QJsonArray{QStringLiteral("John@Example.com"), QStringLiteral("*@friends.org")}));

    QCOMPARE(wl(dir, {QStringLiteral("remove"), QStringLiteral("JOHN@example.com")}).exitCode, 0);
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("*@friends.org\r\n"));
    // Removing an absent entry fails with 1, whereas adding a present one succeeds.
    r = wl(dir, {QStringLiteral("remove"), QStringLiteral("nobody@x.ru")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.isEmpty());

    QCOMPARE(wl(dir, {QStringLiteral("clear")}).exitCode, 0);
    // Clearing leaves an empty file in place; it does not delete it.
    QVERIFY(dir.exists(QStringLiteral("friends.dat")));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray());
}

void tst_cli_whitelist::cyrillicAddIsCaseInsensitiveAndStoredAs1251()
{
    qv::test::TempDataDir dir;
    QCOMPARE(wl(dir, {QStringLiteral("add"), QStringLiteral("Иван@почта.рф")}).exitCode, 0);
    // Windows-1251 takes one byte for each Cyrillic letter, for example C8 for И and E2 for в,
    // while @ and the dot stay ASCII.
    QCOMPARE(dir.read(QStringLiteral("friends.dat")),
             QByteArray("\xC8\xE2\xE0\xED@\xEF\xEE\xF7\xF2\xE0.\xF0\xF4\r\n"));
    // Every letter here has the opposite case of the stored one, so a comparison that folds ASCII
    // only would add a second entry. The message comes out as UTF-8 although the file is
    // Windows-1251.
    const Run r = wl(dir, {QStringLiteral("add"), QStringLiteral("иВАН@ПОЧТА.РФ")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("already listed: Иван@почта.рф\n").toUtf8());
    QCOMPARE(wl(dir, {QStringLiteral("list")}).out, QStringLiteral("Иван@почта.рф\n").toUtf8());
}

void tst_cli_whitelist::match_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("pattern") << QStringLiteral("Anna@FRIENDS.org") << QByteArray("match\n");
    QTest::newRow("exact other case") << QStringLiteral("JOHN@example.com") << QByteArray("match\n");
    // The whole address has to match; a listed address that is merely the start of the given one
    // does not count.
    QTest::newRow("longer") << QStringLiteral("john@example.com.ru") << QByteArray("no match\n");
    QTest::newRow("empty") << QString() << QByteArray("no match\n");
}

void tst_cli_whitelist::match()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, expected);
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "john@example.com\r\n*@friends.org\r\n");
    const Run r = wl(dir, {QStringLiteral("match"), address});
    // Both answers exit with 0, so a caller has to read the output to tell them apart.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expected);
}

void tst_cli_whitelist::importAndExport()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "old@x.ru\r\n");
    const QString source = dir.path() + QStringLiteral("/in.txt");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("OLD@x.ru\nnew@x.ru\r\n\rnext@x.ru");
    // Closing flushes the write buffer; without it the command could read a short file.
    file.close();
    Run r = wl(dir, {QStringLiteral("import"), source});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("added 2\n"));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("old@x.ru\r\nnew@x.ru\r\nnext@x.ru\r\n"));

    r = wl(dir, {QStringLiteral("import"), dir.path() + QStringLiteral("/missing.txt")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("missing.txt"));

    // A name without the extension gets .txt added, and the command prints the path it really
    // wrote.
    r = wl(dir, {QStringLiteral("export"), dir.path() + QStringLiteral("/friends")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.trimmed(), (dir.path() + QStringLiteral("/friends.txt")).toUtf8());
    QFile exported(dir.path() + QStringLiteral("/friends.txt"));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), QByteArray("old@x.ru\r\nnew@x.ru\r\nnext@x.ru\r\n"));

    // The check for the extension ignores case, so .TXT is kept as it is.
    r = wl(dir, {QStringLiteral("export"), dir.path() + QStringLiteral("/friends.TXT")});
    QCOMPARE(r.out.trimmed(), (dir.path() + QStringLiteral("/friends.TXT")).toUtf8());
    QVERIFY(QFile::exists(dir.path() + QStringLiteral("/friends.TXT")));
}

void tst_cli_whitelist::importContacts()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "ANNA@example.com\r\n");
    const Run r = wl(dir, {QStringLiteral("import-contacts"),
                           QStringLiteral(QUORVEX_SOURCE_DIR "/tests/store/data/contacts/thunderbird.csv")});
    // The entry already present keeps its place and spelling, and the new ones follow it.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("added 3\n"));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")),
             QByteArray("ANNA@example.com\r\nboris@example.ru\r\nboris.work@example.ru\r\nnotes@example.com\r\n"));
}

void tst_cli_whitelist::importContactsWithoutAddresses()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "a@x.ru\r\n");
    const Run r = wl(dir, {QStringLiteral("import-contacts"),
                           QStringLiteral(QUORVEX_SOURCE_DIR "/tests/store/data/contacts/noemail.vcf")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), QStringLiteral("Невозможно импортировать адреса из Outlook."));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("a@x.ru\r\n"));
}

void tst_cli_whitelist::usageAndErrors()
{
    qv::test::TempDataDir dir;
    QCOMPARE(wl(dir, {}).exitCode, 2);
    QCOMPARE(wl(dir, {QStringLiteral("frobnicate")}).exitCode, 2);
    QCOMPARE(wl(dir, {QStringLiteral("add")}).exitCode, 2);
    QCOMPARE(wl(dir, {QStringLiteral("list"), QStringLiteral("extra")}).exitCode, 2);
    // The file holds one entry per line, so an address with a line end in it would turn into two.
    // It is refused with 1, not with the usage code.
    const Run r = wl(dir, {QStringLiteral("add"), QStringLiteral("two\nlines")});
    QCOMPARE(r.exitCode, 1);
    // Shows as well that none of the rejected calls above created the file.
    QVERIFY(!dir.exists(QStringLiteral("friends.dat")));
}

void tst_cli_whitelist::refusesWhileDesktopRuns()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("friends.dat"), "a@x.ru\r\n");
    // Plays the part of the running desktop program: while this exclusive lock is held, commands
    // that change the list must give up and leave the file alone.
    qv::core::DataDirLock desktop;
    QVERIFY(desktop.tryLock(qv::core::DataDirLock::Mode::Exclusive));
    const Run r = wl(dir, {QStringLiteral("add"), QStringLiteral("b@x.ru")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("a@x.ru\r\n"));
    // Reading is still allowed.
    QCOMPARE(wl(dir, {QStringLiteral("match"), QStringLiteral("a@x.ru")}).out, QByteArray("match\n"));
}

QTEST_GUILESS_MAIN(tst_cli_whitelist)
#include "tst_cli_whitelist.moc"
