/*
 * Checks the POP3 client TPOP2000 and the dot-stuffing helpers. Some tests feed fixed byte strings
 * to the static parsers and compare the results. The session tests start a ScriptedServer with a
 * small dialogue, point a local client at it through setUp, drive the client's calls in protocol
 * order, and then compare its return values, cached state and error text. Several also wait for
 * the server to finish and check which bytes reached it, which shows what the client did not send.
 * Tests share only the constant login script, so each can run alone.
 */
#include "mail/DotStuffing.h"
#include "mail/TMailMessage2000.h"
#include "mail/TPOP2000.h"

#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QTest>

using namespace qv::mail;
using qv::test::ScriptedServer;

namespace {

// Ends right after the client's LIST because LogIn sends that command itself, so each test appends
// the listing it wants. The first line, with its line feed, is exactly 13 bytes long and startTls
// cuts it off by that length; changing the greeting means changing that number too.
const QByteArray kLogin = "S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nS: +OK welcome\nC: LIST\n";

} // namespace

// Qt Test runs the private slots as test cases and takes the rows for a case from the slot of the
// same name ending in _data. setUp sits outside the slots section, so it is an ordinary helper
// that each test must call itself.
class tst_TPOP2000 : public QObject
{
    Q_OBJECT

private:
    // Call this after server.start(), as the tests here do, since it copies the server's port into
    // the client at that moment. Tests that need another host, password or time-out override it
    // afterwards.
    static void setUp(TPOP2000 &pop, ScriptedServer &server)
    {
        pop.setHost(QStringLiteral("127.0.0.1"));
        pop.setPort(server.port());
        pop.setUserName("joe");
        pop.setPassword("secret");
        pop.setTimeOutMs(3000);
    }

private Q_SLOTS:
    void parseList_data();
    void parseList();
    void messageFromReply_data();
    void messageFromReply();
    void dotStuffRoundTrip_data();
    void dotStuffRoundTrip();

    void loginCountsAndLists();
    void emptyMailbox();
    void badGreeting();
    void greetingInPieces();
    void refusedPassword();
    void lineBreakInPasswordIsNotSent();
    void fetchInChunksUndoesDotStuffing();
    void fetchFillsMailMessage();
    void fetchAnsweredByErrEndsAtOnce();
    void disconnectInTheMiddleOfAMessage();
    void fetchTopAndDeleteOnRetrieve();
    void uniqueId();
    void passCommand();
    void logOut();
    void failedLogOutIsReported_data();
    void failedLogOutIsReported();
    void preconditions();
    void startTls();
};

void tst_TPOP2000::parseList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");
    QTest::addColumn<TMessageSize>("sizes");
    // Sizes are indexed by message number, so slot 0 is a filler whenever there is an entry. An
    // empty listing gives an empty list, not a list holding just the filler.
    QTest::newRow("empty") << QByteArray("+OK\r\n.\r\n") << 0 << TMessageSize{};
    QTest::newRow("two") << QByteArray("+OK 2 messages\r\n1 120\r\n2 4500\r\n.\r\n") << 2 << TMessageSize{0, 120, 4500};
    // The count is the number on the last listing line, not the number of lines: messages 1 and 3
    // give 3, and the missing message 2 gets size 0.
    QTest::newRow("gap") << QByteArray("+OK\r\n1 10\r\n3 1200\r\n.\r\n") << 3 << TMessageSize{0, 10, 0, 1200};
    QTest::newRow("bare LF") << QByteArray("+OK\n1 10\n2 20\n.\n") << 2 << TMessageSize{0, 10, 20};
    // An unreadable size costs only that size, which becomes 0; the message number still counts.
    QTest::newRow("bad size") << QByteArray("+OK\r\n1 x\r\n2 20\r\n.\r\n") << 2 << TMessageSize{0, 0, 20};
    QTest::newRow("garbage line skipped")
        << QByteArray("+OK\r\n1 10\r\nzz top\r\n2 20\r\n.\r\n") << 2 << TMessageSize{0, 10, 20};
    // With no readable number on the last line the count is unknown, so the result is -1 and the
    // size already read for message 1 is dropped as well.
    QTest::newRow("garbage last line") << QByteArray("+OK\r\n1 10\r\nzz\r\n.\r\n") << -1 << TMessageSize{};
    // The last line names message 1, so the count is 1, yet the sizes still reach up to message 2.
    QTest::newRow("out of order keeps sizes")
        << QByteArray("+OK\r\n2 20\r\n1 10\r\n.\r\n") << 1 << TMessageSize{0, 10, 20};
    // 99999999999 does not fit a 32-bit int. It must end as an unknown count, not as a wrapped
    // number or a huge size list.
    QTest::newRow("absurd number") << QByteArray("+OK\r\n1 10\r\n99999999999 5\r\n.\r\n") << -1 << TMessageSize{};
}

void tst_TPOP2000::parseList()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QFETCH(TMessageSize, sizes);
    // Both outputs start with values no row expects, so a parser that left one of them untouched
    // would fail.
    int gotCount = -5;
    TMessageSize gotSizes{7, 7};
    TPOP2000::parseList(reply, gotCount, gotSizes);
    QCOMPARE(gotCount, count);
    QCOMPARE(gotSizes, sizes);
}

void tst_TPOP2000::messageFromReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("+OK 12 octets\r\nA: b\r\n\r\nhi\r\n.\r\n") << QByteArray("A: b\r\n\r\nhi\r\n");
    QTest::newRow("empty") << QByteArray("+OK\r\n.\r\n") << QByteArray();
    // One dot is removed only where a line starts with two: \"..\" becomes \".\" and \"...x\"
    // becomes \"..x\", while \". z\" keeps its single dot. The lone dot at the end closes the
    // reply and is not part of the text.
    QTest::newRow("stuffed") << QByteArray("+OK\r\nA: b\r\n\r\n..\r\n...x\r\n..y\r\n. z\r\n.\r\n")
                             << QByteArray("A: b\r\n\r\n.\r\n..x\r\n.y\r\n. z\r\n");
    QTest::newRow("first line stuffed") << QByteArray("+OK\r\n..start\r\n.\r\n") << QByteArray(".start\r\n");
    QTest::newRow("dot inside line") << QByteArray("+OK\r\na..b\r\n.\r\n") << QByteArray("a..b\r\n");
}

void tst_TPOP2000::messageFromReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, text);
    QCOMPARE(TPOP2000::messageFromReply(reply), text);
}

void tst_TPOP2000::dotStuffRoundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("none") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("lone dot") << QByteArray("a\r\n.\r\nb\r\n") << QByteArray("a\r\n..\r\nb\r\n.\r\n");
    QTest::newRow("leading dots") << QByteArray(".x\r\n..y\r\n") << QByteArray("..x\r\n...y\r\n.\r\n");
    // The closing dot must stand on a line of its own, so a missing final line end is added before
    // it.
    QTest::newRow("no final line end") << QByteArray("a\r\n.b") << QByteArray("a\r\n..b\r\n.\r\n");
    // A dot after a bare LF is doubled too. Only the final LF is turned into CRLF; the one inside
    // the text stays as it is.
    QTest::newRow("bare LF end") << QByteArray("a\n.b\n") << QByteArray("a\n..b\r\n.\r\n");
    // Empty text yields just the terminator, with no blank line in front that a reader would take
    // for content.
    QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
}

void tst_TPOP2000::dotStuffRoundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(dotTerminatedBody(text), wire);
    // What the proxy sends and what a client reads back are the same text.
    if (text.endsWith("\r\n"))
        QCOMPARE(TPOP2000::messageFromReply("+OK\r\n" + wire), text);
    // This must hold for every row, also those whose line end dotTerminatedBody completes and
    // which the check above therefore leaves out.
    QCOMPARE(dotUnstuff(dotStuff(text)), text);
}

void tst_TPOP2000::loginCountsAndLists()
{
    ScriptedServer server(kLogin + "S: +OK 3 messages\nS: 1 120\nS: 2 4500\nS: 3 77\nS: .\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    // -1 means the count is not known, as opposed to 0 for an empty mailbox. It applies before
    // login and again after Drop.
    QCOMPARE(pop.MessageCount(), -1);
    QVERIFY(pop.Connect());
    QVERIFY(pop.IsConnected());
    QVERIFY(!pop.Connect()); // already connected
    QVERIFY(pop.LogIn());
    QVERIFY(pop.IsLoggedIn());
    QCOMPARE(pop.MessageCount(), 3);
    QCOMPARE(pop.MessageSizes(), (TMessageSize{0, 120, 4500, 77}));
    pop.Drop();
    QVERIFY(!pop.IsConnected());
    QVERIFY(!pop.IsLoggedIn());
    QCOMPARE(pop.MessageCount(), -1);
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
    // The absence of QUIT shows that Drop closes the connection without ending the session in the
    // protocol; LogOut is the call that does.
    QCOMPARE(server.receivedBytes(), QByteArray("USER joe\r\nPASS secret\r\nLIST\r\n"));
}

void tst_TPOP2000::emptyMailbox()
{
    ScriptedServer server(kLogin + "S: +OK\nS: .\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QCOMPARE(pop.MessageCount(), 0);
    QVERIFY(pop.MessageSizes().isEmpty());
}

void tst_TPOP2000::badGreeting()
{
    ScriptedServer server("S: -ERR go away\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    // Connect reads the greeting itself, so a refusal fails here and closes the connection, with
    // the server's line kept in LastError.
    QVERIFY(!pop.Connect());
    QVERIFY(!pop.IsConnected());
    QVERIFY(pop.LastError().contains(QStringLiteral("-ERR go away")));
    QVERIFY(!pop.LogIn());
}

void tst_TPOP2000::greetingInPieces()
{
    // The greeting is judged when its line is whole, not on its first bytes.
    ScriptedServer server("R: +O\nP: 150\nR: K ready\\r\\n\nW: 1000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY2(pop.Connect(), qPrintable(pop.LastError()));
    QCOMPARE(pop.ReplyText(), QByteArray("+OK ready\r\n"));
}

void tst_TPOP2000::refusedPassword()
{
    ScriptedServer server("S: +OK ready\nC: USER joe\nS: +OK\nC: PASS secret\nS: -ERR [AUTH] bad\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(!pop.LogIn());
    QVERIFY(!pop.IsLoggedIn());
    // A refused login leaves the connection open, unlike a refused greeting. The error text quotes
    // the server's answer but must not contain the password.
    QVERIFY(pop.IsConnected());
    QCOMPARE(pop.MessageCount(), -1);
    QVERIFY(pop.LastError().contains(QStringLiteral("[AUTH] bad")));
    QVERIFY(!pop.LastError().contains(QStringLiteral("secret")));
}

void tst_TPOP2000::lineBreakInPasswordIsNotSent()
{
    ScriptedServer server("S: +OK ready\nW: 1000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    // Sent as it stands, this value would put a second command, DELE 1, on the wire after PASS.
    pop.setPassword("x\r\nDELE 1");
    QVERIFY(pop.Connect());
    QVERIFY(!pop.LogIn());
    pop.Drop();
    QVERIFY(server.waitForFinished());
    // Not even USER was sent, so the credentials are checked before the first command of the login
    // goes out.
    QCOMPARE(server.receivedBytes(), QByteArray());
}

void tst_TPOP2000::fetchInChunksUndoesDotStuffing()
{
    // The message comes in pieces 150 ms apart (900 ms in all, time-out
    // 400 ms), one piece ending right after a stuffed line.
    QByteArray script = kLogin + "S: +OK\nS: 1 40\nS: .\nC: RETR 1\n";
    script += "R: +OK 40 octets\\r\\nSubject: dots\\r\\n\nP: 150\n";
    script += "R: \\r\\n..\\r\\n\nP: 150\n";
    script += "R: ...leading\\r\\n\nP: 150\n";
    // The stuffed line \"...\" is split here, so the next piece begins with dot, CR, LF. Judged by
    // itself that piece would look like the end of the message; the end has to be sought in the
    // joined bytes.
    script += "R: ..\nP: 150\n";
    script += "R: .\\r\\nend\\r\\n\nP: 150\n";
    script += "R: .\\r\\n\nW: 2000\n";
    ScriptedServer server(script);
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    // Shorter than the pauses added together but longer than any one of them, so the fetch
    // succeeds only if arriving data restarts the time-out.
    pop.setTimeOutMs(400);
    QList<qint64> progress;
    pop.setOnProgress([&](qint64 total, qint64 current) {
        // The listing and the RETR reply both say 40, so this holds whichever of them supplies the
        // total.
        QCOMPARE(total, 40);
        progress.append(current);
    });
    QVERIFY2(pop.FetchMessage(1), qPrintable(pop.LastError()));
    QCOMPARE(pop.FetchedText(), QByteArray("Subject: dots\r\n\r\n.\r\n..leading\r\n..\r\nend\r\n"));
    // Six pieces are sent; the bound is lower because two of them may arrive in one read.
    QVERIFY(progress.size() >= 5);
    QCOMPARE(server.receivedLines().last(), QByteArray("RETR 1"));
}

void tst_TPOP2000::fetchFillsMailMessage()
{
    ScriptedServer server(kLogin + "S: +OK\nS: 1 40\nS: .\nC: RETR 1\n"
                          "R: +OK\\r\\nSubject: Hello\\r\\nFrom: A <a@b.c>\\r\\n\\r\\nbody\\r\\n.\\r\\n\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    TMailMessage2000 message;
    // The client gets a pointer to a local object, which FetchMessage fills as part of a
    // successful fetch.
    pop.setMailMessage(&message);
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QVERIFY(pop.FetchMessage(1));
    QCOMPARE(message.SubjectText(), QByteArray("Hello"));
    QCOMPARE(message.SenderAddress(), QByteArray("a@b.c"));
}

void tst_TPOP2000::fetchAnsweredByErrEndsAtOnce()
{
    ScriptedServer server(kLogin + "S: +OK\nS: 1 40\nS: .\nC: RETR 1\nR: -ERR no\nP: 100\nR:  such message\\r\\n\nW: 5000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    // The unit is not milliseconds: the 100 ms pause inside the answer would otherwise end the
    // wait before the line was whole.
    pop.setTimeOut(30);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!pop.FetchMessage(1));
    // An -ERR reply is one line with no closing dot. Waiting for the dot would last until the
    // time-out, far beyond this limit.
    QVERIFY2(clock.elapsed() < 1500, QByteArray::number(clock.elapsed()));
    QVERIFY(pop.FetchedText().isEmpty());
    QCOMPARE(pop.ReplyText(), QByteArray("-ERR no such message\r\n"));
    QVERIFY(pop.IsConnected());
    QVERIFY(pop.LastError().contains(QStringLiteral("no such message")));
}

void tst_TPOP2000::disconnectInTheMiddleOfAMessage()
{
    ScriptedServer server(kLogin + "S: +OK\nS: 1 40\nS: .\nC: RETR 1\nR: +OK\\r\\nSubject: cut\\r\\n\\r\\nhal\nX\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QVERIFY(!pop.FetchMessage(1));
    // The part that did arrive is discarded, so a cut message cannot be taken for a whole one. The
    // login state and the cached listing go with the connection.
    QVERIFY(pop.FetchedText().isEmpty());
    QVERIFY(!pop.IsConnected());
    QVERIFY(!pop.IsLoggedIn());
    QCOMPARE(pop.MessageCount(), -1);
    QVERIFY(pop.MessageSizes().isEmpty());
    // The outcome tells a closed connection from a time-out. The cast gives both sides the same
    // type, which QCOMPARE requires.
    QCOMPARE(pop.talk().Outcome(), quint8(OutcomeDisconnect));
}

void tst_TPOP2000::fetchTopAndDeleteOnRetrieve()
{
    ScriptedServer server(kLogin + "S: +OK\nS: 1 40\nS: 2 50\nS: .\n"
                          "C: TOP 2 0\nS: +OK\nS: Subject: two\nS: \nS: .\n"
                          "C: RETR 1\nS: +OK\nS: Subject: one\nS: \nS: x\nS: .\n"
                          "C: DELE 1\nS: +OK deleted\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    // Zero body lines are asked for, so the result is the header and the blank line that ends it.
    QVERIFY(pop.FetchTop(2, 0));
    QCOMPARE(pop.FetchedText(), QByteArray("Subject: two\r\n\r\n"));
    pop.setDeleteOnRetrieve(true);
    QVERIFY(pop.FetchMessage(1));
    QCOMPARE(pop.FetchedText(), QByteArray("Subject: one\r\n\r\nx\r\n"));
    // FetchMessage sends DELE after the text has arrived, so ReplyText now holds the answer to
    // DELE while FetchedText still holds the message.
    QCOMPARE(pop.ReplyText(), QByteArray("+OK deleted\r\n"));
    pop.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TPOP2000::uniqueId()
{
    // The ids are chosen to trip a loose search: 11 contains the digit 1, and the id \"abc 1 x\"
    // contains a 1 and spaces. The number must match as a whole, and everything after it is the
    // id.
    ScriptedServer server(kLogin + "S: +OK\nS: 1 40\nS: 11 50\nS: .\n"
                          "C: UIDL 11\nS: +OK 11 abc 1 x\n"
                          "C: UIDL 1\nS: +OK 2 wrong\n"
                          "C: UIDL 3\nS: -ERR no such message\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QCOMPARE(pop.MessageCount(), 11);
    QCOMPARE(pop.UniqueId(11), QByteArray("abc 1 x"));
    // The server answered for message 2 when asked about 1, so the id is rejected instead of being
    // credited to the wrong message.
    QCOMPARE(pop.UniqueId(1), QByteArray());
    // Message 3 is not in the listing but lies below the count of 11. The command is still sent,
    // and the -ERR gives an empty id.
    QCOMPARE(pop.UniqueId(3), QByteArray());
}

void tst_TPOP2000::passCommand()
{
    ScriptedServer server("S: +OK ready\n"
                          "C: NOOP\nS: +OK\n"
                          "C: STAT\nS: +OK 2 320\n"
                          // A multi-line listing that pauses right after a line end.
                          "C: LIST\nR: +OK\\r\\n1 100\\r\\n\nP: 200\nR: 2 220\\r\\n.\\r\\n\n"
                          "C: LIST 2\nS: +OK 2 220\n"
                          "C: UIDL\nR: -ERR\nP: 50\nR:  not now\\r\\n\n"
                          "W: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    // The reply is read although nothing is returned; left unread, it would be taken as the answer
    // to STAT below.
    QCOMPARE(pop.PassCommand("NOOP\r\n", 0), QByteArray());
    QCOMPARE(pop.PassCommand("STAT\r\n", 4), QByteArray("+OK 2 320\r\n"));
    QCOMPARE(pop.PassCommand("LIST\r\n", 5), QByteArray("+OK\r\n1 100\r\n2 220\r\n.\r\n"));
    // The same second argument as the bare LIST above, yet the answer is a single line. Whether to
    // wait for a closing dot therefore depends on the command having an argument.
    QCOMPARE(pop.PassCommand("LIST 2\r\n", 5), QByteArray("+OK 2 220\r\n"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pop.PassCommand("UIDL\r\n", 8), QByteArray());
    // The -ERR comes in two pieces and must end the wait once its line is whole, well before the
    // 3000 ms time-out.
    QVERIFY(clock.elapsed() < 1000);
    // Not one line: refused without sending.
    QCOMPARE(pop.PassCommand("DELE 1\r\nDELE 2\r\n", 7), QByteArray());
    pop.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
    QVERIFY(!server.receivedBytes().contains("DELE"));
}

void tst_TPOP2000::logOut()
{
    ScriptedServer server(kLogin + "S: +OK\nS: .\nC: QUIT\nS: +OK bye\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QVERIFY(pop.LogOut());
    QVERIFY(!pop.IsConnected());
    QVERIFY(!pop.talk().IsOpen());
    // The session is over after the first call, so a repeated logout reports failure.
    QVERIFY(!pop.LogOut());
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TPOP2000::failedLogOutIsReported_data()
{
    QTest::addColumn<QByteArray>("serverEnd");
    QTest::addColumn<QString>("error");
    // In POP3 the server removes marked messages only at QUIT, so a refused QUIT can mean that
    // deletions did not happen. The caller has to see the server's reason.
    QTest::newRow("refused") << QByteArray("S: -ERR some deleted messages not removed\nW: 2000\n")
                             << QStringLiteral("QUIT failed: -ERR some deleted messages not removed");
    QTest::newRow("closed without an answer") << QByteArray("X\n") << QStringLiteral("QUIT failed");
}

void tst_TPOP2000::failedLogOutIsReported()
{
    QFETCH(QByteArray, serverEnd);
    QFETCH(QString, error);
    ScriptedServer server(kLogin + "S: +OK\nS: .\nC: DELE 1\nS: +OK\nC: QUIT\n" + serverEnd);
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    // The listing was empty, but the command is sent all the same: DeleteMessage does not check
    // the number against the cached count.
    QVERIFY(pop.DeleteMessage(1));
    QVERIFY(!pop.LogOut());
    QVERIFY2(pop.LastError().contains(error), qPrintable(pop.LastError()));
    // QUIT is the session's last word, answered or not: a second one is
    // never sent.
    QVERIFY(!pop.IsConnected());
    QVERIFY(!pop.talk().IsOpen());
    QVERIFY(!pop.LogOut());
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
    QCOMPARE(server.receivedLines().count("QUIT"), 1);
}

void tst_TPOP2000::preconditions()
{
    TPOP2000 pop;
    QCOMPARE(pop.Port(), quint16(110));
    QCOMPARE(pop.TimeOut(), 60);
    QVERIFY(!pop.DeleteOnRetrieve());
    // Each call here must fail by itself without a connection, and the same object must still be
    // usable for the real connection further down.
    QVERIFY(!pop.Connect()); // no host
    QVERIFY(!pop.LogIn());
    QVERIFY(!pop.FetchMessage(1));
    QVERIFY(!pop.FetchTop(1, 0));
    QVERIFY(!pop.DeleteMessage(1));
    QCOMPARE(pop.UniqueId(1), QByteArray());
    QCOMPARE(pop.PassCommand("STAT\r\n", 4), QByteArray());
    QVERIFY(!pop.LogOut());

    // Connected but not logged in: the message operations send nothing.
    ScriptedServer server("S: +OK ready\nW: 1000\n");
    QVERIFY(server.start());
    setUp(pop, server);
    QVERIFY(pop.Connect());
    QVERIFY(!pop.FetchMessage(1));
    QVERIFY(!pop.DeleteMessage(1));
    QCOMPARE(pop.UniqueId(1), QByteArray());
    pop.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.receivedBytes(), QByteArray());
}

void tst_TPOP2000::startTls()
{
    const auto &cert = qv::test::TestCertificate::instance();
    QVERIFY2(cert.ok(), qPrintable(cert.error()));
    // The greeting is cut from the login script because POP3 sends none after the TLS upgrade; the
    // client must go straight on to USER.
    ScriptedServer server("S: +OK ready\nC: STLS\nS: +OK begin\nT\n" + kLogin.mid(13) + "S: +OK\nS: .\nW: 2000\n");
    QVERIFY(server.start());
    TPOP2000 pop;
    setUp(pop, server);
    // Both clients in this test use this name, so the refusal below comes from the missing CA file
    // and not from a different host.
    pop.setHost(QStringLiteral("localhost"));
    pop.setSecurity(TransportSecurity::StartTls);
    TlsOptions tls;
    tls.caFile = cert.caPath();
    pop.setTls(tls);
    QVERIFY2(pop.Connect(), qPrintable(pop.LastError()));
    QVERIFY(pop.talk().IsEncrypted());
    QVERIFY(pop.LogIn());
    QCOMPARE(pop.MessageCount(), 0);

    // Without the CA the upgrade is refused and nothing is sent in clear.
    qv::test::TempDataDir dataDir;
    ScriptedServer refusing("S: +OK ready\nC: STLS\nS: +OK begin\nT\nW: 1000\n");
    QVERIFY(refusing.start());
    TPOP2000 strict;
    setUp(strict, refusing);
    strict.setHost(QStringLiteral("localhost"));
    strict.setSecurity(TransportSecurity::StartTls);
    QVERIFY(!strict.Connect());
    QVERIFY(!strict.IsConnected());
    QVERIFY(strict.CertificateRefused());
    // The fingerprint of the refused certificate stays readable after the failure, so a caller can
    // show which certificate it was.
    QCOMPARE(strict.PeerFingerprint(), sha256Fingerprint(cert.certificate()));
    QVERIFY(!strict.LogIn());
    QVERIFY(refusing.waitForFinished());
    // STLS is the only command the server received, so the client did not fall back to logging in
    // without encryption.
    QCOMPARE(refusing.receivedBytes(), QByteArray("STLS\r\n"));
}

// Supplies a main with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_TPOP2000)
#include "tst_TPOP2000.moc"
