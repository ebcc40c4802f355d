// quorvex-cli serve: the proxies without windows, driven by Python's poplib
// against a private Dovecot; processing by the proxy in the strict mode and
// by `quorvex-cli process` in the careful mode; a clean stop on SIGTERM.

#include "store/AccountList.h"
#include "support/CliRunner.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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

class Serve
{
public:
    Serve(const test::TempDataDir &dir)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(QUORVEX_CLI_PATH),
                        {QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data"), QStringLiteral("serve"), QStringLiteral("--pop3-port"),
                         QStringLiteral("0"), QStringLiteral("--imap-port"), QStringLiteral("0")});
    }
    ~Serve()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The POP3 port from the first lines of output; 0 when serve did not start.
    quint16 waitForPort()
    {
        QElapsedTimer timer;
        timer.start();
        static const QRegularExpression pattern(QStringLiteral("POP3 proxy listening on 127\\.0\\.0\\.1:(\\d+)"));
        while (timer.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
            const auto match = pattern.match(QString::fromUtf8(m_out));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        return 0;
    }
    // SIGTERM, then the exit code (-1 when it did not stop).
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000))
            return -1;
        m_out += m_process.readAllStandardOutput();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray output() { return m_out + m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_out;
};

} // namespace

class tst_cli_serve : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void strictModeProcessesAndStopsCleanly();
    void carefulModeWaitsForTheProcessCommand();
    void badPortIsAUsageError();

private:
    void prepare(int checkMode);
    QProcess *startClient();
    QJsonObject finishClient(QProcess &client);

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

void tst_cli_serve::strictModeProcessesAndStopsCleanly()
{
    prepare(0);
    Serve serve(*m_dir);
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
    QVERIFY2(out.contains("processing (1/1) carol"), out.constData());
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

void tst_cli_serve::carefulModeWaitsForTheProcessCommand()
{
    prepare(1);
    Serve serve(*m_dir);
    m_port = serve.waitForPort();
    QVERIFY2(m_port != 0, serve.errors().constData());

    QProcess *client = startClient();
    // The judged mail waits in pending.dat; the client waits for its answer.
    QElapsedTimer timer;
    timer.start();
    while (!m_dir->exists(QStringLiteral("pending.dat")) && timer.elapsed() < 30000)
        QTest::qWait(50);
    QVERIFY(m_dir->exists(QStringLiteral("pending.dat")));
    QTest::qWait(1000);
    QCOMPARE(client->state(), QProcess::Running);
    QCOMPARE(m_dovecot->messages("carol").size(), qsizetype(6));

    const test::CliRun process = test::runCli(*m_dir, {QStringLiteral("process")});
    QVERIFY2(process.exitCode == 0, process.err.constData());
    const QJsonObject result = finishClient(*client);
    QCOMPARE(result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 4"));
    QList<QByteArray> received;
    for (const QJsonValue &v : result.value(QStringLiteral("messages")).toArray())
        received.append(v.toString().toLatin1());
    QCOMPARE(received, m_good);
    QCOMPARE(m_dovecot->messages("carol"), m_good);
    QCOMPARE(serve.stop(), 0);
    QVERIFY(!m_dir->exists(QStringLiteral("pending.dat")));
}

void tst_cli_serve::badPortIsAUsageError()
{
    const test::CliRun run = test::runCli(*m_dir, {QStringLiteral("serve"), QStringLiteral("--pop3-port"),
                                                   QStringLiteral("70000")});
    QCOMPARE(run.exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_cli_serve)
#include "tst_cli_serve.moc"
