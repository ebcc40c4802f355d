/*
 * Checks the IMAP client against scripted servers, and its reply scanner and string helpers
 * without any network. A typical test appends its own dialogue to kLogin, brings the client
 * through Connect() and LogIn() with loggedIn(), makes the calls under test and then drops the
 * connection so that the script can end. The scripts spell out each command with its tag, so a
 * changed command text or an extra round trip shows up in server.failure(). Many cases turn on one
 * question: where a reply really ends when message data may look like protocol lines.
 */
#include "mail/TIMAP2005.h"
#include "mail/TMailMessage2000.h"

#include "support/ScriptedServer.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QTest>

using namespace qv::mail;
using qv::test::ScriptedServer;

namespace {

// The common opening of most scripts: greeting, LOGIN and SELECT, after which the client knows of
// 3 messages. startTls() cuts off the greeting by its exact length, so a change to the first line
// has to be made there too.
const QByteArray kLogin = "S: * OK IMAP4rev1 ready\n"
                          "C: a0001 LOGIN \"joe\" \"secret\"\n"
                          "S: a0001 OK Logged in\n"
                          "C: a0001 SELECT INBOX\n"
                          "S: * FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\n"
                          "S: * 3 EXISTS\n"
                          "S: * 0 RECENT\n"
                          "S: a0001 OK [READ-WRITE] Select completed.\n";

// A message whose body holds lines that look like the end of the FETCH.
const QByteArray kTrickyMessage = "Subject: tricky\r\n"
                                  "\r\n"
                                  "a0001 OK FETCH completed\r\n"
                                  ")\r\n"
                                  "a0001 OK Fetch completed.\r\n"
                                  "* 1 FETCH (BODY[] {3}\r\n"
                                  "end\r\n";

} // namespace

class tst_TIMAP2005 : public QObject
{
    Q_OBJECT

private:
    // Must run after server.start(), because the port is not known earlier. A test that needs
    // other values sets them after this call, or they would be overwritten.
    static void setUp(TIMAP2005 &imap, ScriptedServer &server)
    {
        imap.setHost(QStringLiteral("127.0.0.1"));
        imap.setPort(server.port());
        imap.setUserName("joe");
        imap.setPassword("secret");
        imap.setTimeOutMs(3000);
    }
    // Starts the server, connects and logs in, stopping at the first step that fails. LogIn()
    // covers the SELECT too, so the message count is known when this returns true.
    static bool loggedIn(TIMAP2005 &imap, ScriptedServer &server)
    {
        if (!server.start())
            return false;
        setUp(imap, server);
        return imap.Connect() && imap.LogIn();
    }

private Q_SLOTS:
    void scannerAtEveryChunkSize();
    void scannerModes();
    void scannerRejectsAbsurdLiteral();
    void imapString_data();
    void imapString();

    void loginSelectCounts();
    void selectWithoutExists();
    void loginQuotesSpaceAndQuote();
    void loginSendsLiteralFor8Bit();
    void loginRefused();
    void fetchLiteralWithTaggedLookalikes();
    void fetchHeaderAndMailMessage();
    void fetchRefusedOrMissing();
    void fetchSilencePastTimeOut();
    void fetchDisconnect();
    void garbage();
    void messageUid();
    void deleteAndExpunge();
    void deleteByUidExpungesOnlyOurs_data();
    void deleteByUidExpungesOnlyOurs();
    void uidValidityFromSelect_data();
    void uidValidityFromSelect();
    void deleteUidsOfAnEarlierSession();
    void undeleteUidsIsNotExpunged();
    void uidSequenceSets();
    void passCommand();
    void logoutNoWait();
    void preconditions();
    void startTls();
};

void tst_TIMAP2005::scannerAtEveryChunkSize()
{
    // The message is 103 bytes, so the literal covers offsets 25 to 128. The FLAGS response
    // follows it, and the tagged line takes offsets 158 to 185.
    const QByteArray data = "* 1 FETCH (BODY[] {" + QByteArray::number(kTrickyMessage.size()) + "}\r\n"
                            + kTrickyMessage + ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\na0001 OK Fetch completed.\r\n";
    // indexOf() finds the announcement in the first line, not the "{3}" inside the message; adding
    // 3 steps over the brace and CR LF.
    const qsizetype literalBegin = data.indexOf("}\r\n") + 3;
    // Runs from single bytes up to the whole reply in one piece, so every possible cut is tried,
    // also inside "{103}" and between CR and LF.
    for (int size = 1; size <= data.size(); ++size) {
        ImapReplyScanner scanner;
        scanner.reset(ImapReplyScanner::Mode::Tagged, "a0001");
        bool done = false;
        for (qsizetype at = 0; at < data.size(); at += size) {
            // The tagged line is the last thing in the data, so only the final chunk may complete
            // the reply. An earlier true means that the scanner took message text for the end.
            QVERIFY2(!done, qPrintable(QStringLiteral("complete too early at chunk size %1").arg(size)));
            done = scanner.feed(QByteArrayView(data).sliced(at, qMin<qsizetype>(size, data.size() - at)));
        }
        QVERIFY2(done, qPrintable(QStringLiteral("not complete at chunk size %1").arg(size)));
        QVERIFY(!scanner.failed());
        // The three are the FETCH with its literal, the FLAGS update and the tagged line itself.
        // The lookalikes inside the literal count for nothing.
        QCOMPARE(scanner.responses().size(), 3);
        const auto &fetch = scanner.responses().first();
        QCOMPARE(fetch.literals.size(), 1);
        // A literal is a pair of offsets into all data fed so far, not into the current chunk, and
        // the second one lies just past its last byte.
        QCOMPARE(fetch.literals.first().first, literalBegin);
        QCOMPARE(fetch.literals.first().second, literalBegin + kTrickyMessage.size());
        QCOMPARE(scanner.completion()->begin, data.lastIndexOf("a0001 OK Fetch completed.\r\n"));
        QCOMPARE(scanner.completion()->end, data.size());
    }
}

void tst_TIMAP2005::scannerModes()
{
    ImapReplyScanner scanner;
    // This mode waits for a greeting, which has no tag, so the tag is empty.
    scanner.reset(ImapReplyScanner::Mode::FirstLine, {});
    QVERIFY(!scanner.feed("* OK ready"));
    QVERIFY(scanner.feed("\r\n* extra\r\n"));
    // "* OK ready" with CR LF is 12 bytes. The second line came in the same feed but lies beyond
    // the completed part.
    QCOMPARE(scanner.completion()->end, qsizetype(12));

    // reset() makes the same scanner usable for another reply, with nothing kept from the last
    // one.
    scanner.reset(ImapReplyScanner::Mode::TaggedOrContinuation, "a0001");
    QVERIFY(scanner.feed("+ go ahead\r\n"));
    QVERIFY(scanner.completedByContinuation());

    // A plain tagged wait ignores continuation requests, another tag, and
    // the tag without its space.
    scanner.reset(ImapReplyScanner::Mode::Tagged, "a0001");
    // "a00011" begins with the tag but has no space after it, "b0001" is another tag, and the last
    // line starts with a space. None of them may end the wait.
    QVERIFY(!scanner.feed("+ go\r\na00011 OK no\r\nb0001 OK no\r\n a0001 OK no\r\n"));
    QVERIFY(scanner.feed("a0001 NO [AUTHENTICATIONFAILED] bad\r\n"));
    QVERIFY(!scanner.completedByContinuation());

    // A zero-length literal goes on with its line.
    scanner.reset(ImapReplyScanner::Mode::Tagged, "t");
    // After "{0}" no bytes follow, so the ")" belongs to the same response and the count stays at
    // 1.
    QVERIFY(!scanner.feed("* 1 FETCH (BODY[] {0}\r\n)\r\n"));
    QCOMPARE(scanner.responses().size(), 1);
    QVERIFY(scanner.feed("t OK\r\n"));
}

void tst_TIMAP2005::scannerRejectsAbsurdLiteral()
{
    ImapReplyScanner scanner;
    scanner.reset(ImapReplyScanner::Mode::Tagged, "a0001");
    // feed() returns true here although nothing was completed: true means only that feeding can
    // stop. Callers must ask failed() before they use completion(), which is null in this case.
    QVERIFY(scanner.feed("* 1 FETCH (BODY[] {999999999999}\r\n"));
    QVERIFY(scanner.failed());
    QCOMPARE(scanner.completion(), nullptr);
}

void tst_TIMAP2005::imapString_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<bool>("literal");
    QTest::newRow("plain") << QByteArray("joe") << QByteArray("\"joe\"") << false;
    QTest::newRow("space") << QByteArray("pass word") << QByteArray("\"pass word\"") << false;
    // Inside quotes a quote or a backslash gets a backslash in front, so a"b\c turns into
    // "a\"b\\c".
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"") << false;
    QTest::newRow("empty") << QByteArray() << QByteArray("\"\"") << false;
    // A quoted string cannot carry 8-bit bytes or line breaks. For these the function returns just
    // the announcement with the byte count; the caller sends the bytes after the server's
    // go-ahead.
    QTest::newRow("8-bit") << QByteArray("\xef\xe0\xf0\xee\xeb\xfc") << QByteArray("{6}") << true;
    QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("{4}") << true;
}

void tst_TIMAP2005::imapString()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    QFETCH(bool, literal);
    // Starts with the opposite value, so the test fails if the function leaves the flag unset.
    bool isLiteral = !literal;
    QCOMPARE(TIMAP2005::imapString(text, &isLiteral), wire);
    QCOMPARE(isLiteral, literal);
}

void tst_TIMAP2005::loginSelectCounts()
{
    ScriptedServer server(kLogin + "W: 2000\n");
    TIMAP2005 imap;
    // Read before loggedIn(), which replaces the default with the port of the test server.
    QCOMPARE(imap.Port(), quint16(143));
    QVERIFY(loggedIn(imap, server));
    QVERIFY(imap.IsConnected());
    QVERIFY(imap.IsLoggedIn());
    QCOMPARE(imap.MessageCount(), 3);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::selectWithoutExists()
{
    ScriptedServer server("S: * OK ready\nC: a0001 LOGIN \"joe\" \"secret\"\nS: a0001 OK\n"
                          "C: a0001 SELECT INBOX\nS: * FLAGS ()\nS: a0001 OK done\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    // A mailbox with no EXISTS line counts as 0 messages. That differs from -1, which
    // fetchDisconnect() expects once the connection is lost.
    QCOMPARE(imap.MessageCount(), 0);
}

void tst_TIMAP2005::loginQuotesSpaceAndQuote()
{
    ScriptedServer server("S: * OK ready\nC: a0001 LOGIN \"j d\" \"se cr\\\"et\"\nS: a0001 OK\n"
                          "C: a0001 SELECT INBOX\nS: * 12 EXISTS\nS: a0001 OK\nW: 2000\n");
    QVERIFY(server.start());
    TIMAP2005 imap;
    setUp(imap, server);
    // Replaces the values setUp() put in, so the order of these calls matters. The quote in the
    // password must arrive as \" inside the quoted string.
    imap.setUserName("j d");
    imap.setPassword("se cr\"et");
    QVERIFY(imap.Connect());
    QVERIFY(imap.LogIn());
    QCOMPARE(imap.MessageCount(), 12);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::loginSendsLiteralFor8Bit()
{
    const QByteArray password("\xef\xe0\xf0\xee\xeb\xfc");
    // LOGIN stops after "{6}" until the server sends its "+" line; then the six password bytes go
    // out, followed by the line end that closes the command.
    ScriptedServer server("S: * OK ready\nC: a0001 LOGIN \"joe\" {6}\nS: + ready for literal\n"
                          "C: " + password + "\nS: a0001 OK\n"
                          "C: a0001 SELECT INBOX\nS: * 1 EXISTS\nS: a0001 OK\nW: 2000\n");
    QVERIFY(server.start());
    TIMAP2005 imap;
    setUp(imap, server);
    imap.setPassword(password);
    QVERIFY(imap.Connect());
    QVERIFY2(imap.LogIn(), qPrintable(imap.LastError()));
    QCOMPARE(imap.MessageCount(), 1);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
    // Compares the raw stream, which shows that the password went out byte for byte, with no
    // quotes and no second line end.
    QCOMPARE(server.receivedBytes(),
             "a0001 LOGIN \"joe\" {6}\r\n" + password + "\r\na0001 SELECT INBOX\r\n");
}

void tst_TIMAP2005::loginRefused()
{
    // The untagged BYE does not settle the login. The client reads on to the tagged NO, whose text
    // has to end up in LastError().
    ScriptedServer server("S: * OK ready\nC: a0001 LOGIN \"joe\" \"secret\"\n"
                          "S: * BYE not quite\nS: a0001 NO [AUTHENTICATIONFAILED] Authentication failed.\nW: 2000\n");
    QVERIFY(server.start());
    TIMAP2005 imap;
    setUp(imap, server);
    // Connect() needs only the greeting, so it succeeds here and the refusal belongs to LogIn()
    // alone.
    QVERIFY(imap.Connect());
    QVERIFY(!imap.LogIn());
    QVERIFY(!imap.IsLoggedIn());
    QVERIFY(imap.LastError().contains(QStringLiteral("AUTHENTICATIONFAILED")));
}

void tst_TIMAP2005::fetchLiteralWithTaggedLookalikes()
{
    // The answer comes in pieces that each end at a line end, with pauses:
    // a reply judged complete at a line end, or by "a0001 OK" anywhere in
    // the data, would stop inside the message.
    const QByteArray size = QByteArray::number(kTrickyMessage.size());
    // From here on each R: step sends one piece of the reply, and all but the last piece before
    // the tagged line lie within the announced 103 bytes.
    QByteArray script = kLogin + "C: a0001 FETCH 1 BODY[]\n";
    script += "R: * 1 FETCH (BODY[] {" + size + "}\\r\\nSubject: tricky\\r\\n\\r\\n\nP: 150\n";
    script += "R: a0001 OK FETCH completed\\r\\n\nP: 150\n";
    script += "R: )\\r\\n\nP: 150\n";
    script += "R: a0001 OK Fetch completed.\\r\\n\nP: 150\n";
    script += "R: * 1 FETCH (BODY[] {3}\\r\\nend\\r\\n\nP: 150\n";
    // This ")" is the real end of the FETCH, unlike the one sent earlier inside the message; the
    // tagged line after it ends the reply.
    script += "R: )\\r\\n\nP: 150\nS: a0001 OK Fetch completed (0.001 + 0.000 secs).\nW: 2000\n";
    ScriptedServer server(script);
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QVERIFY2(imap.FetchMessage(1), qPrintable(imap.LastError()));
    QCOMPARE(imap.FetchedText(), kTrickyMessage);
    // ReplyText() holds the raw reply with its tagged line, while FetchedText() holds just the
    // literal.
    QVERIFY(imap.ReplyText().endsWith("a0001 OK Fetch completed (0.001 + 0.000 secs).\r\n"));
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::fetchHeaderAndMailMessage()
{
    const QByteArray header = "Subject: Hi\r\nFrom: Ann <ann@example.org>\r\n\r\n";
    // R: resolves escapes, so a backslash is doubled once for C++ and once more for the script:
    // four in the source make the one before Seen on the wire.
    ScriptedServer server(kLogin + "C: a0001 FETCH 2 BODY[HEADER]\n"
                          "R: * 2 FETCH (FLAGS (\\\\Seen) BODY[HEADER] {" + QByteArray::number(header.size())
                          + "}\\r\\nSubject: Hi\\r\\nFrom: Ann <ann@example.org>\\r\\n\\r\\n)\\r\\n\n"
                            "S: a0001 OK Fetch completed.\nW: 2000\n");
    TIMAP2005 imap;
    TMailMessage2000 message;
    // The fetched header is also parsed into this message. The client works on the test's own
    // object, which is why the test can read the subject and the bare address from it afterwards.
    imap.setMailMessage(&message);
    QVERIFY(loggedIn(imap, server));
    QVERIFY2(imap.FetchTop(2), qPrintable(imap.LastError()));
    QCOMPARE(imap.FetchedText(), header);
    QCOMPARE(message.SubjectText(), QByteArray("Hi"));
    QCOMPARE(message.SenderAddress(), QByteArray("ann@example.org"));
}

void tst_TIMAP2005::fetchRefusedOrMissing()
{
    // Three kinds of empty answer that must not be confused: BAD is a failure with the server's
    // text, OK without data is a failure too, and NIL is a successful fetch of an empty message.
    // Number 9 also shows that the client sends numbers above its count of 3.
    ScriptedServer server(kLogin + "C: a0001 FETCH 9 BODY[]\nS: a0001 BAD Error in IMAP command FETCH: Invalid messageset\n"
                          "C: a0001 FETCH 2 BODY[]\nS: a0001 OK Fetch completed.\n"
                          "C: a0001 FETCH 3 BODY[]\nS: * 3 FETCH (BODY[] NIL)\nS: a0001 OK Fetch completed.\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QVERIFY(!imap.FetchMessage(9));
    QVERIFY(imap.LastError().contains(QStringLiteral("Invalid messageset")));
    QVERIFY(!imap.FetchMessage(2)); // OK, but no message data
    QVERIFY(imap.FetchMessage(3));
    QVERIFY(imap.FetchedText().isEmpty());
}

void tst_TIMAP2005::fetchSilencePastTimeOut()
{
    // 100 bytes are announced but only 3 arrive before the silence, so the reply can end by
    // timeout alone.
    ScriptedServer server(kLogin + "C: a0001 FETCH 1 BODY[]\nR: * 1 FETCH (BODY[] {100}\\r\\nabc\nP: 3000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    // Lowered only after the login, which keeps the longer limit from setUp().
    imap.setTimeOutMs(400);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!imap.FetchMessage(1));
    QVERIFY(clock.elapsed() < 1500);
    // The outcome tells a timeout from a lost connection. The three bytes that did arrive must not
    // show up as fetched text.
    QCOMPARE(imap.talk().Outcome(), quint8(OutcomeTimeOut));
    QVERIFY(imap.FetchedText().isEmpty());
}

void tst_TIMAP2005::fetchDisconnect()
{
    // Again the literal is cut short, but X closes the connection. The client must notice this and
    // not wait for its timeout.
    ScriptedServer server(kLogin + "C: a0001 FETCH 1 BODY[]\nR: * 1 FETCH (BODY[] {100}\\r\\nabc\\r\\n\nX\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QVERIFY(!imap.FetchMessage(1));
    QVERIFY(!imap.IsConnected());
    QVERIFY(!imap.IsLoggedIn());
    // Losing the connection also ends the login and forgets the mailbox; -1 stands for a count
    // that is not known.
    QCOMPARE(imap.MessageCount(), -1);
}

void tst_TIMAP2005::garbage()
{
    // A greeting without OK, then an answer announcing an absurd literal:
    // both fail at once instead of waiting or buffering without end.
    ScriptedServer bad("R: \\x00\\xff junk\\r\\n\nW: 1000\n");
    QVERIFY(bad.start());
    TIMAP2005 refused;
    setUp(refused, bad);
    QVERIFY(!refused.Connect());
    QVERIFY(refused.LastError().contains(QStringLiteral("greeting")));

    ScriptedServer server(kLogin + "C: a0001 FETCH 1 BODY[]\nS: * 1 FETCH (BODY[] {99999999999}\nP: 3000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!imap.FetchMessage(1));
    // Well below the scripted 3000 ms pause, so the announced size alone caused the failure.
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY(imap.LastError().contains(QStringLiteral("malformed")));
}

void tst_TIMAP2005::messageUid()
{
    // UID queries carry the tag a0002, unlike the a0001 of LOGIN, SELECT and STORE. The scripts
    // compare the tags, so they are part of what is tested.
    ScriptedServer server(kLogin + "C: a0002 FETCH 1 UID\nS: * 1 FETCH (UID 4711)\nS: a0002 OK Fetch completed.\n"
                          "C: a0002 FETCH 2 UID\nS: * 2 FETCH (FLAGS (\\Seen) UID 99)\nS: a0002 OK Fetch completed.\n"
                          "C: a0002 FETCH 3 UID\nS: a0002 NO no such message\n"
                          "C: a0002 FETCH 3 UID\nS: * 3 FETCH (FLAGS ())\nS: a0002 OK\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QCOMPARE(imap.MessageUid(1), QByteArray("4711"));
    // MarkerText() asks the server with the same command and gives the same kind of answer. The
    // UID is found although FLAGS comes before it.
    QCOMPARE(imap.MarkerText(2), QByteArray("99"));
    // A refused query gives "0", which a caller can tell from a real UID because UIDs start at 1.
    QCOMPARE(imap.MessageUid(3), QByteArray("0"));
    // No UID in an accepted answer: the raw answer, which no number reads.
    bool ok = true;
    imap.MessageUid(3).toInt(&ok);
    QVERIFY(!ok);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::deleteAndExpunge()
{
    // Deletion by message number ends with CLOSE, without asking for capabilities. CLOSE leaves
    // the mailbox, so INBOX is selected again, and that brings the new count of 2.
    ScriptedServer server(kLogin + "C: a0001 STORE 5 +FLAGS (\\DELETED)\nS: * 5 FETCH (FLAGS (\\Deleted))\nS: a0001 OK Store completed.\n"
                          "C: a0001 CLOSE\nS: a0001 OK Close completed.\n"
                          "C: a0001 SELECT INBOX\nS: * 2 EXISTS\nS: a0001 OK Select completed.\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QVERIFY(imap.DeleteMessage(5));
    QVERIFY(imap.Expunge());
    QCOMPARE(imap.MessageCount(), 2);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::deleteByUidExpungesOnlyOurs_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("expunged");
    // The server says OK to all three stores, but UID 9 gets no FETCH line. That absence is the
    // only sign that the message is gone.
    const QByteArray stores = "C: a0001 UID STORE 7 +FLAGS (\\DELETED)\nS: * 2 FETCH (UID 7 FLAGS (\\Deleted))\nS: a0001 OK Store completed.\n"
                              "C: a0001 UID STORE 8 +FLAGS (\\DELETED)\nS: * 3 FETCH (UID 8 FLAGS (\\Deleted))\nS: a0001 OK Store completed.\n"
                              "C: a0001 UID STORE 9 +FLAGS (\\DELETED)\nS: a0001 OK Store completed.\n";
    const QByteArray select = "C: a0001 SELECT INBOX\nS: * 1 EXISTS\nS: a0001 OK Select completed.\nW: 2000\n";
    // UIDs 7 and 8 join into the range 7:8, and 9 stays out because its store did not take hold.
    QTest::newRow("UIDPLUS: UID EXPUNGE of our two")
        << QByteArray(stores + "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS IDLE\nS: a0002 OK\n"
                      + "C: a0001 UID EXPUNGE 7:8\nS: * 3 EXPUNGE\nS: * 2 EXPUNGE\nS: a0001 OK Expunge completed.\n" + select)
        << true;
    // UIDPLUSX must not pass for UIDPLUS, so the capability is compared as a whole word. Without
    // it the client goes back to CLOSE.
    QTest::newRow("no UIDPLUS: CLOSE")
        << QByteArray(stores + "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUSX\nS: a0002 OK\n"
                      + "C: a0001 CLOSE\nS: a0001 OK Close completed.\n" + select)
        << true;
    // After the refusal the script has no CLOSE and no SELECT: the client must report the failure
    // and not try the broader command instead.
    QTest::newRow("UID EXPUNGE refused")
        << QByteArray(stores + "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                      + "C: a0001 UID EXPUNGE 7:8\nS: a0001 NO read-only\nW: 2000\n")
        << false;
}

// Only the messages this session flagged go, by UID, where the server can;
// a UID the server no longer has is refused, not counted as deleted.
void tst_TIMAP2005::deleteByUidExpungesOnlyOurs()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, expunged);
    ScriptedServer server(kLogin + script);
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    // The first argument is the message number and the second the UID. Only the UID appears in the
    // command, so numbers that have shifted cannot hit the wrong message.
    QVERIFY(imap.DeleteIdentified(2, "7"));
    QVERIFY(imap.DeleteIdentified(3, "8"));
    QVERIFY(!imap.DeleteIdentified(1, "9"));
    QCOMPARE(imap.Expunge(), expunged);
    if (expunged)
        QCOMPARE(imap.MessageCount(), 1);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::uidValidityFromSelect_data()
{
    QTest::addColumn<QByteArray>("selectLine");
    QTest::addColumn<QByteArray>("uidValidity");
    // The value is larger than a signed 32-bit number can hold, and it is kept as text.
    QTest::newRow("response code") << QByteArray("S: * OK [UIDVALIDITY 3857529045] UIDs valid") << QByteArray("3857529045");
    QTest::newRow("lower case") << QByteArray("S: * ok [uidvalidity 17] UIDs valid") << QByteArray("17");
    QTest::newRow("none") << QByteArray("S: * OK [UIDNEXT 4] Predicted next UID") << QByteArray();
    // "12x" is dropped as a whole; keeping the leading 12 would give a value the server never
    // sent.
    QTest::newRow("not a number") << QByteArray("S: * OK [UIDVALIDITY 12x] odd") << QByteArray();
    // The script ends each first SELECT with UIDVALIDITY 99 in the tagged line. No row expects 99,
    // so only untagged lines count.
    QTest::newRow("in the tagged line only") << QByteArray("S: * 0 RECENT") << QByteArray();
}

// The UIDVALIDITY of INBOX at each SELECT, so that a deletion can tell
// whether the UIDs of an earlier check still name the same messages.
void tst_TIMAP2005::uidValidityFromSelect()
{
    QFETCH(QByteArray, selectLine);
    QFETCH(QByteArray, uidValidity);
    ScriptedServer server("S: * OK ready\nC: a0001 LOGIN \"joe\" \"secret\"\nS: a0001 OK\n"
                          "C: a0001 SELECT INBOX\nS: * 2 EXISTS\n" + selectLine + "\n"
                          "S: a0001 OK [UIDVALIDITY 99] Select completed.\n"
                          "C: a0001 UID STORE 5 +FLAGS (\\DELETED)\nS: * 1 FETCH (UID 5 FLAGS (\\Deleted))\nS: a0001 OK\n"
                          "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                          "C: a0001 UID EXPUNGE 5\nS: * 1 EXPUNGE\nS: a0001 OK\n"
                          "C: a0001 SELECT INBOX\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 4242] renumbered\nS: a0001 OK\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QCOMPARE(imap.MessageCount(), 2);
    QCOMPARE(imap.UidValidity(), uidValidity);
    QVERIFY(imap.DeleteIdentified(1, "5"));
    QVERIFY(imap.Expunge());
    // Expunge() selects INBOX again, and the value from that reply replaces the old one, or the
    // empty one.
    QCOMPARE(imap.UidValidity(), QByteArray("4242"));
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

// UIDs that an earlier session flagged but did not expunge are flagged again
// in sets and expunged with this session's own.
void tst_TIMAP2005::deleteUidsOfAnEarlierSession()
{
    ScriptedServer server(kLogin
                          + "C: a0001 UID STORE 4:5,9 +FLAGS (\\DELETED)\nS: * 1 FETCH (UID 4 FLAGS (\\Deleted))\nS: a0001 OK\n"
                            "C: a0001 UID STORE 7 +FLAGS (\\DELETED)\nS: * 2 FETCH (UID 7 FLAGS (\\Deleted))\nS: a0001 OK\n"
                            "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                            "C: a0001 UID EXPUNGE 4:5,7,9\nS: * 2 EXPUNGE\nS: * 1 EXPUNGE\nS: a0001 OK\n"
                            "C: a0001 SELECT INBOX\nS: * 1 EXISTS\nS: a0001 OK\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    // The UIDs are given out of order and go out as 4:5,9. The answer confirms only UID 4 and the
    // call still succeeds, so a set may hold UIDs that are already gone.
    QVERIFY(imap.DeleteUids({9, 5, 4}));
    QVERIFY(imap.DeleteIdentified(2, "7"));
    // The expunge covers both calls: 4, 5 and 9 from the set and 7 from the single deletion make
    // 4:5,7,9, in number order.
    QVERIFY(imap.Expunge());
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

// Flags an earlier session set are taken back for messages that stay; an
// expunge of this session leaves them alone.
void tst_TIMAP2005::undeleteUidsIsNotExpunged()
{
    ScriptedServer server(kLogin
                          + "C: a0001 UID STORE 3:4 -FLAGS (\\DELETED)\nS: * 1 FETCH (UID 3 FLAGS ())\nS: a0001 OK\n"
                            "C: a0001 UID STORE 8 +FLAGS (\\DELETED)\nS: * 2 FETCH (UID 8 FLAGS (\\Deleted))\nS: a0001 OK\n"
                            "C: a0002 CAPABILITY\nS: * CAPABILITY IMAP4rev1 UIDPLUS\nS: a0002 OK\n"
                            "C: a0001 UID EXPUNGE 8\nS: * 2 EXPUNGE\nS: a0001 OK\n"
                            "C: a0001 SELECT INBOX\nS: * 1 EXISTS\nS: a0001 OK\n"
                            "C: a0001 UID STORE 5 -FLAGS (\\DELETED)\nS: a0001 NO gone\nW: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    QVERIFY(imap.UndeleteUids({4, 3}));
    QVERIFY(imap.DeleteIdentified(2, "8"));
    // Only 8 is expunged. UIDs 3 and 4 went through a STORE as well, but taking a flag back must
    // not put them on the list.
    QVERIFY(imap.Expunge());
    // The mailbox is selected again after the expunge, so a further STORE can follow; its refusal
    // has to name the flag change that failed.
    QVERIFY(!imap.UndeleteUids({5}));
    QVERIFY(imap.LastError().contains(QStringLiteral("-\\Deleted")));
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::uidSequenceSets()
{
    QCOMPARE(UidSequenceSets({}), QList<QByteArray>());
    // Sorted and with the second 4 dropped, the list is 3, 4, 5, 9, 11, 12. Neighbours join into
    // ranges, which gives 3:5, 9 and 11:12 in one set.
    QCOMPARE(UidSequenceSets({9, 3, 4, 5, 12, 4, 11}), QList<QByteArray>{"3:5,9,11:12"});

    // 300 scattered seven-digit UIDs need about 2400 bytes: three sets, none
    // of them long, every UID once.
    QList<quint64> scattered;
    // A step of 2 keeps any two UIDs from being neighbours, so no ranges form and each UID takes 7
    // digits plus a comma.
    for (quint64 uid = 1000000; scattered.size() < 300; uid += 2)
        scattered.append(uid);
    const QList<QByteArray> sets = UidSequenceSets(scattered);
    // 125 UIDs with their commas take 999 bytes and one more would pass 1000, so 300 UIDs fill two
    // sets and leave 50 for a third.
    QCOMPARE(sets.size(), 3);
    QList<quint64> back;
    for (const QByteArray &set : sets) {
        QVERIFY(set.size() <= 1000);
        for (const QByteArray &uid : set.split(','))
            back.append(uid.toULongLong());
    }
    // Comparing the joined lists shows that no UID was lost, repeated or moved at the border
    // between two sets.
    QCOMPARE(back, scattered);
}

void tst_TIMAP2005::passCommand()
{
    ScriptedServer server("S: * OK ready\n"
                          "C: x1 NOOP\nS: * 4 EXISTS\nR: x1 OK NOOP\nP: 150\nR:  completed\\r\\n\n"
                          "C: x2 SEARCH UNSEEN\nS: x2 NO not now\n"
                          "C: x3 APPEND INBOX {10}\nS: + Ready for literal data\n"
                          "C: x4 NOOP\nS: x4 OK\n"
                          "W: 2000\n");
    QVERIFY(server.start());
    TIMAP2005 imap;
    setUp(imap, server);
    QVERIFY(imap.Connect());
    // The tagged line is cut after "x1 OK NOOP". The reply is complete only when its line end has
    // come, although the OK could be read before the pause.
    QCOMPARE(imap.PassCommand("x1 NOOP\r\n", 0), QByteArray("* 4 EXISTS\r\nx1 OK NOOP completed\r\n"));
    // A tagged NO gives an empty result, so a caller cannot tell it from a failure of the
    // connection by the return value alone.
    QCOMPARE(imap.PassCommand("x2 SEARCH UNSEEN\r\n", 0), QByteArray());
    // A "+" line ends the wait as well. The server now expects the literal, so waiting for the
    // tagged line first would block both sides.
    QCOMPARE(imap.PassCommand("x3 APPEND INBOX {10}\r\n", 0), QByteArray("+ Ready for literal data\r\n"));
    imap.setClientTag("x4");
    QCOMPARE(imap.PassCommand("x4 NOOP\r\n", 0), QByteArray("x4 OK\r\n"));
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

void tst_TIMAP2005::logoutNoWait()
{
    ScriptedServer server(kLogin + "W: 2000\n");
    TIMAP2005 imap;
    QVERIFY(loggedIn(imap, server));
    // The script has no answer to LOGOUT, so this call must return without one. Its bytes still
    // have to reach the server although Drop() follows at once, which the check on the received
    // bytes shows.
    imap.SendLogOutNoWait();
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QVERIFY(server.receivedBytes().endsWith("a0001 SELECT INBOX\r\na0001 LOGOUT\r\n"));
}

void tst_TIMAP2005::preconditions()
{
    // No host is set and nothing is connected. Each call must give its failure value, such as
    // false, "0" or an empty reply, and not touch a connection that does not exist.
    TIMAP2005 imap;
    QVERIFY(!imap.Connect());
    QVERIFY(!imap.LogIn());
    QVERIFY(!imap.FetchMessage(1));
    QVERIFY(!imap.FetchTop(1));
    QVERIFY(!imap.DeleteMessage(1));
    QCOMPARE(imap.MessageUid(1), QByteArray("0"));
    QVERIFY(!imap.Expunge());
    QCOMPARE(imap.PassCommand("x NOOP\r\n", 0), QByteArray());
}

void tst_TIMAP2005::startTls()
{
    const auto &cert = qv::test::TestCertificate::instance();
    QVERIFY2(cert.ok(), qPrintable(cert.error()));
    // An IMAP server sends no second greeting after STARTTLS, so the greeting is cut off kLogin
    // here and LOGIN comes directly after the handshake.
    ScriptedServer server("S: * OK ready\nC: a0001 STARTTLS\nS: a0001 OK Begin TLS negotiation now.\nT\n"
                          + kLogin.mid(QByteArray("S: * OK IMAP4rev1 ready\n").size()) + "W: 2000\n");
    QVERIFY(server.start());
    TIMAP2005 imap;
    setUp(imap, server);
    // setUp() stored the numeric address. The certificate is checked against the host name, so it
    // is replaced before Connect().
    imap.setHost(QStringLiteral("localhost"));
    imap.setSecurity(TransportSecurity::StartTls);
    TlsOptions tls;
    tls.caFile = cert.caPath();
    imap.setTls(tls);
    QVERIFY2(imap.Connect(), qPrintable(imap.LastError()));
    // Checked before LogIn(), since the password must go out only once the connection is
    // encrypted.
    QVERIFY(imap.talk().IsEncrypted());
    QVERIFY(imap.LogIn());
    QCOMPARE(imap.MessageCount(), 3);
    imap.Drop();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
}

QTEST_GUILESS_MAIN(tst_TIMAP2005)
#include "tst_TIMAP2005.moc"
