// quorvex-cli serve: the proxies without windows, driven by Python's poplib
// against a private Dovecot; processing by the proxy in the strict mode and
// by `quorvex-cli process` in the careful mode; the mail state owned by
// serve while it runs (list, mark and process go through it); a clean stop
// on SIGTERM.

#include "store/AccountList.h"
#include "support/CliRunner.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;

namespace {

const char kPoplibScript[] = R"PY(
import json, poplib, sys
p = poplib.POP3(sys.argv[1], int(sys.argv[2]), timeout=120)
out = {'welcome': p.getwelcome().decode('latin-1')}
p.user(sys.argv[3])
out['pass'] = p.pass_(sys.argv[4]).decode('latin-1')
count, size = p.stat()
out['messages'] = [(b'\r\n'.join(p.retr(i)[1]) + b'\r\n').decode('latin-1') for i in range(1, count + 1)]
out['quit'] = p.quit().decode('latin-1')
print(json.dumps(out))
)PY";

const char kImaplibScript[] = R"PY(
import imaplib, sys
m = imaplib.IMAP4(sys.argv[1], int(sys.argv[2]), timeout=60)
m.login(sys.argv[3], sys.argv[4])
m.logout()
)PY";

QByteArray message(int number, bool spam)
{
    QByteArray text = "From: sender <sender@example.org>\r\nTo: user@example.org\r\nSubject: Note "
                      + QByteArray::number(number) + "\r\nMessage-ID: <n" + QByteArray::number(number)
                      + "@example.org>\r\n\r\n";
    for (int i = 0; i < 4; ++i)
        text += spam ? "casino jackpot lottery winner bonus\r\n" : "project meeting report schedule\r\n";
    text += ".leading dot\r\n";
    return text;
}

QJsonArray listJson(const test::TempDataDir &dir)
{
    const test::CliRun run = test::runCli(dir, {QStringLiteral("list"), QStringLiteral("--json")});
    if (run.exitCode != 0)
        qWarning("list: %s", run.err.constData());
    return QJsonDocument::fromJson(run.out).array();
}

// The index of the first entry judged spam; -1 when there is none.
int firstSpam(const QJsonArray &entries)
{
    for (const QJsonValue &entry : entries) {
        if (entry.toObject().value(QStringLiteral("SpamMark")).toString() == QStringLiteral("1"))
            return entry.toObject().value(QStringLiteral("Index")).toInt();
    }
    return -1;
}

} // namespace

class tst_cli_serve : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void strictModeProcessesAndStopsCleanly();
    void carefulModeWaitsForTheProcessCommand();
    void marksMadeWhileServeRunsAreKept();
    void mailCommandsRefuseWhenServeDoesNotAnswer();
    void badPortIsAUsageError();

private:
    void prepare(int checkMode);
    QProcess *startClient();
    QJsonObject finishClient(QProcess &client);
    // Waits until serve's POP3 session has judged the mail and written it
    // to pending.dat for review.
    bool waitForJudgedMail();
    // Re-marks the first message judged spam as good; its index.
    int markFirstSpamAsGood();

    std::unique_ptr<test::DovecotServer> m_dovecot;
    std::unique_ptr<test::TempDataDir> m_dir;
    QList<QByteArray> m_good;
    quint16 m_port = 0;
    QTemporaryDir m_work;
    std::unique_ptr<QProcess> m_client;
};

void tst_cli_serve::init()
{
    m_dovecot = std::make_unique<test::DovecotServer>();
    QVERIFY(m_dovecot->addUser("carol", "carol-pw"));
    QString error;
    QVERIFY2(m_dovecot->start(&error), qPrintable(error));
    m_dir = std::make_unique<test::TempDataDir>();
    m_good.clear();
    for (int i = 1; i <= 6; ++i) {
        m_dovecot->deliver("carol", message(i, i % 3 == 0));
        if (i % 3 != 0)
            m_good.append(message(i, false));
    }
}

void tst_cli_serve::cleanup()
{
    m_client.reset();
    m_dir.reset();
    m_dovecot.reset();
}

void tst_cli_serve::prepare(int checkMode)
{
    {
        store::AccountList accounts;
        store::TAccount account;
        account.Name = "carol";
        account.Server = "127.0.0.1";
        account.Port = m_dovecot->pop3Port();
        account.UserName = "carol";
        account.Password = "carol-pw";
        QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
    }
    const auto set = [&](const char *name, const char *value) {
        const test::CliRun run = test::runCli(*m_dir, {QStringLiteral("settings"), QStringLiteral("set"),
                                                        QLatin1String(name), QLatin1String(value)});
        QVERIFY2(run.exitCode == 0, run.err.constData());
    };
    set("rgCheckMode", checkMode == 0 ? "0" : "1");
    set("chArchive", "0");
    // Teach the mailbox's analyzer what the spam looks like.
    m_dir->write(QStringLiteral("spam.eml"), message(100, true));
    m_dir->write(QStringLiteral("ham.eml"), message(101, false));
    QStringList learn{QStringLiteral("learn"), QStringLiteral("--mailbox"), QStringLiteral("carol")};
    for (int i = 0; i < 3; ++i)
        learn << QStringLiteral("--spam") << m_dir->file(QStringLiteral("spam.eml")) << QStringLiteral("--ham")
              << m_dir->file(QStringLiteral("ham.eml"));
    const test::CliRun run = test::runCli(*m_dir, learn);
    QVERIFY2(run.exitCode == 0, run.err.constData());
}

QProcess *tst_cli_serve::startClient()
{
    const QString script = m_work.filePath(QStringLiteral("pop.py"));
    QFile file(script);
    if (file.open(QIODevice::WriteOnly))
        file.write(kPoplibScript);
    file.close();
    m_client = std::make_unique<QProcess>();
    m_client->start(QStringLiteral("python3"),
                    {script, QStringLiteral("127.0.0.1"), QString::number(m_port),
                     QStringLiteral("127.0.0.1:carol:%1").arg(m_dovecot->pop3Port()), QStringLiteral("carol-pw")});
    return m_client.get();
}

QJsonObject tst_cli_serve::finishClient(QProcess &client)
{
    if (!client.waitForFinished(120000))
        return {};
    if (client.exitCode() != 0)
        qWarning("%s", client.readAllStandardError().constData());
    return QJsonDocument::fromJson(client.readAllStandardOutput()).object();
}

bool tst_cli_serve::waitForJudgedMail()
{
    QElapsedTimer timer;
    timer.start();
    while (!m_dir->exists(QStringLiteral("pending.dat")) && timer.elapsed() < 30000)
        QTest::qWait(50);
    return m_dir->exists(QStringLiteral("pending.dat"));
}

int tst_cli_serve::markFirstSpamAsGood()
{
    const int spam = firstSpam(listJson(*m_dir));
    if (spam < 0)
        return -1;
    const test::CliRun mark = test::runCli(
        *m_dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("carol"), QStringLiteral("--index"),
                 QString::number(spam), QStringLiteral("--spam"), QStringLiteral("0"), QStringLiteral("--delete"),
                 QStringLiteral("0")});
    if (mark.exitCode != 0) {
        qWarning("mark: %s", mark.err.constData());
        return -1;
    }
    return spam;
}

void tst_cli_serve::strictModeProcessesAndStopsCleanly()
{
    prepare(0);
    test::ServeProcess serve(*m_dir);
    m_port = serve.waitForPort();
    QVERIFY2(m_port != 0, serve.errors().constData());

    QProcess *client = startClient();
    const QJsonObject result = finishClient(*client);
    QVERIFY2(result.value(QStringLiteral("pass")).toString() == QStringLiteral("+OK 4"),
             m_dir->read(QStringLiteral("log.txt")).constData());
    QList<QByteArray> received;
    for (const QJsonValue &v : result.value(QStringLiteral("messages")).toArray())
        received.append(v.toString().toLatin1());
    QCOMPARE(received, m_good);
    QCOMPARE(m_dovecot->messages("carol"), m_good);

    QCOMPARE(serve.stop(), 0);
    const QByteArray out = serve.output();
    QVERIFY2(out.contains("(1/1) carol"), out.constData());
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("POP3 New Session for client"));
    QVERIFY(log.contains("POP3 PxSr: End session for client"));
    QVERIFY(log.contains("Serve: stopped"));
    // Statistics and accounts were saved: the client's login was counted,
    // and the next check knows what it has seen.
    QVERIFY(m_dir->exists(QStringLiteral("db/carol.sta")));
    store::AccountList accounts;
    QVERIFY(accounts.load());
    QVERIFY(accounts.at(0).LastSeen != 0);
    QVERIFY(!m_dir->exists(QStringLiteral("pending.dat")));
}

// The user reviews through serve: a re-mark made while the POP3 client
// waits is what the pass acts on; an IMAP session's end does not start a
// pass in this mode (only the user's process does), and process runs in
// serve, on its state.
void tst_cli_serve::carefulModeWaitsForTheProcessCommand()
{
    prepare(1);
    test::ServeProcess serve(*m_dir);
    m_port = serve.waitForPort();
    QVERIFY2(m_port != 0, serve.errors().constData());
    const quint16 imapPort = serve.imapPort();
    QVERIFY(imapPort != 0);

    QProcess *client = startClient();
    // The judged mail waits; the client waits for its answer.
    QVERIFY(waitForJudgedMail());
    QCOMPARE(client->state(), QProcess::Running);
    QCOMPARE(m_dovecot->messages("carol").size(), qsizetype(6));
    const int remarked = markFirstSpamAsGood();
    QVERIFY(remarked >= 0);
    // serve answers for the commands, usage errors included.
    const test::CliRun bad = test::runCli(*m_dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"),
                                                   QStringLiteral("carol")});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY2(bad.err.startsWith("usage: mark"), bad.err.constData());

    // Another mail client logs in and out through the IMAP proxy.
    const QString script = m_work.filePath(QStringLiteral("imap.py"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kImaplibScript);
    file.close();
    QProcess imap;
    imap.start(QStringLiteral("python3"),
               {script, QStringLiteral("127.0.0.1"), QString::number(imapPort),
                QStringLiteral("127.0.0.1:carol:%1").arg(m_dovecot->imapPort()), QStringLiteral("carol-pw")});
    QVERIFY(imap.waitForFinished(60000));
    QVERIFY2(imap.exitCode() == 0, imap.readAllStandardError().constData());
    QTest::qWait(1000);
    QVERIFY2(!serve.output().contains("(1/1)"), serve.output().constData());
    QCOMPARE(m_dovecot->messages("carol").size(), qsizetype(6));
    QCOMPARE(client->state(), QProcess::Running);

    const test::CliRun process = test::runCli(*m_dir, {QStringLiteral("process")});
    QVERIFY2(process.exitCode == 0, process.err.constData());
    QVERIFY2(process.out.contains("(1/1) carol") && process.out.contains("1 messages deleted"),
             process.out.constData());
    QList<QByteArray> expected;
    for (int i = 1; i <= 6; ++i) {
        if (i % 3 != 0 || i - 1 == remarked)
            expected.append(message(i, i % 3 == 0));
    }
    const QJsonObject result = finishClient(*client);
    QCOMPARE(result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 5"));
    QList<QByteArray> received;
    for (const QJsonValue &v : result.value(QStringLiteral("messages")).toArray())
        received.append(v.toString().toLatin1());
    QCOMPARE(received, expected);
    QCOMPARE(m_dovecot->messages("carol"), expected);
    QCOMPARE(serve.stop(), 0);
    QVERIFY(!m_dir->exists(QStringLiteral("pending.dat")));
}

// A mark made while serve runs survives serve's own saves (here the one at
// its stop): serve holds the state, so the mark is made there.
void tst_cli_serve::marksMadeWhileServeRunsAreKept()
{
    prepare(1);
    test::ServeProcess serve(*m_dir);
    m_port = serve.waitForPort();
    QVERIFY2(m_port != 0, serve.errors().constData());
    QProcess *client = startClient();
    QVERIFY(waitForJudgedMail());
    const int remarked = markFirstSpamAsGood();
    QVERIFY(remarked >= 0);
    QCOMPARE(listJson(*m_dir).at(remarked).toObject().value(QStringLiteral("SpamMark")).toString(),
             QStringLiteral("0"));

    QCOMPARE(serve.stop(), 0);
    // The waiting client is let go.
    QVERIFY(client->waitForFinished(30000));
    // serve has gone: list reads what it saved.
    const QJsonObject entry = listJson(*m_dir).at(remarked).toObject();
    QCOMPARE(entry.value(QStringLiteral("SpamMark")).toString(), QStringLiteral("0"));
    QCOMPARE(entry.value(QStringLiteral("DeleteMark")).toString(), QStringLiteral("0"));
    QCOMPARE(m_dovecot->messages("carol").size(), qsizetype(6));
}

// A serve that holds the data directory but cannot be reached: the commands
// that would change its state refuse and say why, rather than write behind
// its back.
void tst_cli_serve::mailCommandsRefuseWhenServeDoesNotAnswer()
{
    QLockFile claim(m_dir->file(QStringLiteral("serve.lock")));
    QVERIFY(claim.tryLock(0));
    const test::CliRun mark = test::runCli(
        *m_dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("carol"), QStringLiteral("--index"),
                 QStringLiteral("0"), QStringLiteral("--spam"), QStringLiteral("1")});
    QCOMPARE(mark.exitCode, 1);
    QVERIFY2(mark.err.contains("serve is running") && mark.err.contains("does not answer"), mark.err.constData());
}

void tst_cli_serve::badPortIsAUsageError()
{
    const test::CliRun run = test::runCli(*m_dir, {QStringLiteral("serve"), QStringLiteral("--pop3-port"),
                                                   QStringLiteral("70000")});
    QCOMPARE(run.exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_cli_serve)
#include "tst_cli_serve.moc"
