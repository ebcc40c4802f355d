// The POP3 proxy's own answers, hostile clients and upstream faults, with a
// scripted fake server as the real one.

#include "Pop3ProxyRig.h"

#include "mail/TPOP2000.h"
#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"

#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace qv;
using namespace qv::test;

namespace {

// Greeting and login of the client's upstream session to a mailbox that is
// empty, so the session serves it as it is.
const QByteArray kEmptyMailboxLogin = "S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS pw\nS: +OK in\n"
                                      "C: LIST\nS: +OK\nS: .\n";

// The server's side of a message (CR LF lines, no line starting with ".")
// in a RETR answer: its lines, then ".".
QByteArray served(const QByteArray &text)
{
    // For "a\r\nb\r\n" the split gives "a\r", "b\r" and an empty tail. The tail is dropped here
    // and the loop strips each CR, so the result is "S: a\nS: b\nS: .\n". Text without a final
    // line end would lose its last line here.
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // after the last line end
    QByteArray script;
    for (const QByteArray &line : lines)
        script += "S: " + line.chopped(1) + '\n';
    return script + "S: .\n";
}

// Counts lines that are exactly "QUIT". The comparison takes the whole line, so one with an
// argument or in lower case would not be counted.
int quitsIn(const QList<QByteArray> &lines)
{
    return int(std::count(lines.begin(), lines.end(), QByteArray("QUIT")));
}

} // namespace

// Most tests here take the same path: start the scripted server first, because its port goes into
// both the account and the USER line, then the proxy, then the client. The client's answers are
// checked as they come, and log, counters and server.failure() only after the session or the
// script has ended.
class tst_Pop3ProxyFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no row sees the log,
    // accounts or counters of the one before.
    void init();
    void cleanup();

    void loginName_data();
    void loginName();
    void ownAnswers_data();
    void ownAnswers();
    void userIsMatchedIgnoringCase();
    void failedUpstreamLoginIsReported();
    void upstreamErrorsAreRelayed();
    void upstreamThatCannotBeReached();
    void endlessLineIsCutOff();
    void connectionsOverTheLimitAreTurnedAway();
    void processingRefusesNewClients();
    void onlyTheClientsQuitEndsTheUpstreamSession_data();
    void onlyTheClientsQuitEndsTheUpstreamSession();
    void withoutUniqueIdsRetrFollowsTheRecordedNumbers();
    void carefulWaitEndsWhenTheClientLeaves_data();
    void carefulWaitEndsWhenTheClientLeaves();

private:
    // Registers the one account the tests use and starts the proxy with its default limits. Tests
    // that need other limits do both steps themselves.
    void startProxy(quint16 upstreamPort);
    // Greeting read, the USER line sent, its answer returned.
    QByteArray user(LineClient &client, const QByteArray &login, quint16 port);

    // Declared before the rig, which is built on it: implicit destruction runs in reverse order
    // and so also takes the rig down first.
    std::unique_ptr<TempDataDir> m_dir;
    std::unique_ptr<Pop3ProxyRig> m_rig;
};

void tst_Pop3ProxyFaults::init()
{
    m_dir = std::make_unique<TempDataDir>();
    m_rig = std::make_unique<Pop3ProxyRig>(*m_dir);
}

void tst_Pop3ProxyFaults::cleanup()
{
    // The rig was given a reference to the directory, so it has to go while the directory still
    // exists.
    m_rig.reset();
    m_dir.reset();
}

void tst_Pop3ProxyFaults::startProxy(quint16 upstreamPort)
{
    // The stored password differs from the "pw" that clients send. A script can therefore tell
    // whose login it sees: "PASS pw" is the client's own, "PASS stored-pw" the account's.
    QVERIFY(m_rig->addAccount("bob box", upstreamPort, "bob", "stored-pw"));
    QVERIFY(m_rig->start());
}

QByteArray tst_Pop3ProxyFaults::user(LineClient &client, const QByteArray &login, quint16 port)
{
    if (!client.connectTo(m_rig->port()) || client.line() != "+OK <QUORVEX MAIL SERVER>\r\n")
        return "no greeting";
    client.send("USER 127.0.0.1:" + login + ':' + QByteArray::number(port) + "\r\n");
    return client.line();
}

// Rows with ok false leave the last three columns at placeholders, because loginName() returns
// before it reads them.
void tst_Pop3ProxyFaults::loginName_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<int>("port");
    // Without a second colon the port falls back to 110, the standard POP3 port.
    QTest::newRow("default port") << QByteArray("mail.example.org:joe") << true << QByteArray("mail.example.org")
                                  << QByteArray("joe") << 110;
    QTest::newRow("port") << QByteArray("mail.example.org:joe:995") << true << QByteArray("mail.example.org")
                          << QByteArray("joe") << 995;
    QTest::newRow("login with @") << QByteArray("h:joe@example.org:1110") << true << QByteArray("h")
                                  << QByteArray("joe@example.org") << 1110;
    QTest::newRow("no colon") << QByteArray("mail.example.org") << false << QByteArray() << QByteArray() << 0;
    QTest::newRow("port not a number") << QByteArray("h:joe:pop") << false << QByteArray() << QByteArray() << 0;
    // Together with the next row this fixes the range of a port: 0 and 65536 lie just outside 1 to
    // 65535.
    QTest::newRow("port 0") << QByteArray("h:joe:0") << false << QByteArray() << QByteArray() << 0;
    QTest::newRow("port too large") << QByteArray("h:joe:65536") << false << QByteArray() << QByteArray() << 0;
    // The argument holds a carriage return inside the login. The login is sent on in the upstream
    // USER command, where such a byte could end the line early.
    QTest::newRow("control byte") << QByteArray("h:jo\re") << false << QByteArray() << QByteArray() << 0;
}

void tst_Pop3ProxyFaults::loginName()
{
    QFETCH(QByteArray, argument);
    QFETCH(bool, ok);
    const proxy::Pop3LoginName name = proxy::Pop3LoginName::parse(argument);
    QCOMPARE(name.ok, ok);
    // For a rejected argument only the verdict counts; nothing is demanded of the other fields.
    if (!ok)
        return;
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, login);
    QFETCH(int, port);
    QCOMPARE(name.host, host);
    QCOMPARE(name.login, login);
    // The column is an int, and QCOMPARE wants the same type on both sides.
    QCOMPARE(int(name.port), port);
}

// Every row is one line sent straight after the greeting, which the proxy must answer by itself.
// The column "ends" says whether it then closes the connection or goes on serving.
void tst_Pop3ProxyFaults::ownAnswers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer"); // every line of it
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("CAPA") << QByteArray("CAPA") << QByteArray("+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n")
                          << false << QByteArray();
    QTest::newRow("APOP") << QByteArray("APOP bob 0123abcd") << QByteArray("-ERR not impl.\r\n") << false
                          << QByteArray("POP3 PxSr command APOP");
    const QByteArray unknown = "-ERR Unknown command. You can use: TOP, DELE, RETR, QUIT, CAPA, NOOP, LIST, USER, "
                               "PASS, STAT\r\n";
    // Commands are matched in upper case only. The line would be a well-formed login if "user"
    // were accepted, yet it gets the unknown-command answer and the session stays open.
    QTest::newRow("lower-case user") << QByteArray("user 127.0.0.1:bob") << unknown << false
                                     << QByteArray("POP3 PxSr Unknown command: \"user 127.0.0.1:bob\"");
    // An unknown command is logged with its text, but here the argument has to be masked: a client
    // that writes "pass" in lower case still sent a real password.
    QTest::newRow("lower-case pass hides the password")
        << QByteArray("pass hunter2") << unknown << false << QByteArray("POP3 PxSr Unknown command: \"pass ***\"");
    QTest::newRow("unknown") << QByteArray("XTND XMIT") << unknown << false
                             << QByteArray("POP3 PxSr Unknown command: \"XTND XMIT\"");
    QTest::newRow("NOOP") << QByteArray("NOOP") << QByteArray("+OK\r\n") << false << QByteArray();
    QTest::newRow("PASS before USER") << QByteArray("PASS hunter2")
                                     << QByteArray("-ERR QUORVEX Send USER host:login[:port] first\r\n") << false
                                     << QByteArray();
    QTest::newRow("LIST before USER") << QByteArray("LIST")
                                     << QByteArray("-ERR QUORVEX Not connected. Send USER host:login[:port] first\r\n")
                                     << false << QByteArray();
    QTest::newRow("RETR before login") << QByteArray("RETR 1") << QByteArray("-ERR QUORVEX Not logged in\r\n")
                                       << false << QByteArray();
    // Failed USER lines end the session, both when the argument cannot be parsed and when no
    // account fits, while a command that merely comes too early leaves it open.
    QTest::newRow("USER without colon") << QByteArray("USER bob")
                                        << QByteArray("-ERR QUORVEX Bad login data. Example: USER host:login[:port]\r\n")
                                        << true << QByteArray("POP3 PxSr: Bad login data: \"USER bob\"");
    QTest::newRow("USER of no account") << QByteArray("USER 127.0.0.1:nobody")
                                        << QByteArray("-ERR QUORVEX Account not defined\r\n") << true
                                        << QByteArray("POP3 PxSr: account not defined: \"USER 127.0.0.1:nobody\"");
    // The goodbye is followed by an empty line, which belongs to the expected bytes.
    QTest::newRow("QUIT") << QByteArray("QUIT") << QByteArray("+OK QUORVEX SAYD GOODBYE\r\n\r\n") << true
                          << QByteArray("POP3 PxSr: End session for client");
}

void tst_Pop3ProxyFaults::ownAnswers()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QFETCH(bool, ends);
    QFETCH(QByteArray, logged);
    // Nothing in these rows gets as far as an upstream connection, so no server is started and the
    // account's port is only a filler.
    startProxy(1);
    LineClient client;
    QVERIFY(client.connectTo(m_rig->port()));
    QCOMPARE(client.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
    client.send(line + "\r\n");
    QByteArray got;
    // Reads line by line until as many bytes have come as expected, since the CAPA answer has five
    // lines and the QUIT answer two. An empty result means that no line came within 5 s; the loop
    // then stops and the comparison shows what is missing. The blank line after the goodbye is
    // "\r\n", not empty, so it doesn't stop the loop.
    while (got.size() < answer.size()) {
        const QByteArray l = client.line(5000);
        if (l.isEmpty())
            break;
        got += l;
    }
    QCOMPARE(got, answer);
    if (ends) {
        QVERIFY(client.closedByPeer());
    } else {
        // The session goes on.
        client.send("NOOP\r\n");
        QCOMPARE(client.line(), QByteArray("+OK\r\n"));
    }
    client.socket().abort();
    // The log is read only once the session has ended, so that its last entries are there too.
    QVERIFY(serveUntil([&] { return m_rig->desk.sessionsEnded.load() == 1; }, 5000));
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("POP3 New Session for client"));
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), log.constData());
    // Holds for every row, but matters for the two that send "hunter2": once as a proper PASS
    // before USER, once in lower case.
    QVERIFY(!log.contains("hunter2"));
}

void tst_Pop3ProxyFaults::userIsMatchedIgnoringCase()
{
    // The account is stored as "bob" and the client says "BOB". The script demands "USER BOB", so
    // the match ignores case but the client's own spelling goes upstream. The client then quits
    // before PASS, and its QUIT must still reach the server.
    ScriptedServer server("S: +OK scripted\nC: USER BOB\nS: +OK send PASS\nC: QUIT\nS: +OK bye\n");
    QVERIFY(server.start());
    startProxy(server.port());
    LineClient client;
    QCOMPARE(user(client, "BOB", server.port()), QByteArray("+OK send PASS\r\n"));
    client.send("QUIT\r\n");
    QVERIFY(client.line().startsWith("+OK QUORVEX"));
    QVERIFY(server.waitForFinished(5000));
    QCOMPARE(server.failure(), QString());
    // The client's login counts into the mailbox's statistics.
    QCOMPARE(m_rig->box("bob box").DayStat->record().ClientCount, 1);
}

// A refused PASS has to reach the client in the server's own words, after which the proxy closes
// the connection.
void tst_Pop3ProxyFaults::failedUpstreamLoginIsReported()
{
    ScriptedServer server("S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS wrong-pw\n"
                          "S: -ERR [AUTH] Authentication failed.\nW: 3000\n");
    QVERIFY(server.start());
    startProxy(server.port());
    LineClient client;
    QCOMPARE(user(client, "bob", server.port()), QByteArray("+OK\r\n"));
    client.send("PASS wrong-pw\r\n");
    QCOMPARE(client.line(), QByteArray("-ERR [AUTH] Authentication failed.\r\n"));
    QVERIFY(client.closedByPeer());
    // Wait for the session's end before looking at counters and log; until then the zeros below
    // could simply be too early to mean anything.
    QVERIFY(serveUntil([&] { return m_rig->desk.sessionsEnded.load() == 1; }, 5000));
    // A login that fails must leave both transfer counters at zero.
    QCOMPARE(proxy::ProxyTransfers().load(), 0);
    QCOMPARE(m_rig->desk.transfersOpened.load(), 0);
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("POP3 PxSr: login failed"));
    QVERIFY(!log.contains("wrong-pw"));
}

// One session goes through answers that the server refuses and then through the loss of the
// server, to show that the first kind does not end the session.
void tst_Pop3ProxyFaults::upstreamErrorsAreRelayed()
{
    ScriptedServer server("S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS pw\nS: +OK in\nC: LIST\nS: +OK\nS: .\n"
                          "C: DELE 7\nS: -ERR no such message\n"
                          "C: TOP 9 0\nS: -ERR no such message, only 0 in maildrop\n"
                          "C: STAT\nX\n");
    QVERIFY(server.start());
    startProxy(server.port());
    LineClient client;
    QCOMPARE(user(client, "bob", server.port()), QByteArray("+OK\r\n"));
    client.send("PASS pw\r\n");
    // This is not the server's "+OK in": the proxy answers PASS itself, with totals taken from the
    // LIST it has just run, here an empty one.
    QCOMPARE(client.line(), QByteArray("+OK 0 messages (0 octets)\r\n"));
    client.send("DELE 7\r\n");
    QCOMPARE(client.line(), QByteArray("-ERR no such message\r\n"));
    client.send("TOP 9 0\r\n");
    // The text after -ERR has to come through unchanged, including the part about the maildrop.
    QCOMPARE(client.line(), QByteArray("-ERR no such message, only 0 in maildrop\r\n"));
    // The server goes away in the middle: the client is told, not left
    // waiting.
    client.send("STAT\r\n");
    QVERIFY(client.line().startsWith("-ERR "));
    // The script has no LIST after the break, so this answer can only be the proxy's own. It shows
    // that a lost upstream connection leaves later commands answered as well.
    client.send("LIST\r\n");
    QVERIFY(client.line().startsWith("-ERR "));
    QVERIFY(server.waitForFinished(5000));
    QCOMPARE(server.failure(), QString());
    QVERIFY(m_dir->read(QStringLiteral("log.txt")).contains("POP3 PxSr: (0 messages)"));
}

void tst_Pop3ProxyFaults::upstreamThatCannotBeReached()
{
    // Listening on port 0 lets the system pick a free port. Closing the listener again leaves a
    // number on which nothing answers, so the connection attempt is refused quickly instead of
    // timing out.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    startProxy(port);
    LineClient client;
    // The USER line names the same port as the account, so the account is found and the failure is
    // that of the connection, not "Account not defined".
    QCOMPARE(user(client, "bob", port), QByteArray("-ERR CANT CONNECT\r\n"));
    QVERIFY(client.closedByPeer());
    QVERIFY(serveUntil([&] { return m_rig->desk.sessionsEnded.load() == 1; }, 5000));
    QVERIFY(m_dir->read(QStringLiteral("log.txt")).contains("POP3 PxSr: cant connect"));
}

void tst_Pop3ProxyFaults::endlessLineIsCutOff()
{
    startProxy(1);
    LineClient client;
    QVERIFY(client.connectTo(m_rig->port()));
    QCOMPARE(client.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
    // 64 blocks of 4096 bytes make 256 KiB without a single line end. The loop stops sooner if the
    // proxy has already dropped the connection.
    const QByteArray block(4096, 'A');
    for (int i = 0; i < 64 && client.socket().state() == QAbstractSocket::ConnectedState; ++i) {
        client.send(block);
        // Sending alone would not let the proxy work: its listener needs the events of this
        // thread.
        QCoreApplication::processEvents();
    }
    // The answer must still be readable although the client was in the middle of sending, and only
    // then may the connection be closed.
    QCOMPARE(client.line(), QByteArray("-ERR Line too long\r\n"));
    QVERIFY(client.closedByPeer());
    QVERIFY(serveUntil([&] { return m_rig->proxy->listener().activeSessions() == 0; }, 5000));
}

void tst_Pop3ProxyFaults::connectionsOverTheLimitAreTurnedAway()
{
    // Account and start are done by hand here, because startProxy() passes no limits.
    QVERIFY(m_rig->addAccount("bob box", 1, "bob", "stored-pw"));
    proxy::SessionLimits limits = proxy::Pop3Proxy::defaultLimits();
    limits.maxSessions = 3;
    QVERIFY(m_rig->start({}, 0, limits));
    std::vector<std::unique_ptr<LineClient>> clients;
    int greeted = 0;
    int busy = 0;
    for (int i = 0; i < 40; ++i) {
        auto client = std::make_unique<LineClient>();
        QVERIFY(client->connectTo(m_rig->port()));
        // Each client waits for its first line before the next one connects, so the first three
        // get the slots and the result is exact.
        const QByteArray first = client->line(5000);
        if (first == "+OK <QUORVEX MAIL SERVER>\r\n")
            ++greeted;
        else if (first == "-ERR QUORVEX Too many connections, try again later\r\n" && client->closedByPeer())
            ++busy;
        // Keeps the connection open. If the client were destroyed at the end of each round, its
        // slot would become free and more than three could be greeted.
        clients.push_back(std::move(client));
    }
    // 40 clients less 3 slots leaves 37 refusals. A client that gets neither answer, or is not
    // closed after the busy line, counts in neither sum and makes a comparison fail.
    QCOMPARE(greeted, 3);
    QCOMPARE(busy, 37);
    QVERIFY(m_rig->proxy->listener().activeSessions() <= 3);
    // The three still work; once they leave, the next client is served.
    clients.front()->send("NOOP\r\n");
    QCOMPARE(clients.front()->line(), QByteArray("+OK\r\n"));
    clients.clear();
    // Sessions end some time after their sockets close, so the late client may connect only when
    // the count has dropped to 0.
    QVERIFY(serveUntil([&] { return m_rig->proxy->listener().activeSessions() == 0; }, 5000));
    LineClient late;
    QVERIFY(late.connectTo(m_rig->port()));
    QCOMPARE(late.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
}

void tst_Pop3ProxyFaults::processingRefusesNewClients()
{
    startProxy(1);
    // Set on a running proxy, so the flag has to be looked at for each new connection and not just
    // at the start.
    m_rig->desk.processing = true;
    LineClient client;
    QVERIFY(client.connectTo(m_rig->port()));
    QVERIFY(client.closedByPeer());
    // Unlike a client over the limit, this one is closed without a word: no greeting and no error
    // line.
    QCOMPARE(client.readAfter(), QByteArray());
    QCOMPARE(m_rig->desk.warnings.load(), 1);
    // Clearing the flag is enough; the same proxy serves the next client without a restart.
    m_rig->desk.processing = false;
    LineClient later;
    QVERIFY(later.connectTo(m_rig->port()));
    QCOMPARE(later.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
}

void tst_Pop3ProxyFaults::onlyTheClientsQuitEndsTheUpstreamSession_data()
{
    QTest::addColumn<QByteArray>("leave");       // QUIT, gone or idle
    QTest::addColumn<QByteArray>("serverEnd");   // the script after the DELE
    QTest::addColumn<QByteArray>("answer");      // to the client's QUIT
    QTest::addColumn<int>("quits");              // QUIT lines the server got
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<bool>("quietLog");          // no failure logged
    QTest::newRow("QUIT answered") << QByteArray("QUIT") << QByteArray("C: QUIT\nS: +OK bye\n")
                                   << QByteArray("+OK QUORVEX SAYD GOODBYE\r\n") << 1
                                   << QByteArray("POP3 PxSr: End session for client") << true;
    // The server keeps the last word: when it refuses the QUIT, the client must get that error
    // instead of a goodbye, or it would believe its deletions were carried out.
    QTest::newRow("QUIT refused") << QByteArray("QUIT")
                                  << QByteArray("C: QUIT\nS: -ERR some deleted messages not removed\nW: 5000\n")
                                  << QByteArray("-ERR some deleted messages not removed\r\n") << 1
                                  << QByteArray("QUIT failed: -ERR some deleted messages not removed") << false;
    // The server receives the QUIT and drops the connection, so the outcome is unknown. The QUIT
    // still counts as sent, hence 1, and the client gets the proxy's own error.
    QTest::newRow("QUIT unanswered") << QByteArray("QUIT") << QByteArray("C: QUIT\nX\n")
                                     << QByteArray("-ERR Connection to the server lost\r\n") << 1
                                     << QByteArray("QUIT failed") << false;
    // Without the client's QUIT the server must undo the deletions: the
    // connection is dropped, no QUIT is sent for the client.
    QTest::newRow("client gone") << QByteArray("gone") << QByteArray("W: 10000\n") << QByteArray() << 0
                                 << QByteArray() << true;
    QTest::newRow("client silent") << QByteArray("idle") << QByteArray("W: 10000\n") << QByteArray() << 0
                                   << QByteArray("no command from the client in time") << true;
}

void tst_Pop3ProxyFaults::onlyTheClientsQuitEndsTheUpstreamSession()
{
    QFETCH(QByteArray, leave);
    QFETCH(QByteArray, serverEnd);
    QFETCH(QByteArray, answer);
    QFETCH(int, quits);
    QFETCH(QByteArray, logged);
    QFETCH(bool, quietLog);
    // The mailbox is empty, yet the server marks message 1: DELE is passed on and the server's
    // answer decides. That leaves a deletion pending which only a QUIT would complete.
    ScriptedServer server(kEmptyMailboxLogin + "C: DELE 1\nS: +OK marked\n" + serverEnd);
    QVERIFY(server.start());
    // The limit has to be well below the 10 s that the client waits further down for the
    // connection to be closed.
    if (leave == "idle")
        m_rig->idleLimitMs = 1500;
    startProxy(server.port());
    LineClient client;
    QCOMPARE(user(client, "bob", server.port()), QByteArray("+OK\r\n"));
    client.send("PASS pw\r\n");
    QCOMPARE(client.line(), QByteArray("+OK 0 messages (0 octets)\r\n"));
    client.send("DELE 1\r\n");
    QCOMPARE(client.line(), QByteArray("+OK marked\r\n"));
    if (leave == "QUIT") {
        client.send("QUIT\r\n");
        QCOMPARE(client.line(), answer);
    } else if (leave == "gone") {
        client.socket().abort();
    }
    // A client that aborted its own socket has no close by the proxy left to observe.
    if (leave != "gone")
        QVERIFY(client.closedByPeer(10000));
    QVERIFY(serveUntil([&] { return m_rig->desk.sessionsEnded.load() == 1; }, 10000));
    QVERIFY(server.waitForFinished(15000));
    QCOMPARE(server.failure(), QString());
    // Checked after the script has finished, so a late QUIT would be counted too. The rows "client
    // gone" and "client silent" demand 0.
    QCOMPARE(quitsIn(server.receivedLines()), quits);
    const QByteArray log = m_dir->read(QStringLiteral("log.txt"));
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), log.constData());
    // A client that leaves or falls silent is ordinary, so its row must not put a failure of the
    // connection into the log.
    if (quietLog) {
        QVERIFY2(!log.contains("closed the connection"), log.constData());
        QVERIFY2(!log.contains("failed"), log.constData());
    }
}

void tst_Pop3ProxyFaults::withoutUniqueIdsRetrFollowsTheRecordedNumbers()
{
    m_rig->settings.edit([](core::SettingsValues &v) {
        v.rgCheckMode = 0;
        v.rgWorkMode = 0;
        v.ReloadMailChk = false;
    });
    const QList<QByteArray> texts = {"Subject: one\r\n\r\nthe first\r\n", "Subject: two\r\n\r\nthe second\r\n",
                                     "Subject: three\r\n\r\nthe third\r\n"};
    // Each entry announces the true size of its text. The first one has 12 + 4 + 9 + 2 = 27 bytes,
    // which gives "S: 1 27"; the others are 28 and 29.
    QByteArray list = "S: +OK 3 messages\n";
    for (int i = 0; i < texts.size(); ++i)
        list += "S: " + QByteArray::number(i + 1) + ' ' + QByteArray::number(texts.at(i).size()) + '\n';
    list += "S: .\n";
    const QByteArray noIds = "S: -ERR command not supported\n";
    // Shared by the judging and the client's session, which both log in with the client's "pw".
    // The pass between them has its own login with the stored password.
    const QByteArray login = "S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS pw\nS: +OK in\nC: LIST\n" + list;
    // The judging: the server has no UIDL, and message 2 cannot be fetched.
    const QByteArray judging = login + "C: UIDL 1\n" + noIds + "C: RETR 1\nS: +OK\n" + served(texts.at(0))
                               + "C: UIDL 2\n" + noIds + "C: RETR 2\nS: -ERR message is locked\n"
                               + "C: UIDL 3\n" + noIds + "C: RETR 3\nS: +OK\n" + served(texts.at(2))
                               + "C: QUIT\nS: +OK bye\n";
    // The processing pass: nothing to delete.
    const QByteArray processing = "S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS stored-pw\nS: +OK in\nC: LIST\n"
                                  + list + "C: QUIT\nS: +OK bye\n";
    // The client's session: message 2 comes from the server; 3 and 1 are
    // the judged texts of those numbers.
    const QByteArray serving = login + "C: UIDL\n" + noIds + "C: UIDL 2\n" + noIds + "C: RETR 2\nS: +OK\n"
                               + served(texts.at(1)) + "C: UIDL 3\n" + noIds + "C: UIDL 1\n" + noIds
                               + "C: QUIT\nS: +OK bye\n";
    // One script for each upstream connection, in the order in which the proxy opens them. A
    // missing or additional command in any of them shows up in failure().
    ScriptedServer server({judging, processing, serving}, {});
    QVERIFY(server.start());
    startProxy(server.port());
    LineClient client;
    QCOMPARE(user(client, "bob", server.port()), QByteArray("+OK\r\n"));
    client.send("PASS pw\r\n");
    // The client is told of all three messages, including the one that could not be judged.
    QCOMPARE(client.line(), QByteArray("+OK 3\r\n"));
    // Message 2 was locked while judging, so it has no entry. That makes two entries for three
    // numbers, and a position in the list is not a message number.
    QCOMPARE(m_rig->box("bob box").Entries.size(), 2);
    // Asking out of order, and for the missing one first, would expose a mix-up: taking the second
    // entry for message 2 would return the third text.
    for (const int n : {2, 3, 1}) {
        client.send("RETR " + QByteArray::number(n) + "\r\n");
        const QByteArray answer = client.multiLine();
        QVERIFY2(answer.startsWith("+OK"), answer.constData());
        QCOMPARE(mail::TPOP2000::messageFromReply(answer), texts.at(n - 1));
    }
    client.send("QUIT\r\n");
    QCOMPARE(client.line(), QByteArray("+OK QUORVEX SAYD GOODBYE\r\n"));
    QVERIFY(server.waitForFinished(15000));
    QCOMPARE(server.failure(), QString());
}

void tst_Pop3ProxyFaults::carefulWaitEndsWhenTheClientLeaves_data()
{
    QTest::addColumn<bool>("sendsQuit");
    QTest::newRow("client gone") << false;
    QTest::newRow("client quits") << true;
}

void tst_Pop3ProxyFaults::carefulWaitEndsWhenTheClientLeaves()
{
    // The two rows differ only in how the client leaves while its PASS is still unanswered: by
    // closing the socket or by sending QUIT.
    QFETCH(bool, sendsQuit);
    m_rig->settings.edit([](core::SettingsValues &v) {
        v.rgCheckMode = 1;
        v.rgWorkMode = 0;
    });
    const QByteArray text = "Subject: hello\r\n\r\nbody\r\n";
    // The text has 24 bytes, so the list entry reads "S: 1 24". This is the only script, as a
    // client that leaves during the wait must cause no further upstream session.
    const QByteArray judging = "S: +OK scripted\nC: USER bob\nS: +OK\nC: PASS pw\nS: +OK in\nC: LIST\nS: +OK\n"
                               "S: 1 " + QByteArray::number(text.size()) + "\nS: .\nC: UIDL 1\nS: +OK 1 aaa\n"
                               "C: RETR 1\nS: +OK\n" + served(text) + "C: QUIT\nS: +OK bye\n";
    ScriptedServer server(judging);
    QVERIFY(server.start());
    // One slot: a client that polls again must find it free.
    QVERIFY(m_rig->addAccount("bob box", server.port(), "bob", "stored-pw"));
    proxy::SessionLimits limits = proxy::Pop3Proxy::defaultLimits();
    limits.maxSessions = 1;
    QVERIFY(m_rig->start({}, 0, limits));
    {
        // The inner scope ends the client's life: its destructor closes the socket, which in the
        // row "client gone" is the only sign the proxy gets.
        LineClient client;
        QCOMPARE(user(client, "bob", server.port()), QByteArray("+OK\r\n"));
        client.send("PASS pw\r\n");
        // The review has been opened but nobody answers it, so from here on the session is waiting
        // for the user. Leaving any earlier would test the judging instead.
        QVERIFY(serveUntil([&] { return m_rig->desk.reviews.load() == 1; }));
        if (sendsQuit) {
            client.send("QUIT\r\n");
            // The first line after PASS is already the goodbye, so no answer to PASS came before
            // it.
            QCOMPARE(client.line(), QByteArray("+OK QUORVEX SAYD GOODBYE\r\n"));
        }
    }
    QVERIFY(serveUntil([&] { return m_rig->desk.sessionsEnded.load() == 1; }, 10000));
    QVERIFY(server.waitForFinished(5000));
    QCOMPARE(server.failure(), QString());
    // The judged mail waits for the user, as after a check.
    QCOMPARE(m_rig->box("bob box").Entries.size(), 1);
    // Leaving has to clear the flag without starting a pass, otherwise the entry checked above
    // would not be left for the user.
    QVERIFY(!m_rig->box("bob box").ProxyFlag);
    QCOMPARE(m_rig->desk.passes.load(), 0);
    // With a limit of one session, a greeting instead of the busy answer proves that the slot was
    // given back.
    LineClient next;
    QVERIFY(next.connectTo(m_rig->port()));
    QCOMPARE(next.line(), QByteArray("+OK <QUORVEX MAIL SERVER>\r\n"));
}

// Supplies main() with an event loop but no GUI. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Pop3ProxyFaults)
#include "tst_Pop3ProxyFaults.moc"
