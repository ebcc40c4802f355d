// Several quorvex-cli processes on one data directory at once: what one of
// them saves is not lost to another that read the files earlier and saves
// later (serve, learning), and a data folder without write access is named
// as such.

#include "check/MailBoxList.h"
#include "check/PendingMail.h"
#include "classify/AnalyzerBase.h"
#include "classify/RuleEvaluation.h"
#include "classify/StatisticalBase.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

using namespace qv;

namespace {

// A loopback port on which nothing listens: a deletion there fails at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

store::TAccount account(const QByteArray &name, quint16 port)
{
    store::TAccount a;
    a.Name = name;
    a.Server = "127.0.0.1";
    a.Port = port;
    a.UserName = name;
    return a;
}

QList<QByteArray> accountNames()
{
    store::AccountList accounts;
    accounts.load();
    QList<QByteArray> names;
    for (const store::TAccount &a : accounts.accounts())
        names.append(a.Name);
    return names;
}

// pending.dat with one judged message of `box` that is marked for the white
// list (and not for deletion), as a check would have left it.
void writePendingFriend(const store::AccountList &accounts, const QByteArray &box, const QByteArray &from)
{
    check::MailBoxList mailboxes;
    mailboxes.follow(accounts);
    check::MessageEntry entry(classify::kEntryFieldCount, "0");
    entry[classify::kFrom] = from;
    entry[classify::kWhiteListMark] = "1";
    const store::TAccount &a = accounts.at(accounts.find(box));
    mailboxes.at(mailboxes.find(box))
        .append(entry, "From: " + from + "\r\nSubject: hello\r\n\r\nhello\r\n",
                check::MessageOrigin(1, "uid-1", check::MessageSource(false, a.Server, a.Port, a.UserName)));
    QString error;
    QVERIFY2(check::SavePendingMail(mailboxes, &error), qPrintable(error));
}

// The word `prefix` + four letters that spell `n`.
QByteArray word(const QByteArray &prefix, int n)
{
    QByteArray letters(4, 'a');
    for (qsizetype i = letters.size() - 1; i >= 0; --i, n /= 26)
        letters[i] = char('a' + n % 26);
    return prefix + letters;
}

// `count` messages, each with `wordsEach` words no other message has.
QStringList writeMessages(const test::TempDataDir &dir, const QByteArray &prefix, int count, int wordsEach)
{
    QStringList paths;
    for (int m = 0; m < count; ++m) {
        QByteArray text = "From: someone@example.org\r\nSubject: note\r\n\r\n";
        for (int w = 0; w < wordsEach; ++w)
            text += word(prefix, m * wordsEach + w) + ' ';
        const QString path = dir.path() + QStringLiteral("/%1-%2.eml").arg(QLatin1String(prefix)).arg(m);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        paths.append(path);
    }
    return paths;
}

// The tests may run as root, to whom no folder is closed: the CLI then runs
// as the unprivileged user, who owns the data folder (its files may be
// readable by their owner only).
constexpr uid_t kUnprivileged = 65534;

void dropRootRights()
{
    if (::geteuid() == 0 && (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
        ::_exit(127);
}

bool handToTheCliUser(const QString &folder)
{
    if (::geteuid() != 0)
        return true;
    QStringList paths{folder};
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        paths.append(it.next());
    for (const QString &path : std::as_const(paths)) {
        if (::chown(QFile::encodeName(path).constData(), kUnprivileged, kUnprivileged) != 0)
            return false;
    }
    return true;
}

} // namespace

class tst_cli_concurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changesMadeWhileServeRunsSurviveItsSaves();
    void twoLearnRunsAtOnceBothCount();
    void readOnlyDataFolderIsNamed();
    void restoreWaitsUntilServeHasStopped();
};

void tst_cli_concurrency::changesMadeWhileServeRunsSurviveItsSaves()
{
    test::TempDataDir dir;
    const quint16 port = closedPort();
    {
        store::AccountList accounts;
        QCOMPARE(accounts.add(account("box", port)), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
        writePendingFriend(accounts, "box", "friend@example.org");
    }
    dir.write(store::WhiteList::fileName(), "old@example.org\r\nkeep@example.org\r\n");
    dir.write(QStringLiteral("pw"), "secret");

    test::ServeProcess serve(dir);
    QVERIFY(serve.waitForPort() != 0);
    auto run = test::runCli(dir, {QStringLiteral("accounts"), QStringLiteral("add"), QStringLiteral("--name"),
                                  QStringLiteral("second"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("--user"), QStringLiteral("second"), QStringLiteral("--password-file"),
                                  dir.file(QStringLiteral("pw"))});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    run = test::runCli(dir, {QStringLiteral("whitelist"), QStringLiteral("add"), QStringLiteral("new@example.org")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    run = test::runCli(dir, {QStringLiteral("whitelist"), QStringLiteral("remove"), QStringLiteral("old@example.org")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // serve's pass white-lists the friend and saves its accounts and white
    // list; stopping saves them again.
    run = test::runCli(dir, {QStringLiteral("process")});
    QVERIFY2(run.out.contains("1 mailboxes processed"), run.out + run.err);
    QCOMPARE(serve.stop(), 0);

    QCOMPARE(accountNames(), (QList<QByteArray>{"box", "second"}));
    store::WhiteList whiteList;
    QVERIFY(whiteList.load());
    QCOMPARE(whiteList.entries(),
             (QList<QByteArray>{"keep@example.org", "friend@example.org", "new@example.org"}));
}

void tst_cli_concurrency::twoLearnRunsAtOnceBothCount()
{
    test::TempDataDir dir;
    {
        store::AccountList accounts;
        QCOMPARE(accounts.add(account("box", closedPort())), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
    }
    // Enough distinct words that each run spends a while between reading
    // the base and writing it back.
    constexpr int kMessages = 100;
    constexpr int kWords = 250; // under the learning word limit (300)
    const QStringList spam = writeMessages(dir, "spamword", kMessages, kWords);
    const QStringList ham = writeMessages(dir, "hamword", kMessages, kWords);
    const QStringList common{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data"),
                             QStringLiteral("learn"), QStringLiteral("--mailbox"), QStringLiteral("box")};
    QProcess spamRun;
    QProcess hamRun;
    spamRun.start(QStringLiteral(QUORVEX_CLI_PATH), common + QStringList{QStringLiteral("--spam")} + spam);
    hamRun.start(QStringLiteral(QUORVEX_CLI_PATH), common + QStringList{QStringLiteral("--ham")} + ham);
    QVERIFY(spamRun.waitForFinished(120000) && hamRun.waitForFinished(120000));
    QVERIFY2(spamRun.exitCode() == 0, spamRun.readAllStandardError().constData());
    QVERIFY2(hamRun.exitCode() == 0, hamRun.readAllStandardError().constData());

    const auto counts = classify::LoadStatisticalBase(classify::statisticalBaseFile("box"));
    QVERIFY2(counts.ok(), qPrintable(counts.error));
    QCOMPARE(counts.base.spamMessages, quint32(kMessages));
    QCOMPARE(counts.base.hamMessages, quint32(kMessages));
    for (int n : {0, kMessages * kWords - 1}) {
        QCOMPARE(counts.base.tokens.value(word("spamword", n)), (classify::TokenCounts{1, 0}));
        QCOMPARE(counts.base.tokens.value(word("hamword", n)), (classify::TokenCounts{0, 1}));
    }
    const auto words = classify::LoadAnalyzerBase(store::AccountList::baseFile("box"));
    QVERIFY2(words.ok(), qPrintable(words.error));
    QCOMPARE(words.base.SpamWords.size(), kMessages * kWords);
    QCOMPARE(words.base.GoodWords.size(), kMessages * kWords);
}

void tst_cli_concurrency::readOnlyDataFolderIsNamed()
{
    test::TempDataDir dir;
    {
        store::AccountList accounts;
        QCOMPARE(accounts.add(account("box", closedPort())), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
        writePendingFriend(accounts, "box", "friend@example.org");
    }
    const QString data = dir.path() + QStringLiteral("/data");
    const auto readable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), readable | QFile::WriteOwner));
    QVERIFY(handToTheCliUser(data));
    QVERIFY(QFile::setPermissions(data, readable));

    // Reading needs no lock: the pending message is listed.
    auto run = test::runCli(dir, {QStringLiteral("list")}, dropRootRights);
    const bool listed = run.exitCode == 0 && run.out.contains("friend@example.org");
    // Changing names the folder, not a serve or desktop program.
    const auto changed = test::runCli(dir, {QStringLiteral("process")}, dropRootRights);
    QVERIFY(QFile::setPermissions(data, readable | QFile::WriteOwner));
    QVERIFY2(listed, run.out + run.err);
    QCOMPARE(changed.exitCode, 1);
    QCOMPARE(changed.err, "the data folder " + data.toUtf8() + " is not writable\n");
}

// serve would save its accounts, white list and pending messages over what
// a restore brings back.
void tst_cli_concurrency::restoreWaitsUntilServeHasStopped()
{
    test::TempDataDir dir;
    dir.write(store::WhiteList::fileName(), "old@example.org\r\n");
    const QString backup = dir.path() + QStringLiteral("/copy.bak");
    QCOMPARE(test::runCli(dir, {QStringLiteral("backup"), QStringLiteral("--out"), backup, QStringLiteral("--kinds"),
                                QStringLiteral("whitelist")})
                 .exitCode,
             0);
    dir.write(store::WhiteList::fileName(), "new@example.org\r\n");

    test::ServeProcess serve(dir);
    QVERIFY(serve.waitForPort() != 0);
    const QStringList restore{QStringLiteral("restore"), backup};
    auto run = test::runCli(dir, restore);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("serve is running"), run.err.constData());
    QCOMPARE(dir.read(store::WhiteList::fileName()), QByteArray("new@example.org\r\n"));
    QCOMPARE(serve.stop(), 0);

    run = test::runCli(dir, restore);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(dir.read(store::WhiteList::fileName()), QByteArray("old@example.org\r\n"));
}

QTEST_GUILESS_MAIN(tst_cli_concurrency)
#include "tst_cli_concurrency.moc"
