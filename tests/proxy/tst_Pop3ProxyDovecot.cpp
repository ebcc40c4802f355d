// The POP3 proxy between real mail clients (Python's poplib, fetchmail,
// curl) and a private Dovecot: spam judged and deleted, the rest served byte
// for byte, the strict and careful waits, two clients at once, nothing new,
// a client that quits during judging, TLS to the server.

#include "Pop3ProxyRig.h"

#include "classify/MessageJudge.h"
#include "mail/TrustedCertificates.h"
#include "support/DovecotServer.h"
#include "support/TestCertificate.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using namespace qv::test;

namespace {

const QList<QByteArray> kSpamWords = {"casino jackpot viagra lottery winner bonus", "cheap pills casino jackpot bonus"};
const QList<QByteArray> kGoodWords = {"meeting project report schedule budget", "project meeting agenda minutes report"};

QByteArray message(int number, bool spam, const QByteArray &who = "friend")
{
    QByteArray text = "From: " + who + " <" + who + "@example.org>\r\n"
                      "To: user@example.org\r\n"
                      "Subject: " + QByteArray(spam ? "Win now " : "Status ") + QByteArray::number(number) + "\r\n"
                      "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                      "Message-ID: <m" + QByteArray::number(number) + "." + who + "@example.org>\r\n"
                      "\r\n";
    const QByteArray words = spam ? kSpamWords.at(number % 2) : kGoodWords.at(number % 2);
    for (int i = 0; i < 5; ++i)
        text += words + "\r\n";
    // Lines that begin with "." must come back as they are.
    text += ".\r\n..two dots\r\n.one dot " + QByteArray::number(number) + "\r\n";
    return text;
}

// Fetches every message with poplib; prints {"welcome","pass","messages":[...]}
// (the messages as latin-1 text with CR LF line ends).
const char kPoplibScript[] = R"PY(
import json, poplib, sys
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
quit_early = len(sys.argv) > 5 and sys.argv[5] == 'count-only'
p = poplib.POP3(host, port, timeout=120)
out = {'welcome': p.getwelcome().decode('latin-1')}
p.user(user)
out['pass'] = p.pass_(password).decode('latin-1')
count, size = p.stat()
out['stat'] = count
msgs = []
if not quit_early:
    for i in range(1, count + 1):
        resp, lines, octets = p.retr(i)
        msgs.append((b'\r\n'.join(lines) + b'\r\n').decode('latin-1'))
out['messages'] = msgs
out['quit'] = p.quit().decode('latin-1')
print(json.dumps(out))
)PY";

struct ClientRun {
    bool ok = false;
    QJsonObject result;
    QByteArray err;
};

class PoplibClient
{
public:
    PoplibClient(const QTemporaryDir &dir, quint16 proxyPort, const QByteArray &user, const QByteArray &password,
                 bool countOnly = false)
    {
        const QString script = dir.filePath(QStringLiteral("pop.py"));
        QFile file(script);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(kPoplibScript);
        file.close();
        QStringList args{script, QStringLiteral("127.0.0.1"), QString::number(proxyPort), QString::fromLatin1(user),
                         QString::fromLatin1(password)};
        if (countOnly)
            args << QStringLiteral("count-only");
        m_process.start(QStringLiteral("python3"), args);
    }
    ClientRun finish()
    {
        ClientRun run;
        if (!finishProcess(m_process)) {
            run.err = "poplib client did not finish";
            return run;
        }
        run.err = m_process.readAllStandardError();
        run.result = QJsonDocument::fromJson(m_process.readAllStandardOutput()).object();
        run.ok = m_process.exitCode() == 0 && !run.result.isEmpty();
        return run;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

QList<QByteArray> messagesOf(const ClientRun &run)
{
    QList<QByteArray> list;
    for (const QJsonValue &v : run.result.value(QStringLiteral("messages")).toArray())
        list.append(v.toString().toLatin1());
    return list;
}

QByteArray proxyUser(const QByteArray &login, quint16 upstreamPort)
{
    return "127.0.0.1:" + login + ':' + QByteArray::number(upstreamPort);
}

QByteArray lf(QByteArray text)
{
    return text.replace("\r\n", "\n");
}

} // namespace

class tst_Pop3ProxyDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void strictModeDeletesSpamAndServesTheRest_data();
    void strictModeDeletesSpamAndServesTheRest();
    void carefulModeWaitsForProcessing();
    void twoClientsStrictModeProcessOnce();
    void nothingNewAndEmptyMailbox();
    void clientQuitsDuringJudging();
    void upstreamTls();
    void headersOnlyJudgingIsNotServedAsTheMessage();
    void onlyTheClientsQuitMakesItsDeletionsFinal_data();
    void onlyTheClientsQuitMakesItsDeletionsFinal();

private:
    // Delivers `count` messages, every third one spam; returns the good ones.
    QList<QByteArray> fill(const QByteArray &user, int count, const QByteArray &who = "friend");

    std::unique_ptr<DovecotServer> m_dovecot;
    std::unique_ptr<TempDataDir> m_dir;
    std::unique_ptr<Pop3ProxyRig> m_rig;
    QTemporaryDir m_work;
};

void tst_Pop3ProxyDovecot::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void tst_Pop3ProxyDovecot::init()
{
    m_dovecot = std::make_unique<DovecotServer>();
    QVERIFY(m_dovecot->addUser("alice", "alice-pw"));
    QVERIFY(m_dovecot->addUser("bob", "bob-pw"));
    QString error;
    QVERIFY2(m_dovecot->start(&error), qPrintable(error));
    m_dir = std::make_unique<TempDataDir>();
    m_rig = std::make_unique<Pop3ProxyRig>(*m_dir);
    m_rig->settings.edit([](core::SettingsValues &v) {
        v.rgCheckMode = 0;
        v.rgWorkMode = 0;
        v.chAIDelSpam = true;
        v.chArchive = false;
    });
    QVERIFY(m_rig->addAccount("alice box", m_dovecot->pop3Port(), "alice", "alice-pw"));
    QVERIFY(m_rig->addAccount("bob box", m_dovecot->pop3Port(), "bob", "bob-pw"));
    QVERIFY(teachBase("alice box", kSpamWords, kGoodWords));
    QVERIFY(teachBase("bob box", kSpamWords, kGoodWords));
}

void tst_Pop3ProxyDovecot::cleanup()
{
    m_rig.reset();
    m_dir.reset();
    m_dovecot.reset();
}

QList<QByteArray> tst_Pop3ProxyDovecot::fill(const QByteArray &user, int count, const QByteArray &who)
{
    QList<QByteArray> good;
    for (int i = 1; i <= count; ++i) {
        const bool spam = i % 3 == 0;
        const QByteArray text = message(i, spam, who);
        m_dovecot->deliver(user, text);
        if (!spam)
            good.append(text);
    }
    return good;
}

void tst_Pop3ProxyDovecot::strictModeDeletesSpamAndServesTheRest_data()
{
    QTest::addColumn<QString>("client");
    QTest::newRow("poplib") << QStringLiteral("poplib");
    QTest::newRow("fetchmail") << QStringLiteral("fetchmail");
    QTest::newRow("curl") << QStringLiteral("curl");
}

void tst_Pop3ProxyDovecot::strictModeDeletesSpamAndServesTheRest()
{
    QFETCH(QString, client);
    if (QStandardPaths::findExecutable(client == QStringLiteral("poplib") ? QStringLiteral("python3") : client).isEmpty())
        QSKIP("client not installed");
    const QList<QByteArray> good = fill("alice", 9);
    QCOMPARE(good.size(), 6);
    // The pause before passed-through LIST and UIDL as in production.
    QVERIFY(m_rig->start({}, 1000));
    const QByteArray user = proxyUser("alice", m_dovecot->pop3Port());

    QList<QByteArray> received;
    if (client == QStringLiteral("poplib")) {
        PoplibClient pop(m_work, m_rig->port(), user, "alice-pw");
        const ClientRun run = pop.finish();
        QVERIFY2(run.ok, run.err.constData());
        QCOMPARE(run.result.value(QStringLiteral("welcome")).toString(), QStringLiteral("+OK <QUORVEX MAIL SERVER>"));
        QCOMPARE(run.result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 6"));
        QCOMPARE(run.result.value(QStringLiteral("quit")).toString(), QStringLiteral("+OK QUORVEX SAYD GOODBYE"));
        received = messagesOf(run);
        QCOMPARE(received, good);
    } else if (client == QStringLiteral("fetchmail")) {
        QTemporaryDir home;
        const QString out = home.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        const QByteArray rc = "set no bouncemail\nset no syslog\npoll 127.0.0.1 protocol pop3 port "
                              + QByteArray::number(m_rig->port()) + " user \"" + user
                              + "\" password \"alice-pw\" is \"root\" here options keep fetchall no rewrite"
                                " sslproto '' mda \"cat > " + QFile::encodeName(out) + "/msg.$$\"\n";
        const QString rcPath = home.filePath(QStringLiteral("rc"));
        QFile rcFile(rcPath);
        QVERIFY(rcFile.open(QIODevice::WriteOnly));
        rcFile.write(rc);
        rcFile.close();
        rcFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess fetchmail;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        fetchmail.setProcessEnvironment(env);
        fetchmail.setProcessChannelMode(QProcess::MergedChannels);
        fetchmail.start(QStringLiteral("fetchmail"), {QStringLiteral("-f"), rcPath, QStringLiteral("--idfile"),
                                                      home.filePath(QStringLiteral("ids")), QStringLiteral("--nodetach")});
        QVERIFY(finishProcess(fetchmail));
        QVERIFY2(fetchmail.exitCode() == 0, fetchmail.readAll().constData());
        // fetchmail puts a Received line on top and hands LF lines to the
        // delivery command: the message must follow it unchanged.
        const QStringList files = QDir(out).entryList(QDir::Files, QDir::Time | QDir::Reversed);
        QCOMPARE(files.size(), good.size());
        QList<QByteArray> delivered;
        for (const QString &name : files) {
            QFile f(QDir(out).filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            delivered.append(f.readAll());
        }
        for (const QByteArray &text : good) {
            const bool found = std::any_of(delivered.begin(), delivered.end(),
                                           [&](const QByteArray &d) { return d.endsWith(lf(text)); });
            QVERIFY2(found, text.left(120).constData());
        }
    } else {
        // One curl run lists (and so judges and processes), then one per
        // message: later sessions find nothing new and pass RETR on.
        const QByteArray escapedUser = QUrl::toPercentEncoding(QString::fromLatin1(user));
        const QString base = QStringLiteral("pop3://%1:alice-pw@127.0.0.1:%2/")
                                 .arg(QString::fromLatin1(escapedUser)).arg(m_rig->port());
        QProcess list;
        list.start(QStringLiteral("curl"), {QStringLiteral("-sS"), base});
        QVERIFY(finishProcess(list));
        QVERIFY2(list.exitCode() == 0, list.readAllStandardError().constData());
        QCOMPARE(list.readAllStandardOutput().count('\n'), 6);
        for (int n = 1; n <= 6; ++n) {
            QProcess retr;
            retr.start(QStringLiteral("curl"), {QStringLiteral("-sS"), base + QString::number(n)});
            QVERIFY(finishProcess(retr));
            QVERIFY2(retr.exitCode() == 0, retr.readAllStandardError().constData());
            received.append(retr.readAllStandardOutput());
        }
        QCOMPARE(received, good);
    }

    // Exactly the spam is gone from the server; processing ran once.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->desk.sessionsEnded.load(), m_rig->desk.sessionsStarted.load(), 10000);
    QCOMPARE(m_dovecot->messages("alice"), good);
    QCOMPARE(m_rig->desk.passes.load(), 1);
    // Every session judges (curl makes one per message); only the first
    // finds new mail.
    const int sessions = client == QStringLiteral("curl") ? 7 : 1;
    QCOMPARE(m_rig->desk.transfersOpened.load(), sessions);
    QCOMPARE(m_rig->desk.transfersClosed.load(), sessions);
    QCOMPARE(m_rig->desk.lastTransferCount.load(), sessions == 1 ? 9 : 6);
    QCOMPARE(proxy::ProxyTransfers().load(), 0);
    QVERIFY(!m_rig->box("alice box").hasEntries());
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("POP3 New Session for client"));
    QVERIFY(log.contains("POP3 PxSr: End session for client"));
}

void tst_Pop3ProxyDovecot::carefulModeWaitsForProcessing()
{
    m_rig->settings.edit([](core::SettingsValues &v) { v.rgCheckMode = 1; });
    const QList<QByteArray> good = fill("alice", 6);
    QVERIFY(m_rig->start());
    PoplibClient pop(m_work, m_rig->port(), proxyUser("alice", m_dovecot->pop3Port()), "alice-pw");

    // Judged, shown for review, and held until the user processes.
    QVERIFY(serveUntil([&] { return m_rig->desk.reviews.load() == 1; }));
    QVERIFY(serveUntil([&] { return m_rig->box("alice box").Entries.size() == 6; }));
    QTest::qWait(500);
    QCOMPARE(pop.process().state(), QProcess::Running);
    QVERIFY(m_rig->box("alice box").ProxyFlag);
    QCOMPARE(m_rig->desk.passes.load(), 0);
    QCOMPARE(m_rig->desk.processingRequests.load(), 0);
    int marked = 0;
    for (const check::MessageEntry &entry : m_rig->box("alice box").Entries)
        marked += entry.value(classify::kDeleteMark) == "1";
    QCOMPARE(marked, 2);

    m_rig->desk.runPass();
    const ClientRun run = pop.finish();
    QVERIFY2(run.ok, run.err.constData());
    QCOMPARE(run.result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 4"));
    QCOMPARE(messagesOf(run), good);
    QCOMPARE(m_dovecot->messages("alice"), good);
}

void tst_Pop3ProxyDovecot::twoClientsStrictModeProcessOnce()
{
    // Both sessions are held in their judging until the other one is in.
    const QList<QByteArray> goodA = fill("alice", 40, "ann");
    const QList<QByteArray> goodB = fill("bob", 30, "ben");
    m_rig->desk.judgingMayGoOn = [&] { return m_rig->desk.transfersOpened.load() >= 2; };
    QVERIFY(m_rig->start());
    PoplibClient a(m_work, m_rig->port(), proxyUser("alice", m_dovecot->pop3Port()), "alice-pw");
    PoplibClient b(m_work, m_rig->port(), proxyUser("bob", m_dovecot->pop3Port()), "bob-pw");
    const ClientRun runA = a.finish();
    const ClientRun runB = b.finish();
    QVERIFY2(runA.ok, runA.err.constData());
    QVERIFY2(runB.ok, runB.err.constData());
    QCOMPARE(messagesOf(runA), goodA);
    QCOMPARE(messagesOf(runB), goodB);
    QCOMPARE(m_dovecot->messages("alice"), goodA);
    QCOMPARE(m_dovecot->messages("bob"), goodB);
    // Both sessions asked; the pass ran once, over both mailboxes.
    QCOMPARE(m_rig->desk.maxTransfers.load(), 2);
    QCOMPARE(m_rig->desk.processingRequests.load(), 2);
    QCOMPARE(m_rig->desk.passes.load(), 1);
}

void tst_Pop3ProxyDovecot::nothingNewAndEmptyMailbox()
{
    QVERIFY(m_rig->start());
    // No messages at all.
    {
        PoplibClient pop(m_work, m_rig->port(), proxyUser("bob", m_dovecot->pop3Port()), "bob-pw");
        const ClientRun run = pop.finish();
        QVERIFY2(run.ok, run.err.constData());
        QCOMPARE(run.result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 0 messages (0 octets)"));
        QCOMPARE(run.result.value(QStringLiteral("stat")).toInt(), 0);
        QCOMPARE(m_rig->desk.transfersOpened.load(), 0);
    }
    const QList<QByteArray> good = fill("alice", 3);
    {
        PoplibClient pop(m_work, m_rig->port(), proxyUser("alice", m_dovecot->pop3Port()), "alice-pw");
        const ClientRun run = pop.finish();
        QVERIFY2(run.ok, run.err.constData());
        QCOMPARE(messagesOf(run), good);
    }
    // The second time every message has been seen: no judging to wait for,
    // the count as the server tells it, the messages from the server.
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->desk.sessionsEnded.load(), 2, 5000);
    {
        PoplibClient pop(m_work, m_rig->port(), proxyUser("alice", m_dovecot->pop3Port()), "alice-pw");
        const ClientRun run = pop.finish();
        QVERIFY2(run.ok, run.err.constData());
        QCOMPARE(run.result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 2"));
        QCOMPARE(messagesOf(run), good);
    }
    QCOMPARE(m_rig->desk.transfersOpened.load(), 2);
    QCOMPARE(m_rig->desk.passes.load(), 1);
    QVERIFY(m_dir->read(QStringLiteral("log.txt")).contains("POP3 PxSr: (0 messages)"));
}

void tst_Pop3ProxyDovecot::clientQuitsDuringJudging()
{
    for (int i = 1; i <= 300; ++i)
        m_dovecot->deliver("alice", message(i, i % 3 == 0));
    // Judging holds at its fifth message until the QUIT is on its way.
    std::atomic<bool> quitSent{false};
    m_rig->desk.judgingMayGoOn = [&] { return quitSent.load() || m_rig->desk.lastProgress.load() < 5; };
    QVERIFY(m_rig->start());
    LineClient client;
    QVERIFY(client.connectTo(m_rig->port()));
    QCOMPARE(client.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
    client.send("USER " + proxyUser("alice", m_dovecot->pop3Port()) + "\r\n");
    QVERIFY(client.line().startsWith("+OK"));
    client.send("PASS alice-pw\r\n");
    QVERIFY(serveUntil([&] { return m_rig->desk.lastProgress.load() >= 5; }));
    client.send("QUIT\r\n");
    quitSent = true;
    QCOMPARE(client.line(10000), QByteArray("+OK QUORVEX SAYD GOODBYE\r\n"));
    QVERIFY(client.closedByPeer(60000));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->desk.sessionsEnded.load(), 1, 30000);
    QVERIFY(m_rig->desk.lastProgress.load() < 300);
    QCOMPARE(proxy::ProxyTransfers().load(), 0);
    // What was judged was processed (strict mode); the rest is untouched
    // and waits for the next session.
    QCOMPARE(m_rig->desk.passes.load(), 1);
    QVERIFY(!m_rig->box("alice box").hasEntries());
    const int left = int(m_dovecot->messages("alice").size());
    QVERIFY(left < 300);
    QVERIFY(left > 200);
    QVERIFY(m_dir->read(QStringLiteral("log.txt")).contains("POP3 PxSr: End session (aborted by client)"));
}

void tst_Pop3ProxyDovecot::upstreamTls()
{
    QVERIFY(m_rig->addAccount("alice tls", m_dovecot->pop3sPort(), "alice", "alice-pw",
                              mail::TransportSecurity::Tls));
    // The same server under its TLS port: a second account whose host and
    // login differ only in letter case would be ambiguous, so use the name
    // "localhost" for it.
    store::TAccount account = m_rig->accounts.at(m_rig->accounts.find("alice tls"));
    account.Server = "localhost";
    QCOMPARE(m_rig->accounts.update(m_rig->accounts.find("alice tls"), account), store::AccountList::Result::Ok);
    QVERIFY(teachBase("alice tls", kSpamWords, kGoodWords));
    const QList<QByteArray> good = fill("alice", 6);
    // The session checks the certificate against the test CA; the
    // processing pass's own deletion session trusts it the way a user
    // would, by its fingerprint.
    mail::TlsOptions tls;
    tls.caFile = m_dovecot->caCertificatePath();
    QVERIFY(mail::TrustedCertificates::trust(QStringLiteral("localhost"), m_dovecot->pop3sPort(),
                                             mail::sha256Fingerprint(TestCertificate::instance().certificate())));
    QVERIFY(m_rig->start(tls));
    PoplibClient pop(m_work, m_rig->port(), "localhost:alice:" + QByteArray::number(m_dovecot->pop3sPort()), "alice-pw");
    const ClientRun run = pop.finish();
    QVERIFY2(run.ok, run.err.constData());
    QCOMPARE(run.result.value(QStringLiteral("pass")).toString(), QStringLiteral("+OK 4"));
    QCOMPARE(messagesOf(run), good);
    QCOMPARE(m_dovecot->messages("alice"), good);
}

void tst_Pop3ProxyDovecot::headersOnlyJudgingIsNotServedAsTheMessage()
{
    // Judged from the header lines; the user switches to whole messages
    // while the mail waits for review.
    m_rig->settings.edit([](core::SettingsValues &v) {
        v.rgCheckMode = 1;
        v.rgWorkMode = 1;
    });
    fill("alice", 4);
    QVERIFY(m_rig->start());
    PoplibClient pop(m_work, m_rig->port(), proxyUser("alice", m_dovecot->pop3Port()), "alice-pw");
    QVERIFY(serveUntil([&] { return m_rig->desk.reviews.load() == 1; }));
    QCOMPARE(m_rig->box("alice box").Entries.size(), 4);
    m_rig->settings.edit([](core::SettingsValues &v) { v.rgWorkMode = 0; });
    m_rig->desk.runPass();
    const ClientRun run = pop.finish();
    QVERIFY2(run.ok, run.err.constData());
    const QList<QByteArray> onServer = m_dovecot->messages("alice");
    QVERIFY(!onServer.isEmpty());
    QCOMPARE(messagesOf(run), onServer);
}

void tst_Pop3ProxyDovecot::onlyTheClientsQuitMakesItsDeletionsFinal_data()
{
    QTest::addColumn<bool>("sendsQuit");
    QTest::addColumn<int>("left");
    QTest::newRow("client quits") << true << 1;
    QTest::newRow("client gone") << false << 2;
}

void tst_Pop3ProxyDovecot::onlyTheClientsQuitMakesItsDeletionsFinal()
{
    QFETCH(bool, sendsQuit);
    QFETCH(int, left);
    const QList<QByteArray> good = fill("alice", 2);
    QCOMPARE(good.size(), 2);
    QVERIFY(m_rig->start());
    LineClient client;
    QVERIFY(client.connectTo(m_rig->port()));
    QCOMPARE(client.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
    client.send("USER " + proxyUser("alice", m_dovecot->pop3Port()) + "\r\n");
    QVERIFY(client.line().startsWith("+OK"));
    client.send("PASS alice-pw\r\n");
    QCOMPARE(client.line(60000), QByteArray("+OK 2\r\n"));
    client.send("DELE 1\r\n");
    QVERIFY(client.line().startsWith("+OK"));
    if (sendsQuit) {
        client.send("QUIT\r\n");
        QCOMPARE(client.line(), QByteArray("+OK QUORVEX SAYD GOODBYE\r\n"));
    } else {
        client.socket().abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->desk.sessionsEnded.load(), 1, 30000);
    QCOMPARE(m_dovecot->messages("alice"), good.mid(2 - left));
    // The server's answer to QUIT is read, and nothing is sent after it.
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    QVERIFY2(!log.contains("closed the connection"), log.constData());
    QVERIFY2(!log.contains("QUIT failed"), log.constData());
}

QTEST_GUILESS_MAIN(tst_Pop3ProxyDovecot)
#include "tst_Pop3ProxyDovecot.moc"
