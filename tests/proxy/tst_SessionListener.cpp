/*
 * Drives a SessionListener through real loopback sockets to pin down line splitting, the size and
 * time limits, the cap on sessions and stop(). A small echo session takes the place of a protocol
 * and notes in a Shared record why it ended. Each test creates that record before the listener,
 * whose factory hands sessions a reference to it, so it outlives them. The clients live in the
 * thread in which the listener accepts, so the helpers run its events while they wait. Tests read
 * the noted endings only after activeSessions() has dropped to 0.
 */
#include "proxy/SessionListener.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace qv::proxy;

namespace {

// Answers every line with "echo " + line; "wait" blocks until the test lets
// it go (or the session is told to stop); reports why the session ended.
struct Shared {
    // Guards the list of endings, to which sessions append from their own threads. The stop
    // counter is atomic instead and needs no lock.
    QMutex mutex;
    QList<ClientConnection::ReadStatus> endings;
    QSemaphore release;
    std::atomic<int> stopRequests{0};
};

// The smallest session that still shows what the listener does: it greets, then answers line by
// line until reading or writing fails. Its idle limit comes from the test, so that either the idle
// limit or some other limit is the first to run out.
class EchoSession : public ProxySession
{
public:
    EchoSession(Shared &shared, int idleMs) : m_shared(shared), m_idleMs(idleMs) {}

    void run(ClientConnection &client) override
    {
        client.write("+OK hello\r\n");
        QByteArray line;
        for (;;) {
            // The line comes without its line end, CR LF or bare LF, which is why the echo adds
            // its own.
            const auto status = client.readLine(line, m_idleMs);
            if (status != ClientConnection::ReadStatus::Line) {
                QMutexLocker lock(&m_shared.mutex);
                m_shared.endings.append(status);
                return;
            }
            if (line == "wait") {
                // Looks at the stop flag every 10 ms. While it is in here the session isn't
                // reading, so a closed socket would go unnoticed and only requestStop() or the
                // semaphore gets it out.
                while (!m_stop.load() && !m_shared.release.tryAcquire(1, 10)) {
                }
                client.write("done\r\n");
                continue;
            }
            // A failed write ends the session without an entry in endings; only the outcome of a
            // read is noted.
            if (!client.write("echo " + line + "\r\n"))
                return;
        }
    }
    void requestStop() override
    {
        // Called from outside while run() may be blocked in its own thread, hence the atomic flag.
        m_stop = true;
        ++m_shared.stopRequests;
    }

private:
    Shared &m_shared;
    int m_idleMs;
    std::atomic<bool> m_stop{false};
};

// The listener accepts in this thread: every wait lets its events run.
QByteArray readLineFrom(QTcpSocket &socket, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The buffer is looked at before the connection state, and again on return, so a line that
    // arrived just before the peer closed is still delivered, as with the busy reply. A timeout
    // gives an empty array.
    while (!socket.canReadLine() && timer.elapsed() < ms && socket.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents();
        socket.waitForReadyRead(5);
    }
    return socket.canReadLine() ? socket.readLine() : QByteArray();
}

// Throws away whatever still arrives, so replies that matter have to be read before this is
// called.
bool waitForClose(QTcpSocket &socket, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < ms) {
        QCoreApplication::processEvents();
        socket.waitForReadyRead(5);
        socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// Succeeds once the system has completed the connection, which can be before the listener has
// accepted it. The first line read is what shows whether a session was started.
bool connectTo(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

} // namespace

class tst_SessionListener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servesLinesInOrder_data();
    void servesLinesInOrder();
    void endlessLineIsCutOff();
    void unfinishedLineIsCutOff();
    void idleClientIsCutOff();
    void connectionsOverTheLimitAreTurnedAway();
    void stopEndsBlockedSessions();
};

void tst_SessionListener::servesLinesInOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::newRow("crlf") << QList<QByteArray>{"NOOP\r\n"} << QList<QByteArray>{"echo NOOP\r\n"};
    QTest::newRow("bare lf") << QList<QByteArray>{"NOOP\n"} << QList<QByteArray>{"echo NOOP\r\n"};
    QTest::newRow("pipelined") << QList<QByteArray>{"A\r\nB\r\nC\r\n"}
                               << QList<QByteArray>{"echo A\r\n", "echo B\r\n", "echo C\r\n"};
    // Four writes make one line. The CR and the LF arrive apart too, so a CR at the end of a chunk
    // must not be taken for a finished or a broken line.
    QTest::newRow("split") << QList<QByteArray>{"US", "ER x", "\r", "\n"} << QList<QByteArray>{"echo USER x\r\n"};
    // An empty line is a line like any other and gets its echo; it must not be mistaken for a
    // closed connection.
    QTest::newRow("empty line") << QList<QByteArray>{"\r\n"} << QList<QByteArray>{"echo \r\n"};
}

void tst_SessionListener::servesLinesInOrder()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, replies);
    Shared shared;
    SessionListener listener([&] { return std::make_unique<EchoSession>(shared, 5000); });
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    QTcpSocket socket;
    QVERIFY(connectTo(socket, listener.serverPort()));
    QCOMPARE(readLineFrom(socket), QByteArray("+OK hello\r\n"));
    for (const QByteArray &chunk : chunks) {
        socket.write(chunk);
        QVERIFY(socket.waitForBytesWritten(5000));
        // The pause runs the listener's events and makes it likely that each chunk is read by
        // itself instead of being joined with the next.
        QTest::qWait(20);
    }
    for (const QByteArray &reply : replies)
        QCOMPARE(readLineFrom(socket), reply);
    socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(listener.activeSessions(), 0, 5000);
    // Exactly one ending, and a client's disconnect is reported as Closed, not as a timeout.
    QCOMPARE(shared.endings, QList<ClientConnection::ReadStatus>{ClientConnection::ReadStatus::Closed});
}

void tst_SessionListener::endlessLineIsCutOff()
{
    Shared shared;
    SessionLimits limits;
    limits.maxLineBytes = 4096;
    SessionListener listener([&] { return std::make_unique<EchoSession>(shared, 5000); }, limits);
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    QTcpSocket socket;
    QVERIFY(connectTo(socket, listener.serverPort()));
    QCOMPARE(readLineFrom(socket), QByteArray("+OK hello\r\n"));
    // A line exactly at the limit (its end included) is still a line.
    socket.write(QByteArray(4094, 'a') + "\r\n");
    // 4094 bytes plus CR LF are exactly the 4096 allowed. The echo is longer by its prefix: 5 +
    // 4094 + 2 = 4101, as the limit applies to reading only.
    QCOMPARE(readLineFrom(socket).size(), qsizetype(5 + 4094 + 2));
    // Then megabytes without a line end: the session must end long before.
    const QByteArray block(64 * 1024, 'x');
    // Up to 64 blocks of 64 KiB, 4 MiB in all, against a limit of 4 KiB. The loop ends as soon as
    // the connection is gone.
    for (int i = 0; i < 64 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(block);
        socket.waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
    QVERIFY(waitForClose(socket));
    QTRY_COMPARE_WITH_TIMEOUT(listener.activeSessions(), 0, 5000);
    QCOMPARE(shared.endings, QList<ClientConnection::ReadStatus>{ClientConnection::ReadStatus::TooLong});
}

void tst_SessionListener::unfinishedLineIsCutOff()
{
    Shared shared;
    SessionLimits limits;
    limits.lineCompletionMs = 300;
    SessionListener listener([&] { return std::make_unique<EchoSession>(shared, 60000); }, limits);
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    QTcpSocket socket;
    QVERIFY(connectTo(socket, listener.serverPort()));
    QCOMPARE(readLineFrom(socket), QByteArray("+OK hello\r\n"));
    QElapsedTimer timer;
    timer.start();
    // One byte every 100 ms never finishes the line; the idle limit (60 s)
    // would never run out, the line completion limit does.
    for (int i = 0; i < 30 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write("x");
        socket.waitForBytesWritten(100);
        QTest::qWait(100);
    }
    QVERIFY(waitForClose(socket));
    // Thirty rounds of at least 100 ms would take 3 s. Staying below 2.5 s shows that the session
    // was cut off while bytes were still coming, so a new byte does not restart the 300 ms.
    QVERIFY2(timer.elapsed() < 2500, QByteArray::number(timer.elapsed()).constData());
    QTRY_COMPARE_WITH_TIMEOUT(listener.activeSessions(), 0, 5000);
    QCOMPARE(shared.endings, QList<ClientConnection::ReadStatus>{ClientConnection::ReadStatus::TimedOut});
}

// The client sends nothing at all. The ending is the same TimedOut as for a line left unfinished,
// here after the session's own 200 ms.
void tst_SessionListener::idleClientIsCutOff()
{
    Shared shared;
    SessionListener listener([&] { return std::make_unique<EchoSession>(shared, 200); });
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, listener.serverPort()));
    QCOMPARE(readLineFrom(socket), QByteArray("+OK hello\r\n"));
    QVERIFY(waitForClose(socket));
    QTRY_COMPARE_WITH_TIMEOUT(listener.activeSessions(), 0, 5000);
    QCOMPARE(shared.endings, QList<ClientConnection::ReadStatus>{ClientConnection::ReadStatus::TimedOut});
}

void tst_SessionListener::connectionsOverTheLimitAreTurnedAway()
{
    Shared shared;
    SessionLimits limits;
    limits.maxSessions = 4;
    SessionListener listener([&] { return std::make_unique<EchoSession>(shared, 20000); }, limits);
    listener.setBusyReply("-ERR busy\r\n");
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    // Hundreds of connections: four are served, every other one is answered
    // and closed at once; the thread count stays at the limit.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(connectTo(*socket, listener.serverPort()));
        // Keeps all 200 sockets open, so no slot becomes free while the answers are counted.
        sockets.push_back(std::move(socket));
        QCoreApplication::processEvents();
    }
    int served = 0;
    int busy = 0;
    for (auto &socket : sockets) {
        const QByteArray first = readLineFrom(*socket);
        if (first == "+OK hello\r\n")
            ++served;
        else if (first == "-ERR busy\r\n" && waitForClose(*socket, 2000))
            ++busy;
        // Checked in every round, because the count must never exceed the limit, not even for a
        // moment between two refusals.
        QVERIFY(listener.activeSessions() <= limits.maxSessions);
    }
    QCOMPARE(served, 4);
    // 200 connections less 4 sessions. A refused one counts only if it got the busy line and was
    // then closed.
    QCOMPARE(busy, 196);
    QCOMPARE(listener.refusedConnections(), 196);

    // The served ones still work; when they leave, new clients get in.
    sockets.front()->write("ping\r\n");
    QCOMPARE(readLineFrom(*sockets.front()), QByteArray("echo ping\r\n"));
    sockets.clear();
    QTRY_COMPARE_WITH_TIMEOUT(listener.activeSessions(), 0, 5000);
    QTcpSocket late;
    QVERIFY(connectTo(late, listener.serverPort()));
    QCOMPARE(readLineFrom(late), QByteArray("+OK hello\r\n"));
}

void tst_SessionListener::stopEndsBlockedSessions()
{
    // Two sessions are blocked in different places: one in readLine() with 60 s to go, the other
    // in the "wait" loop, which reads nothing. Closing sockets alone would not free the second.
    Shared shared;
    auto listener = std::make_unique<SessionListener>([&] { return std::make_unique<EchoSession>(shared, 60000); });
    QVERIFY(listener->listen(QHostAddress::LocalHost, 0));
    const quint16 port = listener->serverPort();

    QTcpSocket reading;
    QVERIFY(connectTo(reading, port));
    QCOMPARE(readLineFrom(reading), QByteArray("+OK hello\r\n"));
    QTcpSocket waiting;
    QVERIFY(connectTo(waiting, port));
    QCOMPARE(readLineFrom(waiting), QByteArray("+OK hello\r\n"));
    waiting.write("wait\r\n");
    QVERIFY(waiting.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(listener->activeSessions(), 2, 5000);
    // Gives the "wait" line time to reach its session, so that it is really in the loop when
    // stop() is called.
    QTest::qWait(50);

    QElapsedTimer timer;
    timer.start();
    listener->stop();
    QVERIFY(timer.elapsed() < 3000);
    // Compared without retrying: when stop() returns, both sessions must already be over.
    QCOMPARE(listener->activeSessions(), 0);
    QCOMPARE(shared.stopRequests.load(), 2);
    QVERIFY(waitForClose(reading));
    QVERIFY(waitForClose(waiting));
    QVERIFY(!listener->isListening());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // Either outcome will do: the connection is refused, or it is made and closed again at once.
    // What must not happen is that it stays open.
    QVERIFY(!refused.waitForConnected(1000) || waitForClose(refused, 1000));
}

QTEST_GUILESS_MAIN(tst_SessionListener)
#include "tst_SessionListener.moc"
