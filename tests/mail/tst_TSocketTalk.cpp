/*
 * Runs TSocketTalk over loopback against servers that follow a short script: C: expects a line
 * from the client, R: sends bytes with their escapes, S: sends a line and adds CR LF, P: pauses
 * for some milliseconds and X closes. A test opens the connection, installs its callbacks, starts
 * an exchange with SendExpect or PrepareGreeting and blocks in AwaitReply, then reads the result
 * from the same object. Once a wait is over, however it ended, Awaiting is false again. Several
 * tests also bound the elapsed time, because that tells which event ended the wait.
 */
#include "mail/TSocketTalk.h"
#include "mail/TrustedCertificates.h"

#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <thread>

using namespace qv::mail;
using qv::test::ScriptedServer;

class tst_TSocketTalk : public QObject
{
    Q_OBJECT

private:
    // Opens a clear-text conversation to the server.
    static bool open(TSocketTalk &talk, ScriptedServer &server)
    {
        // The server has to be listening first, because its port is what the client connects to.
        if (!server.start())
            return false;
        return talk.OpenConnection(QStringLiteral("127.0.0.1"), server.port(), false, TlsOptions{});
    }

private Q_SLOTS:
    void multiLineReplyInChunksLongerThanTimeOut();
    void silencePastTimeOut();
    void emptyReplyEndTakesFirstData();
    void peerClosesMidReply();
    void peerClosesAfterCompleteReply();
    void chunkedSendReportsProgress();
    void expectedSizeProgress();
    void stopWaitingFromAnotherThread();
    void abortMakesLaterWaitsFail();
    void overLongLineIsGivenUp();
    void staleBytesAreDropped();
    void connectRefused();
    void tlsVerifiedWithCaFile();
    void tlsRefusedWithoutCaThenTrusted();
};

// Passes only if the time-out measures silence and starts again with each piece that arrives; a
// limit on the whole reply would cut it off after about four lines.
void tst_TSocketTalk::multiLineReplyInChunksLongerThanTimeOut()
{
    // Ten pieces, 120 ms apart: 1.2 s in all against a 500 ms time-out.
    QByteArray script = "C: RETR 1\n";
    for (int i = 0; i < 10; ++i)
        script += "R: line " + QByteArray::number(i) + "\\r\\n\nP: 120\n";
    // The CR LF of the last line and the lone dot travel in different pieces, so the end mark has
    // to be looked for in the collected reply and not in the newest piece alone.
    script += "R: .\\r\\n\nW: 2000\n";
    ScriptedServer server(script);
    TSocketTalk talk;
    talk.setTimeOutMs(500);
    QVERIFY(open(talk, server));
    int chunks = 0;
    talk.OnChunk = [&](int kind, bool &, const QByteArray &) {
        // On a mismatch this macro returns from the lambda only. The test is marked as failed, but
        // AwaitReply carries on.
        QCOMPARE(kind, 6);
        ++chunks;
    };
    bool completed = false;
    // The handler gives the verdict: what it writes to ok is what ReplyOk answers after the wait.
    talk.OnReplyComplete = [&](int kind, bool &ok, const QByteArray &reply) {
        QCOMPARE(kind, 6);
        QVERIFY(reply.endsWith("\r\n.\r\n"));
        ok = true;
        completed = true;
    };
    talk.SendExpect("RETR 1\r\n", "\r\n.\r\n", 6);
    QVERIFY(talk.Awaiting());
    talk.AwaitReply();
    QVERIFY(completed);
    QVERIFY(talk.ReplyOk());
    QCOMPARE(talk.Outcome(), quint8(OutcomeNoError));
    QVERIFY(!talk.Awaiting());
    QCOMPARE(talk.ExchangeKind(), 0);
    QVERIFY(talk.ReplyEnd().isEmpty());
    // Eleven pieces are sent, ten lines and the dot. A lower bound is used because TCP keeps no
    // message borders and may join or split them.
    QVERIFY(chunks >= 10);
    QByteArray expected;
    for (int i = 0; i < 10; ++i)
        expected += "line " + QByteArray::number(i) + "\r\n";
    // The reply text keeps its end mark, so the final dot line is part of what the caller gets.
    QCOMPARE(talk.ReplyText(), expected + ".\r\n");
    talk.Close();
    QVERIFY(server.waitForFinished());
    // Read after the server has finished, so that it speaks for the whole script.
    QCOMPARE(server.failure(), QString());
}

void tst_TSocketTalk::silencePastTimeOut()
{
    // The listing never gets its closing dot. The long pause keeps the connection open, so only
    // the time-out can end this wait, not a disconnect.
    ScriptedServer server("C: LIST\nR: +OK\\r\\n1 10\\r\\n\nP: 3000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(400);
    QVERIFY(open(talk, server));
    // No kind or outcome used here is -1, so a value left at -1 would show that OnFailure was not
    // called.
    int failureKind = -1;
    int failureOutcome = -1;
    talk.OnFailure = [&](int kind, quint8 outcome) {
        failureKind = kind;
        failureOutcome = outcome;
    };
    QElapsedTimer clock;
    clock.start();
    talk.SendExpect("LIST\r\n", "\r\n.\r\n", 5);
    talk.AwaitReply();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(failureKind, 5);
    QCOMPARE(failureOutcome, int(OutcomeTimeOut));
    QCOMPARE(talk.Outcome(), quint8(OutcomeTimeOut));
    QVERIFY(!talk.ReplyOk());
    QVERIFY(!talk.Awaiting());
    QCOMPARE(talk.ExchangeKind(), 0);
    // A failed exchange still leaves the bytes that did arrive in ReplyText.
    QCOMPARE(talk.ReplyText(), QByteArray("+OK\r\n1 10\r\n"));
    // The lower bound allows some timer slack below 400 ms; the upper one lies well before the
    // server's pause of 3000 ms runs out.
    QVERIFY2(elapsed >= 350 && elapsed < 1500, QByteArray::number(elapsed));
}

void tst_TSocketTalk::emptyReplyEndTakesFirstData()
{
    // With no reply end set, any first data completes the reply. The wait returns with "+OK hel",
    // and the "lo" sent 200 ms later is not waited for.
    ScriptedServer server("R: +OK hel\nP: 200\nR: lo\\r\\n\nW: 1000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(2000);
    QVERIFY(open(talk, server));
    // A greeting comes without a command, so this starts the wait without sending anything.
    talk.PrepareGreeting(1);
    QVERIFY(talk.Awaiting());
    talk.AwaitReply();
    QVERIFY(!talk.Awaiting());
    QCOMPARE(talk.ReplyText(), QByteArray("+OK hel"));
}

void tst_TSocketTalk::peerClosesMidReply()
{
    // The server closes in the middle of a body line, before the end mark. That has to be reported
    // as a disconnect and must not pass for a short but complete reply.
    ScriptedServer server("C: RETR 2\nR: +OK\\r\\nSubject: x\\r\\n\\r\\nhalf a bo\nX\n");
    TSocketTalk talk;
    talk.setTimeOutMs(3000);
    QVERIFY(open(talk, server));
    bool closed = false;
    talk.OnPeerClosed = [&] { closed = true; };
    QElapsedTimer clock;
    clock.start();
    talk.SendExpect("RETR 2\r\n", "\r\n.\r\n", 6);
    talk.AwaitReply();
    QVERIFY(closed);
    // Being well under the 3000 ms time-out shows that the close itself woke the wait.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!talk.ReplyOk());
    QVERIFY(!talk.Awaiting());
    QCOMPARE(talk.Outcome(), quint8(OutcomeDisconnect));
    QCOMPARE(talk.ReplyText(), QByteArray("+OK\r\nSubject: x\r\n\r\nhalf a bo"));
    QVERIFY(!talk.IsOpen());
}

void tst_TSocketTalk::peerClosesAfterCompleteReply()
{
    // A QUIT answer followed at once by the close: the reply still counts.
    ScriptedServer server("C: QUIT\nS: +OK bye\nX\n");
    TSocketTalk talk;
    talk.setTimeOutMs(3000);
    QVERIFY(open(talk, server));
    // Data and close may be noticed together, so the reply has to be examined before the
    // disconnect is acted on; otherwise a good answer would end as a failure.
    talk.OnReplyComplete = [](int, bool &ok, const QByteArray &reply) { ok = reply.startsWith("+OK"); };
    talk.SendExpect("QUIT\r\n", "\r\n", 14);
    talk.AwaitReply();
    QVERIFY(talk.ReplyOk());
    QCOMPARE(talk.Outcome(), quint8(OutcomeNoError));
    QCOMPARE(talk.ReplyText(), QByteArray("+OK bye\r\n"));
}

void tst_TSocketTalk::chunkedSendReportsProgress()
{
    // 100 times 10 digits make 1000 bytes; the CR LF added when sending brings the total to 1002.
    QByteArray body;
    for (int i = 0; i < 100; ++i)
        body += "0123456789";
    ScriptedServer server("C: " + body + "\nS: +OK\nW: 1000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(3000);
    QVERIFY(open(talk, server));
    QList<QPair<qint64, qint64>> progress;
    talk.OnProgress = [&](qint64 total, qint64 current) { progress.append({total, current}); };
    // Has to be set before SendExpect, which uses it for one send and puts it back to 0.
    talk.setChunkSize(300);
    talk.SendExpect(body + "\r\n", "\r\n", 0);
    QCOMPARE(talk.ChunkSize(), 0);
    talk.AwaitReply();
    QCOMPARE(talk.ReplyText(), QByteArray("+OK\r\n"));
    // One report of 0 comes before the first chunk, then one after each chunk: 300, 600, 900 and,
    // after the last 102 bytes, 1002. The total is then reported once more, so a receiver must
    // accept the same value twice.
    const QList<QPair<qint64, qint64>> expected{{1002, 0}, {1002, 300}, {1002, 600}, {1002, 900},
                                                {1002, 1002}, {1002, 1002}};
    QCOMPARE(progress, expected);
    talk.Close();
    QVERIFY(server.waitForFinished());
    QCOMPARE(server.failure(), QString());
    QCOMPARE(server.receivedBytes(), body + "\r\n");
}

void tst_TSocketTalk::expectedSizeProgress()
{
    // The first piece is 7 bytes, "+OK", CR LF and "ab". The second is 7 more, "cd", CR LF, the
    // dot and CR LF, so the progress reads 7 and then 14.
    ScriptedServer server("C: RETR 1\nR: +OK\\r\\nab\nP: 100\nR: cd\\r\\n.\\r\\n\nW: 1000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(3000);
    QVERIFY(open(talk, server));
    QList<QPair<qint64, qint64>> progress;
    talk.OnProgress = [&](qint64 total, qint64 current) { progress.append({total, current}); };
    // The size only scales the progress: the reply is complete at its end mark after 14 bytes,
    // though 20 were announced. It holds for one exchange and is 0 afterwards. No chunk size is
    // set, so sending adds no reports to the list.
    talk.setExpectedSize(20);
    talk.SendExpect("RETR 1\r\n", "\r\n.\r\n", 6);
    talk.AwaitReply();
    QCOMPARE(talk.ExpectedSize(), 0);
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress[0], (QPair<qint64, qint64>(20, 7)));
    QCOMPARE(progress[1], (QPair<qint64, qint64>(20, 14)));
}

void tst_TSocketTalk::stopWaitingFromAnotherThread()
{
    ScriptedServer server("C: RETR 1\nR: +OK\\r\\n\nP: 5000\n");
    TSocketTalk talk;
    // Far above the 800 ms checked below, so a StopWaiting that did not wake the waiting thread
    // would show up as a time-out.
    talk.setTimeOutMs(10000);
    QVERIFY(open(talk, server));
    talk.SendExpect("RETR 1\r\n", "\r\n.\r\n", 6);
    QElapsedTimer clock;
    clock.start();
    std::thread other([&talk] {
        QThread::msleep(300);
        talk.StopWaiting();
    });
    talk.AwaitReply();
    const qint64 elapsed = clock.elapsed();
    // Joined before the checks, since a failing QVERIFY returns at once and destroying a
    // std::thread that is still joinable ends the program.
    other.join();
    QVERIFY2(elapsed >= 250 && elapsed < 800, QByteArray::number(elapsed));
    QVERIFY(!talk.Awaiting());
    QVERIFY(!talk.ReplyOk());
    // A wait stopped on request is not an error: the outcome stays clear, and only ReplyOk tells
    // that no reply was accepted.
    QCOMPARE(talk.Outcome(), quint8(OutcomeNoError));
    QCOMPARE(talk.ExchangeKind(), 0);
    QVERIFY(talk.IsOpen()); // only the wait ended
}

void tst_TSocketTalk::abortMakesLaterWaitsFail()
{
    ScriptedServer server("C: NOOP\nP: 3000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(10000);
    QVERIFY(open(talk, server));
    talk.SendExpect("NOOP\r\n", "\r\n", 0);
    std::thread other([&talk] {
        QThread::msleep(200);
        // Unlike StopWaiting, which ends one wait, Abort stays in force: the next exchange on this
        // object has to fail at once.
        talk.Abort();
    });
    QElapsedTimer clock;
    clock.start();
    talk.AwaitReply();
    other.join();
    QVERIFY(clock.elapsed() < 800);
    QVERIFY(talk.Aborted());
    clock.restart();
    talk.SendExpect("NOOP\r\n", "\r\n", 0);
    talk.AwaitReply();
    QVERIFY(!talk.ReplyOk());
    QVERIFY(!talk.Awaiting());
    // The time-out is 10 s, so a second wait that really waited could not come in under this
    // limit.
    QVERIFY(clock.elapsed() < 200);
}

void tst_TSocketTalk::overLongLineIsGivenUp()
{
    // Ten pieces of 8192 bytes give 81920 bytes without a line end. The talk has to give up at its
    // own limit instead of collecting data for as long as the peer sends it.
    QByteArray script = "C: USER x\n";
    const QByteArray garbage(8192, 'g');
    for (int i = 0; i < 10; ++i)
        script += "R: " + garbage + "\n";
    script += "P: 3000\n";
    ScriptedServer server(script);
    TSocketTalk talk;
    talk.setTimeOutMs(5000);
    QVERIFY(open(talk, server));
    quint8 outcome = OutcomeNoError;
    talk.OnFailure = [&](int, quint8 o) { outcome = o; };
    QElapsedTimer clock;
    clock.start();
    talk.SendExpect("USER x\r\n", "\r\n", 2);
    talk.AwaitReply();
    // Less than both the 3000 ms pause and the 5000 ms time-out, so neither of them can have ended
    // the wait.
    QVERIFY(clock.elapsed() < 2500);
    QCOMPARE(outcome, quint8(OutcomeReceive));
    QCOMPARE(talk.Outcome(), quint8(OutcomeReceive));
    QVERIFY(!talk.ReplyOk());
    QVERIFY(talk.FailureReason().contains(QStringLiteral("longer than")));
}

void tst_TSocketTalk::staleBytesAreDropped()
{
    // The first exchange is cut short by the caller after the status line;
    // the rest of that reply arrives late and must not open the next reply.
    ScriptedServer server("C: RETR 1\nR: -ERR no\\r\\n\nP: 200\nR: stale\\r\\n\nP: 200\nC: NOOP\nS: +OK fresh\nW: 1000\n");
    TSocketTalk talk;
    talk.setTimeOutMs(3000);
    QVERIFY(open(talk, server));
    // StopWaiting is called here from inside a callback, on the waiting thread itself. The check
    // for kind 6 keeps it from also cutting short the NOOP exchange, which has kind 0.
    talk.OnChunk = [&](int kind, bool &, const QByteArray &) {
        if (kind == 6)
            talk.StopWaiting();
    };
    talk.SendExpect("RETR 1\r\n", "\r\n.\r\n", 6);
    talk.AwaitReply();
    QCOMPARE(talk.ReplyText(), QByteArray("-ERR no\r\n"));
    // The late line is sent 200 ms after the first, so after this sleep it is already waiting on
    // the socket. SendExpect has to drop it before sending, or the NOOP would be answered with
    // "stale".
    QThread::msleep(300);
    talk.SendExpect("NOOP\r\n", "\r\n", 0);
    talk.AwaitReply();
    QCOMPARE(talk.ReplyText(), QByteArray("+OK fresh\r\n"));
}

void tst_TSocketTalk::connectRefused()
{
    // A port that was just free: listen, note it, close.
    quint16 port = 0;
    {
        // The script closes as soon as a client is there, so one short connection is made to let
        // the probe finish. The port is free again when the block ends.
        ScriptedServer probe("X\n");
        QVERIFY(probe.start());
        port = probe.port();
        TSocketTalk once;
        QVERIFY(once.OpenConnection(QStringLiteral("127.0.0.1"), port, false, {}));
        once.Close();
        QVERIFY(probe.waitForFinished());
    }
    TSocketTalk talk;
    talk.setTimeOutMs(2000);
    quint8 outcome = OutcomeNoError;
    talk.OnFailure = [&](int, quint8 o) { outcome = o; };
    // A failed connect is reported twice, by the return value and through OnFailure, although no
    // exchange was started.
    QVERIFY(!talk.OpenConnection(QStringLiteral("127.0.0.1"), port, false, {}));
    QCOMPARE(outcome, quint8(OutcomeConnect));
    QVERIFY(!talk.FailureReason().isEmpty());
    QVERIFY(!talk.IsOpen());
}

void tst_TSocketTalk::tlsVerifiedWithCaFile()
{
    const auto &cert = qv::test::TestCertificate::instance();
    QVERIFY2(cert.ok(), qPrintable(cert.error()));
    ScriptedServer::Options options;
    options.implicitTls = true;
    ScriptedServer server("S: +OK secure\nW: 2000\n", options);
    QVERIFY(server.start());
    TSocketTalk talk;
    talk.setTimeOutMs(5000);
    TlsOptions tls;
    // Naming the issuer's file lets the handshake verify the test certificate without any entry in
    // the trust list.
    tls.caFile = cert.caPath();
    QVERIFY2(talk.OpenConnection(QStringLiteral("localhost"), server.port(), true, tls),
             qPrintable(talk.FailureReason()));
    QVERIFY(talk.IsEncrypted());
    talk.PrepareGreeting(1);
    // Without an end mark the first bytes would complete the greeting, even if they were only part
    // of the line.
    talk.setReplyEnd("\r\n");
    talk.AwaitReply();
    QCOMPARE(talk.ReplyText(), QByteArray("+OK secure\r\n"));
    QCOMPARE(talk.PeerFingerprint(), sha256Fingerprint(cert.certificate()));
}

void tst_TSocketTalk::tlsRefusedWithoutCaThenTrusted()
{
    // Trusted fingerprints are kept in a file in the data directory, so a temporary one keeps this
    // test apart from other entries.
    qv::test::TempDataDir dataDir;
    const auto &cert = qv::test::TestCertificate::instance();
    QVERIFY2(cert.ok(), qPrintable(cert.error()));
    ScriptedServer::Options options;
    options.implicitTls = true;
    // The client refuses the first server during the handshake; the second
    // one, on another port, is accepted once its fingerprint is trusted.
    ScriptedServer refused("W: 2000\n", options);
    ScriptedServer trusted("S: +OK trusted\nW: 2000\n", options);
    QVERIFY(refused.start());
    QVERIFY(trusted.start());

    TSocketTalk talk;
    talk.setTimeOutMs(5000);
    // With no CA file and no trusted entry the handshake has to fail. The fingerprint must still
    // be available afterwards, as it is what a user would compare and then trust.
    QVERIFY(!talk.OpenConnection(QStringLiteral("localhost"), refused.port(), true, TlsOptions{}));
    QVERIFY(talk.CertificateRefused());
    QCOMPARE(talk.Outcome(), quint8(OutcomeConnect));
    const QByteArray fingerprint = sha256Fingerprint(cert.certificate());
    QCOMPARE(talk.PeerFingerprint(), fingerprint);
    QVERIFY(talk.FailureReason().contains(QString::fromLatin1(fingerprint)));
    QVERIFY(!talk.IsOpen());

    // Written in another case than in the connect below, because host names have to match
    // regardless of case. The entry counts for this port only.
    QVERIFY(TrustedCertificates::trust(QStringLiteral("LocalHost"), trusted.port(), fingerprint));
    // The same object is used again after the refusal, so opening has to clear the earlier failure
    // and the refused mark.
    QVERIFY2(talk.OpenConnection(QStringLiteral("localhost"), trusted.port(), true, TlsOptions{}),
             qPrintable(talk.FailureReason()));
    QVERIFY(!talk.CertificateRefused());
    QVERIFY(talk.IsEncrypted());
    talk.PrepareGreeting(1);
    talk.setReplyEnd("\r\n");
    talk.AwaitReply();
    QCOMPARE(talk.ReplyText(), QByteArray("+OK trusted\r\n"));
}

QTEST_GUILESS_MAIN(tst_TSocketTalk)
#include "tst_TSocketTalk.moc"
