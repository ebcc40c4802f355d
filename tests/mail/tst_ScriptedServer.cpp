/*
 * Checks the scripted test server from the client side. Most tests hand ScriptedServer a script,
 * start it so that a port exists, and then play the client with a blocking socket, so the server
 * has to make progress while the test thread waits. The two sides interlock: a C: step holds the
 * script until the client's line arrives. Where a script runs, waitForFinished() comes before
 * failure() is read, because the verdict is settled only once the run is over. Other tests cover
 * unescape(), deadlines and a script that cannot be read.
 */
#include "support/ScriptedServer.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTest>

using qv::test::ScriptedServer;
using qv::test::TestCertificate;

namespace {

// Reads one CR LF terminated line (kept with its line end), blocking.
QByteArray readLine(QAbstractSocket &socket, int ms = 5000)
{
    // Waits in slices of 100 ms until a whole line is buffered. When the time runs out or the
    // connection ends, it still returns what has arrived, perhaps part of a line or nothing, so
    // the caller's comparison fails and the test does not hang.
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine() && timer.elapsed() < ms) {
        // waitForReadyRead() also returns false when just its 100 ms slice has passed, so a false
        // result ends the loop only if the connection is gone as well. Without the state check, a
        // pause in the script would cut the read short.
        if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return socket.readLine();
}

void writeAll(QAbstractSocket &socket, const QByteArray &bytes)
{
    // write() only queues the bytes. No event loop runs here, so waitForBytesWritten() does the
    // sending; the loop ends when the queue is empty or a wait fails.
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
    }
}

} // namespace

class TestScriptedServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsScriptAsWritten()
    {
        // The script is indented and holds a comment line, so the parser has to skip both. C:
        // wants the exact line, while C~ takes a regular expression, here any password without
        // white space.
        ScriptedServer server(R"(
            # a tiny POP3-like exchange
            S: +OK ready
            C: USER alice
            S: +OK
            C~ PASS \S+
            S: +OK logged in
        )");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        QCOMPARE(readLine(socket), QByteArray("+OK ready\r\n"));
        writeAll(socket, "USER alice\r\n");
        QCOMPARE(readLine(socket), QByteArray("+OK\r\n"));
        writeAll(socket, "PASS secret\r\n");
        QCOMPARE(readLine(socket), QByteArray("+OK logged in\r\n"));
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.failure(), QString());
        // Lines are recorded without their CR LF, while receivedBytes() keeps the stream exactly
        // as it came in.
        QCOMPARE(server.receivedLines(), (QList<QByteArray>{"USER alice", "PASS secret"}));
        QCOMPARE(server.receivedBytes(), QByteArray("USER alice\r\nPASS secret\r\n"));
        QCOMPARE(server.connectionCount(), 1);
    }

    void reportsMismatch_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact") << QByteArray("C: USER bob") << QStringLiteral("got \"USER alice\"");
        // The client sends USER alice in both rows, so the pattern fails on the word PASS before
        // the digits matter.
        QTest::newRow("pattern") << QByteArray("C~ PASS \\d+") << QStringLiteral("got \"USER alice\"");
    }

    void reportsMismatch()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        ScriptedServer server(script);
        QVERIFY(server.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        writeAll(socket, "USER alice\r\n");
        QVERIFY(server.waitForFinished(5000));
        // The text of the received line has to appear in the message, and the line number in front
        // counts from 1.
        QVERIFY2(server.failure().contains(expected), qPrintable(server.failure()));
        QVERIFY(server.failure().startsWith(QStringLiteral("script line 1:")));
    }

    void reportsClientClosingEarly()
    {
        ScriptedServer server("S: hello\nC: QUIT\n");
        QVERIFY(server.start());
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(socket.waitForConnected(5000));
            QCOMPARE(readLine(socket), QByteArray("hello\r\n"));
            // abort() drops the connection at once. The script is then waiting at C: QUIT, which
            // is the step that has to report the closed client.
            socket.abort();
        }
        QVERIFY(server.waitForFinished(5000));
        QVERIFY2(server.failure().contains(QStringLiteral("client closed")), qPrintable(server.failure()));
    }

    void sendsRawChunksWithPauses()
    {
        // The doubled backslashes reach the script as escapes such as \r, which R: turns into
        // bytes. R: adds no line end, so "+OK 2 mess" and "ages" join into one line across the 150
        // ms pause, and X closes the connection.
        ScriptedServer server("R: +OK 2 mess\nP: 150\nR: ages\\r\\n.\\r\\n\nR: \\x01\\\\end\nX\n");
        QVERIFY(server.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        // The end of the data is marked only by the server closing, so the loop reads until the
        // state changes or 5 seconds pass.
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
            socket.waitForReadyRead(100);
            all += socket.readAll();
        }
        // Picks up bytes that arrived together with the close, after the last pass of the loop.
        all += socket.readAll();
        QCOMPARE(all, QByteArray("+OK 2 messages\r\n.\r\n\x01\\end"));
        // The bound is 10 ms below the scripted pause, because the timer starts only after the
        // connection is up.
        QVERIFY(timer.elapsed() >= 140);
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.failure(), QString());
    }

    void unescapes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("crlf") << QByteArray("a\\r\\nb") << QByteArray("a\r\nb");
        QTest::newRow("backslash") << QByteArray("a\\\\r") << QByteArray("a\\r");
        // The length 3 is needed: without it the QByteArray would end at the zero byte and lose
        // the exclamation mark.
        QTest::newRow("hex") << QByteArray("\\xff\\x00!") << QByteArray("\xff\x00!", 3);
        QTest::newRow("bad hex kept") << QByteArray("\\xZZ") << QByteArray("\\xZZ");
        QTest::newRow("trailing backslash") << QByteArray("a\\") << QByteArray("a\\");
    }

    void unescapes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ScriptedServer::unescape(text), bytes);
    }

    void upgradesToTls()
    {
        QVERIFY2(TestCertificate::instance().ok(), qPrintable(TestCertificate::instance().error()));
        // T switches the server to TLS right after the plain "+OK begin TLS". The client must read
        // that line before it starts its handshake, or plain text and handshake bytes would mix.
        ScriptedServer server("S: +OK ready\nC: STLS\nS: +OK begin TLS\nT\nC: CAPA\nS: +OK secure\n");
        QVERIFY(server.start());
        QSslSocket socket;
        socket.setSslConfiguration(TestCertificate::instance().clientConfiguration());
        // QSslSocket checks the certificate against the name given here, so the TLS tests connect
        // to localhost and not to the numeric address.
        socket.connectToHost(QStringLiteral("localhost"), server.port());
        QVERIFY(socket.waitForConnected(5000));
        QCOMPARE(readLine(socket), QByteArray("+OK ready\r\n"));
        writeAll(socket, "STLS\r\n");
        QCOMPARE(readLine(socket), QByteArray("+OK begin TLS\r\n"));
        socket.startClientEncryption();
        QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
        writeAll(socket, "CAPA\r\n");
        QCOMPARE(readLine(socket), QByteArray("+OK secure\r\n"));
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.failure(), QString());
        // What the client sent after the upgrade is recorded in clear.
        QCOMPARE(server.receivedLines(), (QList<QByteArray>{"STLS", "CAPA"}));
    }

    void servesImplicitTlsOverSeveralConnections()
    {
        ScriptedServer::Options options;
        options.implicitTls = true;
        // Each script serves one connection, in list order: the first client gets "one" and the
        // second "two".
        ScriptedServer server(QList<QByteArray>{"S: one\nC: A\n", "S: two\nC: B\n"}, options);
        QVERIFY(server.start());
        const QList<QByteArray> greetings{"one\r\n", "two\r\n"};
        const QList<QByteArray> answers{"A\r\n", "B\r\n"};
        for (int i = 0; i < 2; ++i) {
            QSslSocket socket;
            socket.setSslConfiguration(TestCertificate::instance().clientConfiguration());
            socket.connectToHostEncrypted(QStringLiteral("localhost"), server.port());
            QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
            QCOMPARE(readLine(socket), greetings.at(i));
            writeAll(socket, answers.at(i));
            // waitForDisconnected() returns false when the socket is already unconnected, so the
            // state is checked as a second way to pass.
            QVERIFY(socket.waitForDisconnected(5000) || socket.state() == QAbstractSocket::UnconnectedState);
        }
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.failure(), QString());
        QCOMPARE(server.connectionCount(), 2);
    }

    void untrustedClientHandshakeFailsOnBothSides()
    {
        ScriptedServer::Options options;
        options.implicitTls = true;
        ScriptedServer server("S: never\n", options);
        QVERIFY(server.start());
        QSslSocket socket; // system trust store only: the test certificate is unknown
        socket.connectToHostEncrypted(QStringLiteral("localhost"), server.port());
        QVERIFY(!socket.waitForEncrypted(10000));
        QVERIFY(server.waitForFinished(5000));
        QVERIFY2(server.failure().contains(QStringLiteral("TLS handshake failed")), qPrintable(server.failure()));
    }

    void stopsByItselfAtDeadline()
    {
        ScriptedServer::Options options;
        options.deadlineMs = 300;
        QElapsedTimer timer;
        timer.start();
        {
            // The inner block destroys the idle server before the second one starts; the outer
            // timer covers both.
            ScriptedServer idle("S: nobody connects\n", options);
            QVERIFY(idle.start());
            QVERIFY(idle.waitForFinished(5000));
            QVERIFY(idle.failure().contains(QStringLiteral("no connection")));
        }
        // A client that connects and then stays silent is cut off too.
        ScriptedServer silent("C: HELLO\n", options);
        QVERIFY(silent.start());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, silent.port());
        QVERIFY(socket.waitForConnected(5000));
        QVERIFY(silent.waitForFinished(5000));
        QVERIFY(silent.failure().contains(QStringLiteral("deadline")));
        QVERIFY(socket.waitForDisconnected(5000) || socket.state() == QAbstractSocket::UnconnectedState);
        // Two deadlines of 300 ms fit well within 4 seconds. A wait that ran to its own 5 second
        // limit would break this bound.
        QVERIFY(timer.elapsed() < 4000);
    }

    void rejectsUnreadableScript()
    {
        // Q is no known step, so start() itself fails and no client is needed.
        ScriptedServer server("Q: what\n");
        QVERIFY(!server.start());
        QVERIFY(server.failure().contains(QStringLiteral("script line 1")));
    }
};

QTEST_GUILESS_MAIN(TestScriptedServer)
#include "tst_ScriptedServer.moc"
