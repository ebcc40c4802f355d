/*
 * Checks testConnection() for POP3 and IMAP against a scripted loopback server, over plain
 * sockets, with TLS from the first byte and with an upgrade in mid-session. A test starts the
 * server in its own thread, makes the client call in the test thread and compares the message name
 * that comes back. The server notes departures from its script in a list, which tests read after
 * joining the thread. One throwaway certificate, generated before the tests run, serves all the
 * TLS sessions.
 */
#include "mail/TrustedCertificates.h"
#include "store/ConnectionTest.h"
#include "support/TempDataDir.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using qv::mail::TransportSecurity;
using qv::store::ConnectionTestOptions;
using qv::store::ConnectionTestResult;
using qv::store::TAccount;
using qv::store::testConnection;

namespace {

// Hands every accepted connection over as a QSslSocket so that a script can
// switch to TLS at any point.
class SslCapableServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Runs inside waitForNewConnection(), so the socket is created in the server's thread. As
        // a child of the server it is destroyed together with it at the end of run().
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// A scripted server on loopback, port 0, in its own thread. The script is
// data: "S:text" sends text + CR LF, "C:text" expects that client line,
// "TLS" starts server-side encryption, "WAIT:ms" sleeps, "CLOSE" hangs up.
// Every wait is bounded, so the thread ends by itself.
class ScriptServer : public QThread
{
public:
    // Blocks until run() has either bound a port or failed to. After construction port() is
    // therefore final: the port to connect to, or 0 if listening failed.
    ScriptServer(QStringList script, bool tlsFromStart, QSslConfiguration tls)
        : m_script(std::move(script)), m_tlsFromStart(tlsFromStart), m_tls(std::move(tls))
    {
        start();
        m_ready.acquire();
    }
    // Joins the thread before the members it uses are destroyed, also when a failed check leaves a
    // test early.
    ~ScriptServer() override { wait(); }

    quint16 port() const { return m_port; }
    // Filled by the server thread without a lock, so read it after wait() has returned.
    QStringList problems;

protected:
    // Uses the blocking waitFor... calls because this override runs no event loop. The server and
    // its socket are locals of this thread and end with it.
    void run() override
    {
        SslCapableServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            problems << QStringLiteral("cannot listen");
            // The failure path has to release as well, or the constructor would block forever.
            m_ready.release();
            return;
        }
        // Store the port before the release: the semaphore is what makes the value visible to the
        // constructing thread.
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(10000)) {
            problems << QStringLiteral("no client came");
            return;
        }
        // The cast holds because SslCapableServer queues nothing but QSslSocket objects.
        auto *socket = static_cast<QSslSocket *>(server.nextPendingConnection());
        // The certificate and key must be in place before either way into encrypt(), at once or at
        // a later "TLS" step.
        socket->setSslConfiguration(m_tls);
        if (m_tlsFromStart && !encrypt(socket))
            return;
        for (const QString &step : std::as_const(m_script)) {
            if (step.startsWith(QLatin1String("S:"))) {
                socket->write(step.mid(2).toLatin1() + "\r\n");
                socket->waitForBytesWritten(5000);
            } else if (step.startsWith(QLatin1String("C:"))) {
                // TCP may deliver a line in pieces, so keep reading until a whole one is buffered.
                // A line that arrived earlier is taken without waiting.
                while (!socket->canReadLine()) {
                    if (!socket->waitForReadyRead(5000)) {
                        problems << QStringLiteral("client line missing: ") + step;
                        return;
                    }
                }
                // Cuts off the CR LF, so client lines are expected to end in both characters. A
                // wrong line is noted but the script goes on, so the client still gets its replies
                // and the test sees a result as well as the mismatch.
                const QByteArray line = socket->readLine().chopped(2);
                if (line != step.mid(2).toLatin1())
                    problems << QStringLiteral("expected %1, got %2").arg(step.mid(2), QString::fromLatin1(line));
            } else if (step == QLatin1String("TLS")) {
                if (!encrypt(socket))
                    return;
            } else if (step.startsWith(QLatin1String("WAIT:"))) {
                // The socket is neither read nor written during the sleep, so the client sees an
                // open but silent connection.
                QThread::msleep(step.mid(5).toULong());
            } else if (step == QLatin1String("CLOSE")) {
                socket->disconnectFromHost();
                // The disconnect may already be complete here, and then there is nothing left to
                // wait for.
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(2000);
                return;
            }
        }
        // Give the client time to read the last reply before hanging up.
        socket->waitForDisconnected(2000);
    }

private:
    // Performs the server side of the handshake. A false result ends the script without an entry
    // in problems, so a test that expects success has to notice the failure through the client's
    // result.
    bool encrypt(QSslSocket *socket)
    {
        socket->startServerEncryption();
        if (!socket->waitForEncrypted(5000)) {
            // The client may refuse the certificate: that is a test case.
            return false;
        }
        return true;
    }

    QStringList m_script;
    bool m_tlsFromStart;
    QSslConfiguration m_tls;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

// Latin-1 maps each byte to one character, and run() maps it back with toLatin1(). Bytes such as
// \xEF in a script thus reach the wire, or the comparison, unchanged.
QStringList S(std::initializer_list<const char *> lines)
{
    QStringList list;
    for (const char *line : lines)
        list.append(QString::fromLatin1(line));
    return list;
}

// The server address is a literal that matches the IP entry in the test certificate. The user name
// is fixed, which is why the scripts expect "USER user" and LOGIN "user".
TAccount account(quint16 port, bool imap, TransportSecurity security, QByteArray password = "pw")
{
    TAccount a;
    a.Name = "Box";
    a.Server = "127.0.0.1";
    a.Port = port;
    a.UserName = "user";
    a.Password = password;
    a.IMAP = imap ? 1 : 0;
    a.Security = security;
    return a;
}

} // namespace

// Qt Test runs initTestCase() first, then the other slots in order of declaration. A slot ending
// in _data supplies the rows for the slot of the same name without the suffix.
class tst_ConnectionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void scripted_data();
    void scripted();
    void closedPort();
    void silenceIsBounded_data();
    void silenceIsBounded();
    void selfSignedCertificateFailsWithReason();
    void fingerprintTrustedForHostAndPort();
    void lineBreakInPasswordIsNotSent();
    void defaultBounds();

private:
    QTemporaryDir m_certDir;
    // Set once by initTestCase() and then copied into each ScriptServer. The plain-text tests pass
    // it too, where it has no effect.
    QSslConfiguration m_serverTls;
    QByteArray m_certDigest;
    ConnectionTestOptions trusting() const;
};

// A skip or a failure here keeps all the other tests from running. The openssl program must be
// installed, since a process that cannot start makes waitForFinished() return false.
void tst_ConnectionTest::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QString cert = m_certDir.filePath(QStringLiteral("cert.pem"));
    const QString key = m_certDir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    const auto certs = QSslCertificate::fromPath(cert);
    QCOMPARE(certs.size(), 1);
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    m_serverTls = QSslConfiguration::defaultConfiguration();
    m_serverTls.setLocalCertificate(certs.first());
    m_serverTls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    // The server asks the client for no certificate; checking the peer is the client's part in
    // these tests.
    m_serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_certDigest = certs.first().digest(QCryptographicHash::Sha256);
}

// Trusts exactly the test certificate, the way a confirmed fingerprint will.
ConnectionTestOptions tst_ConnectionTest::trusting() const
{
    ConnectionTestOptions options;
    const QByteArray digest = m_certDigest;
    // The digest is captured by value, so the callback does not depend on the fixture's lifetime.
    // The error list is ignored: matching bytes decide, whatever the errors were.
    options.trustCertificate = [digest](const QSslCertificate &peer, const QList<QSslError> &) {
        return peer.digest(QCryptographicHash::Sha256) == digest;
    };
    return options;
}

void tst_ConnectionTest::scripted_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<TransportSecurity>("security");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("expected");

    const QString ok = QStringLiteral("msg_Test_OK");
    const QString noConnect = QStringLiteral("msg_Test_NoConnect");
    const QString badUser = QStringLiteral("msg_Test_BadUser");
    const QString badPassword = QStringLiteral("msg_Test_BadPassword");
    const auto none = TransportSecurity::None;

    QTest::newRow("pop3 ok") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:+OK logged in",
                       "C:QUIT", "S:+OK bye"}) << ok;
    QTest::newRow("pop3 bad user") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "S:-ERR no such user"}) << badUser;
    QTest::newRow("pop3 bad password") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:-ERR [AUTH] wrong"}) << badPassword;
    // "BROKEN" contains the letters "OK", so a client that merely searched the greeting for them
    // would wrongly accept it. The IMAP row with "OK?" after BYE sets the same trap.
    QTest::newRow("pop3 bad greeting") << false << none << QByteArray("pw")
        << S({"S:-ERR too busy, BROKEN"}) << noConnect;
    // "S:" with no text sends a bare CR LF, which the client has to skip before it finds the
    // greeting.
    QTest::newRow("pop3 empty lines before greeting") << false << none << QByteArray("pw")
        << S({"S:", "S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:+OK",
                       "C:QUIT", "S:+OK"}) << ok;
    QTest::newRow("pop3 disconnect after greeting") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "CLOSE"}) << noConnect;
    QTest::newRow("pop3 disconnect after USER") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "CLOSE"}) << noConnect;
    // A reply that is neither +OK nor -ERR still counts as a refused password, whereas a dropped
    // connection gives noConnect.
    QTest::newRow("pop3 garbage reply to PASS") << false << none << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:what?"}) << badPassword;
    QTest::newRow("pop3 tls") << false << TransportSecurity::Tls << QByteArray("pw")
        << S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:+OK", "C:QUIT", "S:+OK"}) << ok;
    QTest::newRow("pop3 stls") << false << TransportSecurity::StartTls << QByteArray("pw")
        << S({"S:+OK ready", "C:STLS", "S:+OK begin TLS", "TLS", "C:USER user", "S:+OK",
                       "C:PASS pw", "S:+OK", "C:QUIT", "S:+OK"}) << ok;
    // A refused upgrade must be reported as a failed connection, not followed by a login in plain
    // text.
    QTest::newRow("pop3 stls refused") << false << TransportSecurity::StartTls << QByteArray("pw")
        << S({"S:+OK ready", "C:STLS", "S:-ERR not supported"}) << noConnect;

    // Tags are fixed per command: a1 is for STARTTLS, so LOGIN is a2 even when no upgrade takes
    // place. The untagged CAPABILITY line must not be taken for the answer to a2.
    QTest::newRow("imap ok") << true << none << QByteArray("pw")
        << S({"S:* OK IMAP ready", "C:a2 LOGIN \"user\" \"pw\"", "S:* CAPABILITY IMAP4rev1",
                       "S:a2 OK done", "C:a3 LOGOUT", "S:* BYE", "S:a3 OK"}) << ok;
    QTest::newRow("imap quoting") << true << none << QByteArray("p\"w\\")
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" \"p\\\"w\\\\\"", "S:a2 OK",
                       "C:a3 LOGOUT", "S:a3 OK"}) << ok;
    // Bytes above 127 do not go into a quoted string. The client announces the length, {3} for
    // three bytes, waits for the "+" line and then sends them raw; the CR LF after them ends the
    // LOGIN command.
    QTest::newRow("imap 8-bit password as literal") << true << none << QByteArray("\xEF\xE0\xF0")
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" {3}", "S:+ go on",
                       "C:\xEF\xE0\xF0", "S:a2 OK",
                       "C:a3 LOGOUT", "S:a3 OK"}) << ok;
    QTest::newRow("imap bad password") << true << none << QByteArray("pw")
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" \"pw\"",
                       "S:a2 NO [AUTHENTICATIONFAILED] Authentication failed."}) << badPassword;
    QTest::newRow("imap bad user") << true << none << QByteArray("pw")
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" \"pw\"", "S:a2 BAD invalid user name"}) << badUser;
    QTest::newRow("imap bad greeting") << true << none << QByteArray("pw")
        << S({"S:* BYE overloaded, come back later OK?"}) << noConnect;
    QTest::newRow("imap disconnect after greeting") << true << none << QByteArray("pw")
        << S({"S:* OK ready", "CLOSE"}) << noConnect;
    QTest::newRow("imap tls") << true << TransportSecurity::Tls << QByteArray("pw")
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" \"pw\"", "S:a2 OK", "C:a3 LOGOUT", "S:a3 OK"}) << ok;
    QTest::newRow("imap starttls") << true << TransportSecurity::StartTls << QByteArray("pw")
        << S({"S:* OK ready", "C:a1 STARTTLS", "S:a1 OK begin", "TLS",
                       "C:a2 LOGIN \"user\" \"pw\"", "S:a2 OK", "C:a3 LOGOUT", "S:a3 OK"}) << ok;
    QTest::newRow("imap starttls refused") << true << TransportSecurity::StartTls << QByteArray("pw")
        << S({"S:* OK ready", "C:a1 STARTTLS", "S:a1 BAD unknown command"}) << noConnect;
}

void tst_ConnectionTest::scripted()
{
    QFETCH(bool, imap);
    QFETCH(TransportSecurity, security);
    QFETCH(QByteArray, password);
    QFETCH(QStringList, script);
    QFETCH(QString, expected);
    // Just the Tls mode encrypts at once. StartTls begins in plain text and switches at the
    // script's "TLS" step.
    ScriptServer server(script, security == TransportSecurity::Tls, m_serverTls);
    QVERIFY(server.port() != 0);
    const ConnectionTestResult result =
        testConnection(account(server.port(), imap, security, password), trusting());
    QCOMPARE(result.messageName, expected);
    QCOMPARE(result.ok(), expected == QLatin1String("msg_Test_OK"));
    if (!result.ok())
        QVERIFY(!result.detail.isEmpty());
    // The right message alone is not enough: the commands must match too, and the list is complete
    // once the thread has ended.
    server.wait();
    QVERIFY2(server.problems.isEmpty(), qPrintable(server.problems.join(u'\n')));
}

void tst_ConnectionTest::closedPort()
{
    // Leaving the inner scope closes the probe, so the port it was given by the system has no
    // listener when the client tries it.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    for (const bool imap : {false, true}) {
        const auto result = testConnection(account(port, imap, TransportSecurity::None));
        QCOMPARE(result.messageName, QStringLiteral("msg_Test_NoConnect"));
    }
}

void tst_ConnectionTest::silenceIsBounded_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<QStringList>("script");
    QTest::newRow("pop3 no greeting") << false << S({"WAIT:1500"});
    QTest::newRow("pop3 no reply to PASS") << false
        << S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "WAIT:1500"});
    QTest::newRow("imap no greeting") << true << S({"WAIT:1500"});
    // An untagged line is no answer to a2, so the client must still run into its timeout.
    QTest::newRow("imap no tagged reply") << true
        << S({"S:* OK ready", "C:a2 LOGIN \"user\" \"pw\"", "S:* still thinking", "WAIT:1500"});
}

void tst_ConnectionTest::silenceIsBounded()
{
    QFETCH(bool, imap);
    QFETCH(QStringList, script);
    ScriptServer server(script, false, m_serverTls);
    ConnectionTestOptions options;
    // The 1200 ms limit below lies between this timeout and the server's 1500 ms sleep. Passing
    // therefore shows that the client gave up by itself, not because the server hung up.
    options.replyTimeoutMs = 300;
    QElapsedTimer timer;
    timer.start();
    const auto result = testConnection(account(server.port(), imap, TransportSecurity::None), options);
    // Taken before the server is destroyed, because its destructor waits out the rest of the
    // sleep.
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(result.messageName, QStringLiteral("msg_Test_NoConnect"));
    QVERIFY2(result.detail.contains(QLatin1String("no reply")), qPrintable(result.detail));
    QVERIFY2(elapsed < 1200, qPrintable(QString::number(elapsed)));
}

void tst_ConnectionTest::selfSignedCertificateFailsWithReason()
{
    for (const bool imap : {false, true}) {
        ScriptServer server({}, true, m_serverTls);
        // No trustCertificate callback is given, so the self-signed certificate has to be refused.
        // The script is empty since no mail command should follow.
        const auto result = testConnection(account(server.port(), imap, TransportSecurity::Tls));
        QCOMPARE(result.messageName, QStringLiteral("msg_Test_NoConnect"));
        QVERIFY2(result.detail.contains(QLatin1String("not trusted")), qPrintable(result.detail));
        // OpenSSL versions differ in the spelling, with or without the hyphen.
        QVERIFY2(result.detail.contains(QLatin1String("self signed"), Qt::CaseInsensitive)
                     || result.detail.contains(QLatin1String("self-signed"), Qt::CaseInsensitive),
                 qPrintable(result.detail));
    }
}

void tst_ConnectionTest::fingerprintTrustedForHostAndPort()
{
    // Declared first and so destroyed last, after both server threads have been joined.
    qv::test::TempDataDir dir;
    ScriptServer server(S({"S:+OK ready", "C:USER user", "S:+OK", "C:PASS pw", "S:+OK", "C:QUIT", "S:+OK"}),
                        true, m_serverTls);
    // Host and port must equal those in the account. The client call gets no callback, so
    // acceptance has to come from this stored entry.
    QVERIFY(qv::mail::TrustedCertificates::trust(QStringLiteral("127.0.0.1"), server.port(),
                                                 m_certDigest.toHex()));
    const auto result = testConnection(account(server.port(), false, TransportSecurity::Tls));
    QVERIFY2(result.ok(), qPrintable(result.detail));
    server.wait();
    QVERIFY2(server.problems.isEmpty(), qPrintable(server.problems.join(u'\n')));

    // The same certificate on another port is not trusted.
    ScriptServer other({}, true, m_serverTls);
    const auto refused = testConnection(account(other.port(), false, TransportSecurity::Tls));
    QCOMPARE(refused.messageName, QStringLiteral("msg_Test_NoConnect"));
}

void tst_ConnectionTest::lineBreakInPasswordIsNotSent()
{
    // Sent raw, this password would become two lines, "PASS pw" and "DELE 1", the second a POP3
    // command to delete a message. The script gives no reply after the +OK to USER, so the
    // expected msg_Test_BadPassword must come from the client itself.
    ScriptServer server(S({"S:+OK ready", "C:USER user", "S:+OK", "WAIT:300"}), false, m_serverTls);
    const auto result =
        testConnection(account(server.port(), false, TransportSecurity::None, "pw\r\nDELE 1"));
    QCOMPARE(result.messageName, QStringLiteral("msg_Test_BadPassword"));
    server.wait();
    QVERIFY(server.problems.isEmpty());
}

// Pins the defaults in milliseconds without connecting, as silenceIsBounded() replaces the reply
// timeout with a shorter one.
void tst_ConnectionTest::defaultBounds()
{
    const ConnectionTestOptions options;
    QCOMPARE(options.connectTimeoutMs, 5000);
    QCOMPARE(options.replyTimeoutMs, 15000);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ConnectionTest)
#include "tst_ConnectionTest.moc"
