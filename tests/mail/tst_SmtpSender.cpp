/*
 * Checks SendMail() by what reaches the server and by the result it returns. Tests of ordinary
 * mail use SmtpSink, which behaves like a mail server and records commands and mails; tests of odd
 * replies, pauses or broken dialogues use ScriptedServer, which fixes each byte and its timing.
 * Either server must be started first, because its port goes into the call. SendMail() blocks
 * until the dialogue is over, so the records can be read right after it returns. Many tests also
 * look at the commands, to show how far a failed send got.
 */
#include "mail/DotStuffing.h"
#include "mail/MailConnection.h"
#include "mail/SmtpSender.h"
#include "mail/TrustedCertificates.h"
#include "support/ScriptedServer.h"
#include "support/SmtpSink.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using qv::mail::SendMail;
using qv::mail::SmtpOptions;
using qv::mail::SmtpResult;
using qv::mail::TransportSecurity;
using qv::test::ScriptedServer;
using qv::test::SmtpSink;
using qv::test::TestCertificate;

namespace {

// The TLS tests must connect by this name, since the host name is compared with the certificate.
const QString kLocalhost = QStringLiteral("localhost");
const QByteArray kSender = "robot@example.org";
// Ends in CR LF and has no line that starts with a dot, so it goes over the wire unchanged.
const QByteArray kText = "Subject: auto reply\r\n\r\nThank you.\r\n";

// Names the test CA whatever the security level is, so that one data-driven test can pass None,
// StartTls or Tls through it.
SmtpOptions tlsOptions(TransportSecurity security)
{
    SmtpOptions options;
    options.security = security;
    options.tls.caFile = TestCertificate::instance().caPath();
    return options;
}

// Counts commands by their start, with case respected. "HELO" therefore does not count "EHLO", and
// "MAIL" finds the command whatever address follows.
int countCommand(const QList<QByteArray> &commands, const QByteArray &prefix)
{
    int n = 0;
    for (const QByteArray &c : commands)
        n += c.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so m_data gives every row
// a data directory of its own and nothing stored in one leaks into the next.
class TestSmtpSender : public QObject
{
    Q_OBJECT

    std::unique_ptr<qv::test::TempDataDir> m_data;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase() stops the whole run, so a certificate problem shows up once
        // here and not as a string of handshake errors.
        QVERIFY2(TestCertificate::instance().ok(), qPrintable(TestCertificate::instance().error()));
    }

    void init() { m_data = std::make_unique<qv::test::TempDataDir>(); }
    void cleanup() { m_data.reset(); }

    void sendsExactData_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain") << kText << kText;
        // A text without a final line end gets CR LF added, since the closing dot has to stand on
        // a line of its own.
        QTest::newRow("no final line end") << QByteArray("Subject: x\r\n\r\nbody") << QByteArray("Subject: x\r\n\r\nbody\r\n");
        // A line with a lone dot would end the message early, so the sender doubles the dot.
        QTest::newRow("lone dot line inside") << QByteArray("a\r\n.\r\nb\r\n") << QByteArray("a\r\n..\r\nb\r\n");
        // Only a dot at the start of a line is doubled: "..two" becomes "...two", while "mid.dle"
        // stays as it is.
        QTest::newRow("dots at line starts") << QByteArray(".first\r\nmid.dle\r\n..two\r\n")
                                             << QByteArray("..first\r\nmid.dle\r\n...two\r\n");
        // Both rules apply in turn: the last line "." becomes "..", and then the line end is
        // added.
        QTest::newRow("ends with dot line") << QByteArray("x\r\n.") << QByteArray("x\r\n..\r\n");
        // Empty text stays empty; no blank line is made up for it.
        QTest::newRow("empty text") << QByteArray() << QByteArray();
        // Twelve bytes: six letters, CR LF, 00 FF, CR LF. The length is given because the text
        // holds a zero byte, and the row shows that 8-bit data passes untouched.
        QTest::newRow("windows-1251 bytes") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\x00\xff\r\n", 12)
                                            << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\x00\xff\r\n", 12);
        // The LF inside stays bare, but the final one becomes CR LF. Adding CR LF behind it would
        // leave an extra empty line in the mail.
        QTest::newRow("bare LF at the end") << QByteArray("a\nb\n") << QByteArray("a\nb\r\n");
    }

    void sendsExactData()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, wire);
        SmtpSink sink;
        QVERIFY(sink.start());
        // The port stands between the text and the recipients, and the options at the end may be
        // left out.
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, text, sink.port(),
                                           {"one@example.org", "two@example.org"});
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(result.reason, QString());
        QCOMPARE(sink.mails().size(), 1);
        const SmtpSink::Mail mail = sink.mails().constFirst();
        QCOMPARE(mail.from, kSender);
        // Both recipients belong to one mail with one copy of the data, in the order they were
        // given.
        QCOMPARE(mail.recipients, (QList<QByteArray>{"one@example.org", "two@example.org"}));
        QCOMPARE(mail.wireData, wire);
        // The plain dialogue keeps its old greeting and does not authenticate.
        const QList<QByteArray> commands = sink.commands();
        // value(0) yields an empty string when no command came in, so the comparison fails cleanly
        // where at(0) would assert.
        QCOMPARE(commands.value(0), QByteArray("HELO QUORVEX"));
        QCOMPARE(countCommand(commands, "EHLO"), 0);
        QCOMPARE(countCommand(commands, "AUTH"), 0);
        QCOMPARE(sink.problems(), QString());
    }

    void refusesLineBreaks_data()
    {
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QByteArray>("recipient");
        // Put into MAIL FROM unchecked, this sender would close the address and add an RCPT
        // command of its own.
        QTest::newRow("CR LF in sender") << QByteArray("a@x>\r\nRCPT TO:<evil@x") << QByteArray("b@x");
        QTest::newRow("LF in recipient") << kSender << QByteArray("b@x>\nDATA");
        QTest::newRow("CR in recipient") << kSender << QByteArray("b@x\r");
        // "b@x", a zero byte and "y" make 5 bytes; without the length the row would test the
        // harmless "b@x".
        QTest::newRow("NUL in recipient") << kSender << QByteArray("b@x\0y", 5);
    }

    void refusesLineBreaks()
    {
        QFETCH(QByteArray, sender);
        QFETCH(QByteArray, recipient);
        SmtpSink sink;
        QVERIFY(sink.start());
        // The first recipient is valid, so one bad address is enough to refuse the whole send.
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), sender, kText, sink.port(),
                                           {"ok@example.org", recipient});
        QVERIFY(!result.ok);
        // The NUL row goes through this check too, so its reason must also contain the words "line
        // break".
        QVERIFY2(result.reason.contains(QStringLiteral("line break")), qPrintable(result.reason));
        QVERIFY(sink.commands().isEmpty()); // refused before connecting
    }

    void readsMultiLineAndSplitReplies_data()
    {
        QTest::addColumn<QByteArray>("script");
        // A dash after the code means that more lines follow, and a space marks the last one. The
        // client must read up to that last line before its next command, or the leftover lines
        // would be taken as answers to later commands.
        QTest::newRow("multi-line replies") << QByteArray(R"(
            S: 220-mail.example.org ESMTP
            S: 220-second line
            S: 220 ready
            C: HELO QUORVEX
            S: 250-mail.example.org
            S: 250 hello
            C: MAIL FROM:<robot@example.org>
            S: 250 ok
            C: RCPT TO:<b@example.org>
            S: 250-accepted
            S: 250 really
            C: DATA
            S: 354 go ahead
            C: Subject: auto reply
            C:
            C: Thank you.
            C: .
            S: 250-2.0.0 queued
            S: 250 as 12345
            C: QUIT
            S: 221 bye
        )");
        // The greeting "220 ready" comes in four pieces, with even CR and LF apart, and the HELO
        // answer is cut right after the second "250", before the space that marks the last line.
        // Lines have to be put together before they are judged.
        QTest::newRow("replies split in chunks") << QByteArray(R"(
            R: 2
            P: 100
            R: 20 rea
            P: 100
            R: dy\r
            P: 100
            R: \n
            C: HELO QUORVEX
            R: 250-mail\r\n250
            P: 150
            R:  hello\r\n
            C: MAIL FROM:<robot@example.org>
            R: 25
            P: 50
            R: 0 ok\r\n
            C: RCPT TO:<b@example.org>
            R: 250 ok\r\n
            C: DATA
            R: 354 go\r\n
            C: Subject: auto reply
            C:
            C: Thank you.
            C: .
            R: 250 
            P: 200
            R: queued\r\n
            C: QUIT
            S: 221 bye
        )");
        // A bare LF is accepted as a line end in replies. This script also ends at QUIT with no
        // 221, and the send still has to succeed: the reply to the end of the data decides the
        // result.
        QTest::newRow("bare LF line ends") << QByteArray(R"(
            R: 220 ready\n
            C: HELO QUORVEX
            R: 250-a\n250 b\n
            C: MAIL FROM:<robot@example.org>
            R: 250 ok\n
            C: RCPT TO:<b@example.org>
            R: 250 ok\n
            C: DATA
            R: 354 go\n
            C: Subject: auto reply
            C:
            C: Thank you.
            C: .
            R: 250 ok\n
            C: QUIT
        )");
    }

    void readsMultiLineAndSplitReplies()
    {
        QFETCH(QByteArray, script);
        ScriptedServer server(script);
        QVERIFY2(server.start(), qPrintable(server.failure()));
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, kText, server.port(), {"b@example.org"});
        QVERIFY2(result.ok, qPrintable(result.reason));
        QVERIFY(server.waitForFinished(5000));
        // An empty failure also proves the client's side, since each C: line was compared with
        // what was sent.
        QCOMPARE(server.failure(), QString());
    }

    void judgesBadDialogues_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("reason");
        // Even after a refused greeting the client says QUIT, as the script demands; the malformed
        // greeting in the next row expects no further command.
        QTest::newRow("error greeting") << QByteArray("S: 554 go away\nC: QUIT\n") << QStringLiteral("refused greeting: 554 go away");
        QTest::newRow("garbage greeting") << QByteArray("S: hello there\n") << QStringLiteral("malformed reply: hello there");
        QTest::newRow("closed after HELO") << QByteArray("S: 220 hi\nC: HELO QUORVEX\nX\n") << QStringLiteral("closed the connection");
        QTest::newRow("refused sender") << QByteArray("S: 220 hi\nC: HELO QUORVEX\nS: 250 ok\nC~ MAIL FROM:.*\nS: 553 not you\nC: QUIT\n")
                                        << QStringLiteral("refused MAIL FROM: 553 not you");
        // The four steps after "354 go" match the three lines of kText and the closing dot. The
        // refusal comes only after all data was sent, and must still fail the send.
        QTest::newRow("message refused") << QByteArray("S: 220 hi\nC: HELO QUORVEX\nS: 250 ok\nC~ MAIL .*\nS: 250 ok\n"
                                                       "C~ RCPT .*\nS: 250 ok\nC: DATA\nS: 354 go\nC~ .*\nC:\nC~ .*\nC: .\n"
                                                       "S: 552 too big\nC: QUIT\n")
                                         << QStringLiteral("refused the message: 552 too big");
        // The line is 9004 bytes long before its end. The reader has to give up at its limit and
        // not keep buffering.
        QTest::newRow("over-long line") << QByteArray("S: 220 " + QByteArray(9000, 'x') + "\n")
                                        << QStringLiteral("reply line over");
        // All lines of one reply must carry the same code, so 250 after "220-" is an error and not
        // a new reply.
        QTest::newRow("mixed codes") << QByteArray("S: 220-hi\nS: 250 hi\n") << QStringLiteral("mixed reply codes");
    }

    void judgesBadDialogues()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, reason);
        ScriptedServer server(script);
        QVERIFY(server.start());
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, kText, server.port(), {"b@example.org"});
        QVERIFY(!result.ok);
        // The reason has to quote the server's own words, or name the rule that was broken, so
        // contains() leaves room for text around it.
        QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.failure(), QString());
    }

    void slowServerSucceeds()
    {
        SmtpSink::Options options;
        options.replyDelayMs = 500;
        SmtpSink sink(options);
        QVERIFY(sink.start());
        QElapsedTimer timer;
        timer.start();
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, kText, sink.port(), {"b@example.org"});
        QVERIFY2(result.ok, qPrintable(result.reason));
        // Six replies at 500 ms each make at least 3000 ms. The answer to QUIT is left out of the
        // bound.
        QVERIFY(timer.elapsed() >= 6 * 500); // greeting, HELO, MAIL, RCPT, DATA, end of data
        QCOMPARE(sink.mails().size(), 1);
    }

    void timesOut_data()
    {
        QTest::addColumn<QByteArray>("script");
        // P: 3000 holds the connection open and silent for ten times the client's limit of 300 ms,
        // so the wait ends by timeout and not by a close.
        QTest::newRow("no greeting") << QByteArray("P: 3000\n");
        QTest::newRow("silent after HELO") << QByteArray("S: 220 hi\nC: HELO QUORVEX\nP: 3000\n");
        // The first line of the answer is whole, but the second has no line end. Half a reply must
        // count as no reply.
        QTest::newRow("reply cut in the middle") << QByteArray("S: 220 hi\nC: HELO QUORVEX\nR: 250-one\\r\\n250 tw\nP: 3000\n");
    }

    void timesOut()
    {
        QFETCH(QByteArray, script);
        ScriptedServer server(script);
        QVERIFY(server.start());
        SmtpOptions options;
        options.replyTimeoutMs = 300;
        QElapsedTimer timer;
        timer.start();
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, kText, server.port(), {"b@example.org"}, options);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("no reply from 127.0.0.1:%1 within 300 ms").arg(server.port())),
                 qPrintable(result.reason));
        // Must stay below the 3000 ms pause; otherwise the test could not tell a timeout from the
        // server ending the connection.
        QVERIFY(timer.elapsed() < 2000);
    }

    void authenticates_data()
    {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<QByteArray>("used");
        // The enum travels as an int, because a test column of its own type would need that type
        // registered with Qt.
        QTest::addColumn<int>("security");
        // LOGIN is listed first and PLAIN must still win, so the choice does not follow the
        // server's order. The trailing space in "AUTH PLAIN " requires the credentials on the same
        // line as the command.
        QTest::newRow("PLAIN preferred") << QByteArray("LOGIN PLAIN") << QByteArray("AUTH PLAIN ") << int(TransportSecurity::None);
        QTest::newRow("LOGIN only") << QByteArray("LOGIN") << QByteArray("AUTH LOGIN") << int(TransportSecurity::None);
        QTest::newRow("PLAIN over STARTTLS") << QByteArray("PLAIN") << QByteArray("AUTH PLAIN ") << int(TransportSecurity::StartTls);
        // CRAM-MD5 is passed over and the sender goes on to LOGIN.
        QTest::newRow("LOGIN over TLS") << QByteArray("CRAM-MD5 LOGIN") << QByteArray("AUTH LOGIN") << int(TransportSecurity::Tls);
    }

    void authenticates()
    {
        QFETCH(QByteArray, offered);
        QFETCH(QByteArray, used);
        QFETCH(int, security);
        SmtpSink::Options sinkOptions;
        sinkOptions.user = "robot";
        // The space and quotes show that the password reaches the server unchanged.
        sinkOptions.password = "pass word \"quoted\"";
        sinkOptions.mechanisms = offered;
        sinkOptions.offerStartTls = TransportSecurity(security) == TransportSecurity::StartTls;
        sinkOptions.implicitTls = TransportSecurity(security) == TransportSecurity::Tls;
        SmtpSink sink(sinkOptions);
        QVERIFY(sink.start());

        // Client and sink are set from the same row, so both agree on how TLS starts.
        SmtpOptions options = tlsOptions(TransportSecurity(security));
        options.userName = sinkOptions.user;
        options.password = sinkOptions.password;
        SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"}, options);
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(sink.mails().size(), 1);
        QCOMPARE(sink.mails().constFirst().authenticatedUser, QByteArray("robot"));
        QCOMPARE(sink.mails().constFirst().overTls, TransportSecurity(security) != TransportSecurity::None);
        QCOMPARE(sink.mails().constFirst().wireData, kText);
        const QList<QByteArray> commands = sink.commands();
        QCOMPARE(commands.value(0), QByteArray("EHLO QUORVEX"));
        // One login per connection, also with STARTTLS, where EHLO is sent twice.
        QCOMPARE(countCommand(commands, used), 1);
        QCOMPARE(countCommand(commands, "HELO"), 0);

        // A wrong password fails, and the reason does not give it away.
        options.password = "wrong secret";
        result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"}, options);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("535")), qPrintable(result.reason));
        QVERIFY(!result.reason.contains(QStringLiteral("wrong secret")));
        // The base64 text of the PLAIN login is as telling as the password itself, so it must not
        // appear either. The 19 bytes are two zero bytes, "robot" with 5 and "wrong secret" with
        // 12.
        QVERIFY(!result.reason.contains(QString::fromLatin1(QByteArray("\0robot\0wrong secret", 19).toBase64())));
        // Still the one mail from the first call, so the failed login delivered nothing.
        QCOMPARE(sink.mails().size(), 1);
    }

    void failsWithoutUsableMechanism()
    {
        SmtpSink::Options sinkOptions;
        sinkOptions.user = "robot";
        sinkOptions.password = "pw";
        sinkOptions.mechanisms = "CRAM-MD5";
        SmtpSink sink(sinkOptions);
        QVERIFY(sink.start());
        SmtpOptions options;
        options.userName = "robot";
        options.password = "pw";
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"}, options);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("neither AUTH PLAIN nor AUTH LOGIN")), qPrintable(result.reason));
        // The send stops before MAIL; going on without a login would ignore the user name that was
        // set.
        QCOMPARE(countCommand(sink.commands(), "MAIL"), 0);
    }

    void verifiesCertificates_data()
    {
        QTest::addColumn<int>("security");
        QTest::newRow("starttls") << int(TransportSecurity::StartTls);
        QTest::newRow("tls") << int(TransportSecurity::Tls);
    }

    void verifiesCertificates()
    {
        QFETCH(int, security);
        SmtpSink::Options sinkOptions;
        sinkOptions.offerStartTls = TransportSecurity(security) == TransportSecurity::StartTls;
        sinkOptions.implicitTls = TransportSecurity(security) == TransportSecurity::Tls;
        SmtpSink sink(sinkOptions);
        QVERIFY(sink.start());

        // With the CA file the handshake verifies; EHLO is asked again over TLS.
        SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"},
                                     tlsOptions(TransportSecurity(security)));
        QVERIFY2(result.ok, qPrintable(result.reason));
        QVERIFY(sink.mails().constFirst().overTls);
        if (TransportSecurity(security) == TransportSecurity::StartTls) {
            QCOMPARE(countCommand(sink.commands(), "STARTTLS"), 1);
            // What the server offered before TLS no longer counts after the handshake, so the
            // client has to ask a second time.
            QCOMPARE(countCommand(sink.commands(), "EHLO"), 2);
        }

        // The system store alone does not know the test certificate: the
        // send fails and nothing goes in clear text.
        SmtpOptions untrusted;
        untrusted.security = TransportSecurity(security);
        // The sink keeps the commands of all its connections. Remembering the count lets mid()
        // below look at the second send alone.
        const int commandsBefore = sink.commands().size();
        result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"}, untrusted);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("certificate not trusted")), qPrintable(result.reason));
        // The reason must name the fingerprint, because that is the value handed to trust()
        // further down.
        const QByteArray fingerprint = qv::mail::sha256Fingerprint(TestCertificate::instance().certificate());
        QVERIFY2(result.reason.contains(QString::fromLatin1(fingerprint)), qPrintable(result.reason));
        QCOMPARE(countCommand(sink.commands().mid(commandsBefore), "MAIL"), 0);
        QCOMPARE(sink.mails().size(), 1);

        // Once the user trusts that fingerprint for this host and port, it passes.
        QVERIFY(qv::mail::TrustedCertificates::trust(kLocalhost, sink.port(), fingerprint));
        // The same options that failed before now pass. The trust entry is the only difference,
        // and it fits because the sink has kept its port.
        result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"}, untrusted);
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(sink.mails().size(), 2);
    }

    void neverFallsBackToClearText()
    {
        SmtpSink sink; // offers no STARTTLS
        QVERIFY(sink.start());
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {"b@example.org"},
                                           tlsOptions(TransportSecurity::StartTls));
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("does not offer STARTTLS")), qPrintable(result.reason));
        // Being asked for STARTTLS and not getting it is an error; no envelope goes out in clear
        // text.
        QCOMPARE(countCommand(sink.commands(), "MAIL"), 0);
    }

    void refusesDataInjectedBeforeTls()
    {
        // Bytes queued behind the 220 would otherwise be read as if they had
        // come over TLS.
        ScriptedServer server("S: 220 hi\nC: EHLO QUORVEX\nS: 250-hi\nS: 250 STARTTLS\nC: STARTTLS\n"
                              "R: 220 go\\r\\n250 injected\\r\\n\nW: 2000\n");
        QVERIFY(server.start());
        // The single R: step delivers "220 go" and "250 injected" together, so the second line is
        // already waiting when the client is about to start TLS.
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, server.port(), {"b@example.org"},
                                           tlsOptions(TransportSecurity::StartTls));
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("data before the TLS handshake")), qPrintable(result.reason));
    }

    void refusedRecipientFails()
    {
        SmtpSink::Options sinkOptions;
        sinkOptions.refusedRecipients = {"bad@example.org"};
        SmtpSink sink(sinkOptions);
        QVERIFY(sink.start());
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {"good@example.org", "bad@example.org"});
        QVERIFY(!result.ok);
        // lastCode holds the number of the refusing reply, apart from the text in the reason.
        QCOMPARE(result.lastCode, 550);
        QVERIFY2(result.reason.contains(QStringLiteral("refused RCPT TO:<bad@example.org>: 550 no such user")),
                 qPrintable(result.reason));
        QVERIFY(sink.mails().isEmpty());
        // One refused recipient stops the whole mail, so the good address gets nothing either.
        QCOMPARE(countCommand(sink.commands(), "DATA"), 0);
    }

    void emptyRecipientListGoesToData()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        // The client does not check for an empty list itself. It goes from MAIL straight to DATA
        // and reports the server's 554.
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, sink.port(), {});
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("refused DATA: 554")), qPrintable(result.reason));
        const QList<QByteArray> commands = sink.commands();
        // Only the first three commands are compared, so anything sent after the refusal does not
        // matter here.
        QCOMPARE(commands.mid(0, 3), (QList<QByteArray>{"HELO QUORVEX", "MAIL FROM:<robot@example.org>", "DATA"}));
    }

    void connectionRefused()
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, which
        // leaves a port number that nothing listens on.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        const SmtpResult result = SendMail(QStringLiteral("127.0.0.1"), kSender, kText, port, {"b@example.org"});
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.startsWith(QStringLiteral("cannot connect to 127.0.0.1:%1").arg(port)), qPrintable(result.reason));
    }

    void missingCaFileFails()
    {
        SmtpOptions options;
        options.security = TransportSecurity::Tls;
        options.tls.caFile = m_data->file(QStringLiteral("missing.pem"));
        // Port 1 is only a filler. The reason has to name the file and not a failed connection, so
        // the CA file must be dealt with first.
        const SmtpResult result = SendMail(kLocalhost, kSender, kText, 1, {"b@example.org"}, options);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QStringLiteral("missing.pem")), qPrintable(result.reason));
    }
};

QTEST_GUILESS_MAIN(TestSmtpSender)
#include "tst_SmtpSender.moc"
