/*
 * Runs the IMAP proxy end to end: a raw socket client talks to a proxy on a loopback port, which
 * logs in to a real Dovecot server started once for the whole run. Accounts, mailboxes, settings
 * and log are rebuilt around each test row, while the mail on the server is shared, so tests read
 * it but must not change it. Tests typically make a proxy, connect, read the greeting, send
 * commands and compare the answers, then look at the log, the counters or the close. The test
 * thread has to keep its event loop turning while it waits, because the proxy's account lookup is
 * delivered there.
 */
#include "proxy/ImapProxy.h"

#include "check/MailBoxList.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "proxy/ProxyDesk.h"
#include "stats/DayCounter.h"
#include "store/AccountList.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>

using namespace qv;
using namespace qv::proxy;
using qv::test::DovecotServer;

namespace {

// The space and the quote mark force a client to quote and escape the password or to send it as a
// literal. It is 10 bytes long, the length literalPasswordLogin announces.
const QByteArray kPassword = "pa ss\"word";
const QByteArray kGreeting = "* OK QuorvexMailServer IMAP4rev1 server ready\r\n";

// Both go to "joe", and several tests count on exactly these two. The second has a line with a
// lone dot and one that starts with two dots, which a POP3-style transfer would treat specially;
// IMAP must pass them as they are.
const QByteArray kMessages[] = {
    "From: Ann <ann@example.org>\nTo: joe@example.org\nSubject: first\n\nHello.\n",
    "From: Bob <bob@example.org>\nTo: joe@example.org\nSubject: second\n\n.\n..two dots\nlast\n",
};

// A raw IMAP client on a loopback socket. Its waits keep this thread's
// events running: the proxy's account lookup is a queued call into it.
class RawClient
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(5000);
    }
    // flush() hands the system what it takes at once; the remainder of a large block goes out
    // during later waits in pump().
    void send(const QByteArray &data)
    {
        m_socket.write(data);
        m_socket.flush();
    }
    // Everything up to and including the first line that starts with
    // `prefix` (searched from the start of each line); empty on time-out.
    QByteArray readUntilLine(const QByteArray &prefix, int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            qsizetype lineStart = 0;
            // The buffer is searched before the clock and the connection are looked at, so a line
            // that has already arrived is found even if the proxy has closed since.
            while (lineStart < m_buffer.size()) {
                // A line without its LF is not tested yet; the rest of it may still be on the way.
                const qsizetype end = m_buffer.indexOf('\n', lineStart);
                if (end < 0)
                    break;
                if (QByteArrayView(m_buffer).sliced(lineStart).startsWith(prefix)) {
                    const QByteArray out = m_buffer.left(end + 1);
                    m_buffer.remove(0, end + 1);
                    return out;
                }
                lineStart = end + 1;
            }
            if (clock.elapsed() > timeoutMs)
                return {};
            // On a close or a time-out the unmatched bytes stay in the buffer, where buffered()
            // can show them.
            if (!pump())
                return {};
        }
    }
    // True when the proxy closes the connection within the time.
    bool waitClosed(int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (!pump())
                return true;
        }
        return false;
    }
    QByteArray buffered() const { return m_buffer; }

private:
    // Takes one turn: runs queued events, then waits up to 20 ms for data. Returns false only when
    // there is nothing to read and the socket is no longer connected, so bytes sent just before a
    // close are not lost.
    bool pump()
    {
        QCoreApplication::processEvents();
        if (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(20)) {
            m_buffer += m_socket.readAll();
            return true;
        }
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// A desk on which nothing happens: no processing runs, and the notices are ignored. It only counts
// processing requests. The fields are atomic because sessions may call from a thread other than
// the one that checks them.
class FakeDesk : public ProxyDesk
{
public:
    bool processingRunning() override { return false; }
    void warnProcessingRunning() override {}
    void sessionStarted() override {}
    void sessionEnded() override {}
    int openTransfer(const QByteArray &, int) override { return 0; }
    void transferProgress(int, int, int) override {}
    void closeTransfer(int) override {}
    void showMailForReview() override {}
    void armWaitingMail() override {}
    void requestProcessing() override { ++processRequests; }
    bool applicationEnding() override { return ending.load(); }

    std::atomic<int> processRequests{0};
    std::atomic<bool> ending{false};
};

// Expects bare LF line ends, as in kMessages; a CRLF already in the text would become CR CR LF.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// About 6 MB of text lines.
QByteArray bigMessage()
{
    QByteArray message = "From: big@example.org\r\nSubject: big\r\n\r\n";
    // The text depends on nothing but the line number, so a second call gives the same bytes to
    // compare with. Numbered lines make a lost or swapped part visible.
    for (int i = 0; message.size() < 6 * 1024 * 1024; ++i)
        message += "line " + QByteArray::number(i) + ' ' + QByteArray(70, char('a' + i % 26)) + "\r\n";
    return message;
}

} // namespace

class tst_ImapProxy : public QObject
{
    Q_OBJECT

private:
    // Builds a proxy on the current fixture. The environment holds plain pointers to the lists,
    // the settings and the desk, so the proxy must be gone before cleanup() runs; each test keeps
    // it in a local variable. The default idle limit is more than four and a half hours, out of
    // reach for a test. Returns null when the proxy cannot listen.
    std::unique_ptr<ImapProxy> makeProxy(int idleLimitMs = 16777215, SessionLimits limits = {},
                                         bool trustTestCertificate = true)
    {
        ImapProxyEnvironment env;
        env.findAccount = ImapProxy::accountFinder(m_accounts.get(), m_mailboxes.get());
        env.settings = m_settings.get();
        env.desk = &m_desk;
        // Without this file the proxy does not know the test server's certificate authority and
        // must refuse its TLS connections.
        if (trustTestCertificate)
            env.tls.caFile = m_dovecot.caCertificatePath();
        env.idleLimitMs = idleLimitMs;
        // Shorter than the 15 seconds readUntilLine() waits, so the answer to a server that stays
        // silent still arrives in time.
        env.upstreamTimeOutMs = 10000;
        auto proxy = std::make_unique<ImapProxy>(env, limits);
        // Port 0 lets the system pick a free one; tests read it back with port().
        if (!proxy->start(0))
            return nullptr;
        return proxy;
    }
    QByteArray user(const QByteArray &login, quint16 port) const
    {
        return "127.0.0.1:" + login + ':' + QByteArray::number(port);
    }
    QByteArray logText() const { return m_dataDir->read(QStringLiteral("log.txt")); }

    // Lives for the whole run, since starting a server for each row would be slow; the members
    // held by pointer are made anew in init().
    DovecotServer m_dovecot;
    std::unique_ptr<test::TempDataDir> m_dataDir;
    std::unique_ptr<core::TLogSession> m_log;
    std::unique_ptr<store::AccountList> m_accounts;
    std::unique_ptr<check::MailBoxList> m_mailboxes;
    std::unique_ptr<core::Settings> m_settings;
    FakeDesk m_desk;

private Q_SLOTS:
    // Users and mail are in place before the server starts. "late" is kept for the wrong-password
    // test alone, so its failed login does not touch a user another test needs.
    void initTestCase()
    {
        QVERIFY(m_dovecot.addUser("joe", kPassword));
        QVERIFY(m_dovecot.addUser("tls", "secret"));
        QVERIFY(m_dovecot.addUser("late", "secret"));
        QVERIFY(m_dovecot.addUser("big", "secret"));
        QVERIFY(m_dovecot.deliver("big", bigMessage()));
        for (const QByteArray &message : kMessages)
            QVERIFY(m_dovecot.deliver("joe", message));
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    }

    // Runs before each row, not just each test, so a log check sees the lines of its own row only.
    void init()
    {
        m_dataDir = std::make_unique<test::TempDataDir>();
        m_log = std::make_unique<core::TLogSession>(m_dataDir->file(QStringLiteral("log.txt")), 1 << 20);
        core::TLogSession::setProcessLog(m_log.get());
        m_accounts = std::make_unique<store::AccountList>();
        m_mailboxes = std::make_unique<check::MailBoxList>();
        m_settings = std::make_unique<core::Settings>();
        // The desk and the transfer counter outlive a test and are set back by hand; a test that
        // failed halfway may have left them changed.
        m_desk.processRequests = 0;
        m_desk.ending = false;
        ProxyTransfers() = 0;
    }

    void cleanup()
    {
        m_mailboxes.reset();
        m_accounts.reset();
        m_settings.reset();
        // The process-wide log pointer is cleared before the log it points to is destroyed, and
        // the log goes before the directory that holds its file.
        core::TLogSession::setProcessLog(nullptr);
        m_log.reset();
        m_dataDir.reset();
    }

    void cleanupTestCase() { m_dovecot.stop(); }

    // The whole conversation of one client: greeting, the proxy's own
    // CAPABILITY, a lower-case login with the client's tag, commands relayed
    // with the server's answers, LOGOUT and the close that ends the session
    // (RFC 3501: clients wait for it).
    void loginRelayAndLogout()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QCOMPARE(client.readUntilLine("* OK"), kGreeting);

        client.send("c1 CAPABILITY\r\n");
        QCOMPARE(client.readUntilLine("c1 "),
                 QByteArray("* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\r\nc1 OK CAPABILITY completed\r\n"));

        // The command name is lower case and the tag mixed case: the first must be recognised, the
        // second repeated exactly.
        client.send("Tag7 login " + user("joe", m_dovecot.imapPort()) + " \"pa ss\\\"word\"\r\n");
        // An exact match shows that neither the server's greeting nor its capabilities slipped
        // through to the client during the login.
        QCOMPARE(client.readUntilLine("Tag7 "), QByteArray("Tag7 OK LOGIN completed\r\n"));

        // The server's own capabilities now, and its answers as they are.
        client.send("c2 CAPABILITY\r\n");
        const QByteArray caps = client.readUntilLine("c2 ");
        QVERIFY2(caps.startsWith("* CAPABILITY IMAP4rev1") && caps.contains("IDLE") && caps.contains("c2 OK"),
                 caps.constData());
        client.send("s1 SELECT INBOX\r\n");
        const QByteArray select = client.readUntilLine("s1 ");
        QVERIFY2(select.contains("* 2 EXISTS") && select.contains("s1 OK ["), select.constData());
        client.send("f1 FETCH 2 BODY.PEEK[]\r\n");
        // The server counts CRLF line ends: the message is 83 bytes with LF and has 7 lines, so
        // the answer must announce {90}.
        const QByteArray body = crlf(kMessages[1]);
        const QByteArray fetch = client.readUntilLine("f1 ");
        QVERIFY2(fetch.contains("{" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n"), fetch.constData());
        // A refusal is passed on too, not swallowed.
        client.send("n1 SELECT NoSuchFolder\r\n");
        const QByteArray refused = client.readUntilLine("n1 ");
        // The server may send untagged lines before its refusal, so the tagged line can stand
        // first or further down.
        QVERIFY2(refused.contains("\r\nn1 NO ") || refused.startsWith("n1 NO "), refused.constData());
        client.send("b1 FROBNICATE\r\n");
        // The proxy does not judge commands after the login; the server rejects this one, and the
        // session goes on.
        QVERIFY(client.readUntilLine("b1 ").startsWith("b1 BAD "));

        client.send("o1 LOGOUT\r\n");
        const QByteArray logout = client.readUntilLine("o1 ");
        QVERIFY2(logout.startsWith("* BYE") && logout.contains("o1 OK"), logout.constData());

        // Nothing after the LOGOUT is answered: the proxy closes.
        client.send("c3 CAPABILITY\r\n");
        QVERIFY(client.waitClosed());
        // waitClosed() has gathered all that came before the close, so a late answer would be
        // found here.
        QVERIFY2(!client.buffered().contains("c3 "), client.buffered().constData());

        QVERIFY(logText().contains("IMAP New Session for client"));
    }

    // A password sent as a literal, after the proxy's continuation request.
    void literalPasswordLogin()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QCOMPARE(client.readUntilLine("* OK"), kGreeting);
        client.send("a2 LOGIN " + user("joe", m_dovecot.imapPort()) + " {10}\r\n");
        // The literal may be sent only after this line. The password then goes out raw, without
        // quotes or escapes, and the CRLF behind its 10 bytes ends the command.
        QCOMPARE(client.readUntilLine("+"), QByteArray("+ Ready for literal data\r\n"));
        client.send(kPassword + "\r\n");
        QCOMPARE(client.readUntilLine("a2 "), QByteArray("a2 OK LOGIN completed\r\n"));
        client.send("o2 LOGOUT\r\n");
        QVERIFY(client.readUntilLine("o2 ").contains("o2 OK"));
        QVERIFY(client.waitClosed());
    }

    // A LOGIN sent together with the next command: nothing the client sent
    // after its login is lost on the way to the server.
    void pipelinedAfterLogin()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("joe", m_dovecot.imapPort()) + " \"pa ss\\\"word\"\r\nb SELECT INBOX\r\nc LOGOUT\r\n");
        // One read up to the last tag returns all three answers together, so each can be looked
        // for in the same text.
        const QByteArray all = client.readUntilLine("c ");
        QVERIFY2(all.contains("a OK LOGIN completed") && all.contains("* 2 EXISTS") && all.contains("b OK")
                     && all.contains("c OK"),
                 all.constData());
    }

    void authenticatePlain_data()
    {
        QTest::addColumn<bool>("initialResponse");
        QTest::newRow("initial response") << true;
        QTest::newRow("continuation") << false;
    }

    void authenticatePlain()
    {
        QFETCH(bool, initialResponse);
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        // PLAIN is three fields parted by zero bytes: an empty authorisation name, the login, the
        // password. The zeros are written as characters because a string "\0" would count as
        // empty.
        const QByteArray plain = QByteArray('\0' + user("joe", m_dovecot.imapPort()) + '\0' + kPassword).toBase64();
        if (initialResponse) {
            client.send("a AUTHENTICATE PLAIN " + plain + "\r\n");
        } else {
            client.send("a AUTHENTICATE PLAIN\r\n");
            // The proxy's challenge is empty, but the line still needs the plus sign and the
            // space.
            QCOMPARE(client.readUntilLine("+"), QByteArray("+ \r\n"));
            client.send(plain + "\r\n");
        }
        // The final line names AUTHENTICATE, not LOGIN, whichever way the data was sent.
        QCOMPARE(client.readUntilLine("a "), QByteArray("a OK AUTHENTICATE completed\r\n"));
        client.send("b STATUS INBOX (MESSAGES)\r\n");
        // Two messages show that the session reached the mailbox of "joe".
        QVERIFY(client.readUntilLine("b ").contains("(MESSAGES 2)"));
    }

    // Every command before the login gets an answer; none hangs a client.
    void answersBeforeLogin_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("NOOP") << QByteArray("n NOOP\r\n") << QByteArray("n OK NOOP completed\r\n");
        QTest::newRow("SELECT") << QByteArray("s SELECT INBOX\r\n") << QByteArray("s BAD Log in first\r\n");
        QTest::newRow("STARTTLS") << QByteArray("t STARTTLS\r\n") << QByteArray("t BAD Log in first\r\n");
        // A line with one word has no command, and the word is not trusted as a tag, so the answer
        // is untagged.
        QTest::newRow("tag alone") << QByteArray("CAPABILITY\r\n") << QByteArray("* BAD Invalid command line\r\n");
        QTest::newRow("other mechanism") << QByteArray("m AUTHENTICATE CRAM-MD5\r\n")
                                         << QByteArray("m NO Unsupported authentication mechanism\r\n");
        // A single "*" in place of the data cancels the exchange. The expected text includes the
        // challenge that came before it.
        QTest::newRow("cancelled AUTHENTICATE") << QByteArray("x AUTHENTICATE PLAIN\r\n*\r\n")
                                                << QByteArray("+ \r\nx BAD AUTHENTICATE cancelled\r\n");
    }

    void answersBeforeLogin()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        // The NOOP sent along marks the end of the answer and shows that the session survived the
        // command. Its own line is cut off before the comparison.
        client.send(command + "z NOOP\r\n");
        QCOMPARE(client.readUntilLine("z ").chopped(strlen("z OK NOOP completed\r\n")), answer);
    }

    void logoutBeforeLogin()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("l LOGOUT\r\n");
        // No server is connected yet, so the proxy writes both lines itself, the untagged BYE
        // before the tagged OK.
        QCOMPARE(client.readUntilLine("l "),
                 QByteArray("* BYE QuorvexMailServer logging out\r\nl OK LOGOUT completed\r\n"));
        QVERIFY(client.waitClosed());
    }

    // Login failures: a tagged answer, a log line, and the session ends. The
    // password never reaches the log.
    void loginFailures_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("logLine");
        QTest::newRow("no colon") << QByteArray("a LOGIN joe Secret1\r\n")
                                  << QByteArray("a NO QUORVEX Bad login data. Example: USER host:login[:port]\r\n")
                                  << QByteArray("POP3 PxSr: Bad login data: \"a LOGIN joe ***\"");
        // 99999 is above the highest port, 65535, so the whole name is refused and no connection
        // is tried. The log repeats the command with the password replaced by stars.
        QTest::newRow("bad port") << QByteArray("a LOGIN 127.0.0.1:joe:99999 Secret1\r\n")
                                  << QByteArray("a NO QUORVEX Bad login data. Example: USER host:login[:port]\r\n")
                                  << QByteArray("POP3 PxSr: Bad login data: \"a LOGIN 127.0.0.1:joe:99999 ***\"");
        // This name is well formed even without a port, so the row gets the connection answer
        // instead of the one about bad login data.
        QTest::newRow("empty password") << QByteArray("a LOGIN 127.0.0.1:joe \"\"\r\n")
                                        << QByteArray("a NO CANT CONNECT\r\n") << QByteArray("IMAP PxSr: cant connect");
    }

    void loginFailures()
    {
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, logLine);
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send(login);
        QCOMPARE(client.readUntilLine("a "), answer);
        // The close is awaited before the log is read, which gives the session time to write its
        // line.
        QVERIFY(client.waitClosed());
        QVERIFY2(logText().contains(logLine), logText().constData());
        QVERIFY(!logText().contains("Secret1"));
    }

    void cannotConnect()
    {
        // A port nobody listens on: bind one and close it again.
        quint16 deadPort = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            deadPort = server.serverPort();
        }
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("joe", deadPort) + " x\r\n");
        QCOMPARE(client.readUntilLine("a "), QByteArray("a NO CANT CONNECT\r\n"));
        QVERIFY(client.waitClosed());
        QVERIFY(logText().contains("IMAP PxSr: cant connect"));
    }

    // Hostile input before the login is cut off, not buffered.
    void hostileInputCutOff_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        // The line never ends, so no tag is known and the refusal is a BYE alone.
        QTest::newRow("endless line") << QByteArray(1024 * 1024, 'A') << QByteArray("* BYE Command line too long\r\n");
        // The length is 2 to the power 31, one more than a signed 32-bit number holds. Here the
        // tag has been read, so a tagged BAD comes before the BYE.
        QTest::newRow("huge literal") << QByteArray("h LOGIN 127.0.0.1:joe {2147483648}\r\n")
                                      << QByteArray("h BAD Literal too large\r\n* BYE Literal too large\r\n");
    }

    void hostileInputCutOff()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send(input);
        QVERIFY(client.waitClosed());
        // No continuation request was sent for the literal.
        QCOMPARE(client.buffered(), answer);
    }

    // An account that names the server decides the upstream security: here
    // TLS from the first byte on the IMAPS port, and STARTTLS on the plain one;
    // its mailbox counts the client login.
    void accountSecurityAndClientCount_data()
    {
        QTest::addColumn<int>("security");
        QTest::newRow("TLS") << int(mail::TransportSecurity::Tls);
        QTest::newRow("STARTTLS") << int(mail::TransportSecurity::StartTls);
    }

    void accountSecurityAndClientCount()
    {
        QFETCH(int, security);
        const auto sec = mail::TransportSecurity(security);
        // A TLS account needs the port that starts with a handshake, a STARTTLS account the one
        // that starts in clear text; the wrong pairing could not log in.
        const quint16 port = sec == mail::TransportSecurity::Tls ? m_dovecot.imapsPort() : m_dovecot.imapPort();
        store::TAccount account;
        account.Name = "tls box";
        account.Server = "127.0.0.1";
        account.Port = port;
        account.UserName = "TLS"; // letter case does not matter
        account.IMAP = 1;
        account.Security = sec;
        QCOMPARE(m_accounts->add(account), store::AccountList::Result::Ok);
        // Makes the mailboxes match the accounts; without it there would be no counter to check.
        m_mailboxes->follow(*m_accounts);
        QCOMPARE(m_mailboxes->count(), 1);

        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("tls", port) + " secret\r\n");
        QCOMPARE(client.readUntilLine("a "), QByteArray("a OK LOGIN completed\r\n"));
        client.send("b NOOP\r\n");
        // The answer comes from the server, so the secured connection carries commands after the
        // login as well.
        QVERIFY(client.readUntilLine("b ").startsWith("b OK"));
        QCOMPARE(m_mailboxes->at(0).DayStat->record().ClientCount, 1);
        // Dovecot logs the secured login.
        QTRY_VERIFY_WITH_TIMEOUT(m_dovecot.logText().contains(QLatin1String("user=<tls>")) && m_dovecot.logText().contains(QLatin1String("TLS")),
                                 5000);
        client.send("c LOGOUT\r\n");
        QVERIFY(client.readUntilLine("c ").contains("c OK"));

        // Without statistics the count stays.
        m_settings->edit([](core::SettingsValues &v) { v.chUseStatistic = false; });
        RawClient second;
        QVERIFY(second.connectTo(proxy->port()));
        QVERIFY(!second.readUntilLine("* OK").isEmpty());
        second.send("d LOGIN " + user("tls", port) + " secret\r\n");
        QCOMPARE(second.readUntilLine("d "), QByteArray("d OK LOGIN completed\r\n"));
        QCOMPARE(m_mailboxes->at(0).DayStat->record().ClientCount, 1);
    }

    // A POP3 account on the same server with the same login is not the
    // IMAP session's account: its security (TLS on its own port) and its
    // statistics stay out of it.
    void accountLookupSkipsPop3Accounts_data()
    {
        QTest::addColumn<bool>("withImapAccount");
        QTest::newRow("POP3 account only") << false;
        QTest::newRow("POP3 account before the IMAP one") << true;
    }

    void accountLookupSkipsPop3Accounts()
    {
        QFETCH(bool, withImapAccount);
        store::TAccount pop3;
        pop3.Name = "joe pop3";
        pop3.Server = "127.0.0.1";
        pop3.Port = 995;
        pop3.UserName = "joe";
        pop3.IMAP = 0;
        pop3.Security = mail::TransportSecurity::Tls;
        // Added first, so it stands at index 0: a lookup that stopped at the first match of host
        // and login would return this account.
        QCOMPARE(m_accounts->add(pop3), store::AccountList::Result::Ok);
        if (withImapAccount) {
            // The copy keeps host and login, so the two accounts differ only in name, port,
            // protocol and security.
            store::TAccount imap = pop3;
            imap.Name = "joe imap";
            imap.Port = m_dovecot.imapPort();
            imap.IMAP = 1;
            imap.Security = mail::TransportSecurity::StartTls;
            QCOMPARE(m_accounts->add(imap), store::AccountList::Result::Ok);
        }
        m_mailboxes->follow(*m_accounts);

        // "JOE" against the stored "joe" shows that the lookup ignores letter case. With the POP3
        // account alone it finds nothing, rather than falling back to it.
        const auto match = ImapProxy::findAccount(*m_accounts, m_mailboxes.get(), "127.0.0.1", "JOE");
        QCOMPARE(match.has_value(), withImapAccount);
        if (withImapAccount) {
            QCOMPARE(int(match->security), int(mail::TransportSecurity::StartTls));
            QCOMPARE(match->dayStat, m_mailboxes->at(1).DayStat);
        }

        // Through the proxy: the login reaches the clear IMAP port (or
        // STARTTLS there), and only an IMAP mailbox counts the client.
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("joe", m_dovecot.imapPort()) + " \"pa ss\\\"word\"\r\n");
        // Had the POP3 account's TLS been applied, a handshake would have met the clear-text port
        // and this login would fail.
        QCOMPARE(client.readUntilLine("a "), QByteArray("a OK LOGIN completed\r\n"));
        QCOMPARE(m_mailboxes->at(0).DayStat->record().ClientCount, 0);
        if (withImapAccount)
            QCOMPARE(m_mailboxes->at(1).DayStat->record().ClientCount, 1);
        client.send("z LOGOUT\r\n");
        QVERIFY(client.readUntilLine("z ").contains("z OK"));
    }

    // Without an account the IMAPS port cannot be reached in clear text:
    // TLS is used only for port 993 then.
    void noAccountPlainTextOnly()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        // The server expects a handshake on this port while the proxy waits for a plain greeting,
        // so the login cannot succeed. The upstream limit of 10 seconds still falls within the
        // client's wait of 15.
        client.send("a LOGIN " + user("tls", m_dovecot.imapsPort()) + " secret\r\n");
        QCOMPARE(client.readUntilLine("a "), QByteArray("a NO CANT CONNECT\r\n"));
    }

    // After the session: the processing request waits until no POP3
    // transfer runs.
    void processingAfterTransfers()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        // Stands for one POP3 transfer in progress; no real one is needed, since the counter is
        // what the proxy looks at.
        ProxyTransfers() = 1;
        {
            RawClient client;
            QVERIFY(client.connectTo(proxy->port()));
            QVERIFY(!client.readUntilLine("* OK").isEmpty());
            client.send("l LOGOUT\r\n");
            // The client is let go at once; only the request waits.
            QVERIFY(client.waitClosed(3000));
        }
        // Long enough for a request that did not wait to show up before the count is checked.
        QTest::qWait(300);
        QCOMPARE(m_desk.processRequests.load(), 0);
        ProxyTransfers() = 0;
        // With the counter back at 0 the held request must follow by itself; QTRY_COMPARE polls
        // for it and also catches a second one made by then.
        QTRY_COMPARE(m_desk.processRequests.load(), 1);
    }

    void idleLimit_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("before login") << false;
        QTest::newRow("relaying") << true;
    }

    void idleLimit()
    {
        QFETCH(bool, loggedIn);
        // 400 ms replaces the usual long limit, so the client only has to stay silent for a
        // moment.
        auto proxy = makeProxy(400);
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        if (loggedIn) {
            client.send("a LOGIN " + user("joe", m_dovecot.imapPort()) + " \"pa ss\\\"word\"\r\n");
            QCOMPARE(client.readUntilLine("a "), QByteArray("a OK LOGIN completed\r\n"));
        }
        QElapsedTimer clock;
        clock.start();
        // After the login the line must still come from the proxy: the server knows nothing of
        // this limit.
        QCOMPARE(client.readUntilLine("* BYE"), QByteArray("* BYE Autologout; idle for too long\r\n"));
        QVERIFY(client.waitClosed());
        // The clock starts only after the last answer was read, slightly later than the proxy's
        // own count; the 100 ms below the limit allow for that.
        QVERIFY(clock.elapsed() >= 300);
    }

    void sessionLimit()
    {
        SessionLimits limits;
        limits.maxSessions = 2;
        auto proxy = makeProxy(16777215, limits);
        QVERIFY(proxy);
        RawClient first, second, third;
        QVERIFY(first.connectTo(proxy->port()));
        // Reading each greeting before the next client connects makes sure the session is counted
        // by then.
        QVERIFY(!first.readUntilLine("* OK").isEmpty());
        QVERIFY(second.connectTo(proxy->port()));
        QVERIFY(!second.readUntilLine("* OK").isEmpty());
        QVERIFY(third.connectTo(proxy->port()));
        // The prefix "*" takes the first line of any kind, so a normal greeting would fail here.
        QCOMPARE(third.readUntilLine("*"), QByteArray("* BYE QuorvexMailServer too many connections\r\n"));
        QVERIFY(third.waitClosed());
    }

    // Stopping the listener ends a relaying session at once.
    void stopEndsRelay()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("joe", m_dovecot.imapPort()) + " \"pa ss\\\"word\"\r\n");
        QCOMPARE(client.readUntilLine("a "), QByteArray("a OK LOGIN completed\r\n"));
        QElapsedTimer clock;
        clock.start();
        proxy->stop();
        // Far below the 10-second upstream limit, so a stop that sat out a network wait would be
        // noticed.
        QVERIFY(clock.elapsed() < 3000);
        // Checked straight after stop() with no waiting: the call has to return with its sessions
        // already ended.
        QCOMPARE(proxy->listener().activeSessions(), 0);
        QVERIFY(client.waitClosed());
    }

    // A client that does not read for a while: the proxy waits for it
    // (holding the server back) and then hands over everything, in order.
    void slowReaderGetsEverything()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        QTcpSocket socket;
        // Once Qt holds 16 KB it stops reading from the system, so the connection backs up.
        // RawClient would not do, because its pump() reads everything at once.
        socket.setReadBufferSize(16 * 1024);
        socket.connectToHost(QStringLiteral("127.0.0.1"), proxy->port());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray login = "a LOGIN " + user("big", m_dovecot.imapPort()) + " secret\r\n";
        // The two fetches come to about 12 MB, more than the buffers between client and server are
        // expected to take, so the relay really has to stop.
        socket.write(login + "s SELECT INBOX\r\nf FETCH 1 BODY.PEEK[]\r\ng FETCH 1 BODY.PEEK[]\r\nn NOOP\r\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        // Not reading: the kernel's buffers fill up, the relay stops.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500) {
            QCoreApplication::processEvents(); // the account lookup
            QThread::msleep(10);
        }
        // 0 lifts the limit again, and reading can run at full speed.
        socket.setReadBufferSize(0);
        QByteArray received;
        clock.restart();
        // This loop runs no queued events, so the account lookup must have been served during the
        // pause above. The NOOP comes last, and its answer marks the end of both messages.
        while (!received.contains("\r\nn OK") && clock.elapsed() < 30000) {
            if (socket.waitForReadyRead(100))
                received += socket.readAll();
        }
        const QByteArray body = bigMessage();
        const QByteArray literal = "{" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
        // The whole literal is searched for as one block, so a single lost, doubled or misplaced
        // byte makes it fail.
        const qsizetype first = received.indexOf(literal);
        QVERIFY2(first > 0, received.left(300).constData());
        // Starting behind the first copy keeps it from being counted twice; a missing second copy
        // gives -1.
        QVERIFY(received.indexOf(literal, first + literal.size()) > first);
        QVERIFY(received.contains("\r\nf OK") && received.contains("\r\ng OK"));
    }

    // A server whose certificate is not trusted is not logged in to.
    void untrustedCertificateRefused()
    {
        store::TAccount account;
        account.Name = "tls box";
        account.Server = "127.0.0.1";
        // No port is set: the lookup goes by host and login, and the port comes from the name the
        // client sends.
        account.UserName = "tls";
        account.IMAP = 1;
        account.Security = mail::TransportSecurity::Tls;
        QCOMPARE(m_accounts->add(account), store::AccountList::Result::Ok);
        m_mailboxes->follow(*m_accounts);
        // The last argument leaves out the test authority's file, so the server's certificate
        // cannot be verified.
        auto proxy = makeProxy(16777215, {}, false);
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("tls", m_dovecot.imapsPort()) + " secret\r\n");
        QCOMPARE(client.readUntilLine("a "), QByteArray("a NO CANT CONNECT\r\n"));
        // The client's answer is the same for other failed connections; the log line proves that
        // the certificate was the reason.
        QVERIFY2(logText().contains("server certificate refused"), logText().constData());
    }

    // Last: Dovecot delays logins from this address after a failed one.
    void wrongPasswordPassesServerAnswer()
    {
        auto proxy = makeProxy();
        QVERIFY(proxy);
        RawClient client;
        QVERIFY(client.connectTo(proxy->port()));
        QVERIFY(!client.readUntilLine("* OK").isEmpty());
        client.send("a LOGIN " + user("late", m_dovecot.imapPort()) + " Wrong1\r\n");
        const QByteArray answer = client.readUntilLine("a ");
        // The bracketed code comes from the server and lets a client tell a wrong password from an
        // unreachable server; it arrives under the client's own tag.
        QVERIFY2(answer.startsWith("a NO [AUTHENTICATIONFAILED]"), answer.constData());
        QVERIFY(client.waitClosed());
        QVERIFY(logText().contains("IMAP PxSr: cant connect"));
        QVERIFY(!logText().contains("Wrong1"));
    }
};

QTEST_GUILESS_MAIN(tst_ImapProxy)
#include "tst_ImapProxy.moc"
