// The IMAP proxy against scripted servers: what a real server does not do on
// demand (data right behind the login answer, a farewell in the middle of a
// session, a refusing greeting, a literal in the login).

#include "proxy/ImapProxy.h"

#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace qv;
using namespace qv::proxy;
using qv::test::ScriptedServer;

namespace {

// Sends `lines` one by one, and reads until the proxy closes or the time is
// up; returns everything the proxy sent.
QByteArray converse(quint16 port, const QList<QByteArray> &steps, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    qsizetype step = 0;
    // A step is sent once the proxy's last answer line has arrived.
    while (clock.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(20))
            received += socket.readAll();
        QCoreApplication::processEvents();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        if (step < steps.size() && received.endsWith("\r\n")) {
            const QByteArray &next = steps[step];
            // "<text": wait until the proxy has sent text, then go on.
            if (next.startsWith('<')) {
                if (received.contains(next.mid(1)))
                    ++step;
                continue;
            }
            socket.write(next);
            socket.flush();
            ++step;
        }
    }
    return received;
}

} // namespace

class tst_ImapProxyScripted : public QObject
{
    Q_OBJECT

private:
    // `accountSecurity`: the security of a matching account, if any.
    std::unique_ptr<ImapProxy> makeProxy(std::optional<mail::TransportSecurity> accountSecurity = std::nullopt)
    {
        ImapProxyEnvironment env;
        if (accountSecurity) {
            env.findAccount = [security = *accountSecurity](const QByteArray &, const QByteArray &) {
                return std::optional<ImapAccountMatch>(ImapAccountMatch{security, nullptr});
            };
        }
        env.upstreamTimeOutMs = 5000;
        env.tls.caFile = test::TestCertificate::instance().caPath();
        auto proxy = std::make_unique<ImapProxy>(env);
        if (!proxy->start(0))
            return nullptr;
        return proxy;
    }
    test::TempDataDir m_dataDir;

private Q_SLOTS:
    // Bytes the server sends right behind its login answer belong to the
    // client; a BYE in the middle of the session reaches the client, and the
    // client's connection ends with the server's.
    void dataAfterLoginAndFarewell()
    {
        ScriptedServer server("S: * OK ready\n"
                              "C: a0001 LOGIN \"joe\" \"pw\"\n"
                              "R: a0001 OK done\\r\\n* 7 RECENT\\r\\n\n"
                              "C: x NOOP\n"
                              "S: x OK noop\n"
                              "S: * BYE shutting down\n"
                              "X\n");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        auto proxy = makeProxy();
        QVERIFY(proxy);
        const QByteArray received = converse(
            proxy->port(), {"a LOGIN 127.0.0.1:joe:" + QByteArray::number(server.port()) + " pw\r\n", "<* 7 RECENT",
                            "x NOOP\r\n"});
        QCOMPARE(received, QByteArray("* OK QuorvexMailServer IMAP4rev1 server ready\r\n"
                                      "a OK LOGIN completed\r\n"
                                      "* 7 RECENT\r\n"
                                      "x OK noop\r\n"
                                      "* BYE shutting down\r\n"));
        QVERIFY(server.waitForFinished());
        QCOMPARE(server.failure(), QString());
    }

    // A password the proxy must send as a literal (8-bit bytes) goes after
    // the server's continuation request; the client sent it as a literal too.
    void literalPasswordUpstream()
    {
        ScriptedServer server("S: * OK ready\n"
                              "C: a0001 LOGIN \"joe\" {6}\n"
                              "S: + go ahead\n"
                              "C~ ^\\xef\\xe0\\xf0\\xee\\xeb\\xfc$\n"
                              "S: a0001 OK done\n"
                              "C: z LOGOUT\n"
                              "S: * BYE bye\n"
                              "S: z OK bye\n"
                              "X\n");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        auto proxy = makeProxy();
        QVERIFY(proxy);
        const QByteArray received = converse(
            proxy->port(), {"a LOGIN 127.0.0.1:joe:" + QByteArray::number(server.port()) + " {6}\r\n",
                            "\xef\xe0\xf0\xee\xeb\xfc\r\n", "<a OK", "z LOGOUT\r\n"});
        QCOMPARE(received, QByteArray("* OK QuorvexMailServer IMAP4rev1 server ready\r\n"
                                      "+ Ready for literal data\r\n"
                                      "a OK LOGIN completed\r\n"
                                      "* BYE bye\r\n"
                                      "z OK bye\r\n"));
        QVERIFY(server.waitForFinished());
        QCOMPARE(server.failure(), QString());
    }

    // Servers that refuse before the login: the client gets a tagged NO.
    void refusingServer_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("BYE greeting") << QByteArray("S: * BYE too busy\n") << QByteArray("a NO CANT CONNECT\r\n");
        QTest::newRow("silent") << QByteArray("P: 8000\n") << QByteArray("a NO CANT CONNECT\r\n");
        QTest::newRow("garbage greeting") << QByteArray("S: HTTP/1.1 400 Bad Request\n")
                                          << QByteArray("a NO CANT CONNECT\r\n");
        QTest::newRow("closed during login") << QByteArray("S: * OK ready\nC: a0001 LOGIN \"joe\" \"pw\"\nX\n")
                                             << QByteArray("a NO CANT CONNECT\r\n");
        QTest::newRow("BAD login") << QByteArray("S: * OK ready\nC: a0001 LOGIN \"joe\" \"pw\"\nS: a0001 BAD no way\n")
                                   << QByteArray("a BAD no way\r\n");
    }

    void refusingServer()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, answer);
        ScriptedServer server(script);
        QVERIFY2(server.start(), qPrintable(server.failure()));
        auto proxy = makeProxy();
        QVERIFY(proxy);
        const QByteArray received = converse(
            proxy->port(), {"a LOGIN 127.0.0.1:joe:" + QByteArray::number(server.port()) + " pw\r\n"});
        QCOMPARE(received, "* OK QuorvexMailServer IMAP4rev1 server ready\r\n" + answer);
    }

    // A PREAUTH greeting skips the login. Where the account asks for
    // STARTTLS it also skips the switch to TLS, so the session is refused
    // rather than relayed in clear text; without such an account the
    // server's PREAUTH stands.
    void preauthGreeting_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("STARTTLS account") << int(mail::TransportSecurity::StartTls)
                                          << QByteArray("S: * PREAUTH ready\nW: 3000\n")
                                          << QByteArray("a NO CANT CONNECT\r\n");
        QTest::newRow("clear-text account")
            << int(mail::TransportSecurity::None)
            << QByteArray("S: * PREAUTH ready\nC: z LOGOUT\nS: * BYE bye\nS: z OK bye\n")
            << QByteArray("a OK LOGIN completed\r\n* BYE bye\r\nz OK bye\r\n");
    }

    void preauthGreeting()
    {
        QFETCH(int, security);
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, answer);
        ScriptedServer server(script);
        QVERIFY2(server.start(), qPrintable(server.failure()));
        auto proxy = makeProxy(mail::TransportSecurity(security));
        QVERIFY(proxy);
        const QByteArray received = converse(
            proxy->port(), {"a LOGIN 127.0.0.1:joe:" + QByteArray::number(server.port()) + " pw\r\n", "<a ",
                            "z LOGOUT\r\n"});
        QCOMPARE(received, "* OK QuorvexMailServer IMAP4rev1 server ready\r\n" + answer);
        QVERIFY(server.waitForFinished());
        QCOMPARE(server.failure(), QString());
    }

    // Stopping the listener while a session waits for a silent server ends
    // that wait at once, not after the server's time-out.
    void stopWhileServerIsSilent()
    {
        ScriptedServer server("P: 20000\n");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        ImapProxyEnvironment env;
        env.upstreamTimeOutMs = 15000;
        ImapProxy proxy(env);
        QVERIFY(proxy.start(0));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), proxy.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("a LOGIN 127.0.0.1:joe:" + QByteArray::number(server.port()) + " pw\r\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        QTRY_COMPARE(server.connectionCount(), 1);
        QElapsedTimer clock;
        clock.start();
        proxy.stop();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(proxy.listener().activeSessions(), 0);
    }

    // Without an account, port 993 means TLS from the first byte; any other
    // port clear text (the scripted server listens elsewhere, so the rule is
    // checked where it is made).
    void upstreamSecurityRule_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<int>("accountSecurity");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("expected");
        QTest::newRow("993 without account") << false << 0 << 993 << int(mail::TransportSecurity::Tls);
        QTest::newRow("143 without account") << false << 0 << 143 << int(mail::TransportSecurity::None);
        QTest::newRow("account says none on 993") << true << int(mail::TransportSecurity::None) << 993
                                                  << int(mail::TransportSecurity::None);
        QTest::newRow("account says STARTTLS") << true << int(mail::TransportSecurity::StartTls) << 143
                                               << int(mail::TransportSecurity::StartTls);
    }

    void upstreamSecurityRule()
    {
        QFETCH(bool, account);
        QFETCH(int, accountSecurity);
        QFETCH(int, port);
        QFETCH(int, expected);
        std::optional<ImapAccountMatch> match;
        if (account)
            match = ImapAccountMatch{mail::TransportSecurity(accountSecurity), nullptr};
        QCOMPARE(int(ImapProxySession::upstreamSecurity(match, quint16(port))), expected);
    }
};

QTEST_GUILESS_MAIN(tst_ImapProxyScripted)
#include "tst_ImapProxyScripted.moc"
