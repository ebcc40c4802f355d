/*
 * Runs one blocking request-reply exchange at a time over a QSslSocket. OpenConnection (and
 * StartTls where used) sets up the socket, SendExpect or PrepareGreeting resets the exchange
 * state, and AwaitReply loops until receiveAvailable sees the whole reply or until fail,
 * peerClosed or applyStop ends the wait. These clear m_awaiting, which the loop tests, so a
 * callback can end a wait from inside. Protocol code takes part through OnChunk, ReplyScanner and
 * OnReplyComplete. StopWaiting and Abort reach in from other threads through two atomic flags,
 * polled between wait slices.
 */
#include "mail/TSocketTalk.h"

#include "core/TLogSession.h"

#include <QSslSocket>
#include <QThread>

namespace qv::mail {

TSocketTalk::TSocketTalk()
    : m_owner(QThread::currentThread())
{
}

TSocketTalk::~TSocketTalk()
{
    if (m_socket)
        m_socket->abort();
}

quint8 TSocketTalk::outcomeForSocketError(int error)
{
    switch (QAbstractSocket::SocketError(error)) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return OutcomeConnect;
    case QAbstractSocket::RemoteHostClosedError:
        return OutcomeDisconnect;
    case QAbstractSocket::SocketTimeoutError:
        return OutcomeTimeOut;
    default:
        return OutcomeGeneral;
    }
}

bool TSocketTalk::OpenConnection(const QString &host, quint16 port, bool tls, const TlsOptions &options)
{
    Close();
    // An earlier Abort or StopWaiting lasts only until here; from now on the flags belong to the
    // new connection.
    m_abort = false;
    m_stopRequested = false;
    m_failureReason.clear();
    m_peerFingerprint.clear();
    m_certificateRefused = false;
    m_host = host;
    m_port = port;
    m_tls = options;
    m_owner = QThread::currentThread();
    m_socket = std::make_unique<QSslSocket>();
    // The receive buffer is unbounded so that waitForReadyRead never stalls
    // on a full buffer; the protocol layer decides how much it accepts.
    m_socket->setReadBufferSize(0);

    if (tls) {
        QString error;
        // waitForHandshake reads the verdict later, so one left from an earlier handshake must not
        // survive into this one.
        m_verdict = TlsVerdict{};
        if (!prepareTlsSocket(*m_socket, host, port, m_tls, &m_verdict, &error)) {
            fail(OutcomeConnect, error);
            m_socket.reset();
            return false;
        }
        m_socket->connectToHostEncrypted(host, port);
    } else {
        m_socket->connectToHost(host, port);
    }
    // A connect attempt cannot be sliced (a timed-out waitForConnected gives
    // the attempt up), so it gets the whole TimeOut at once.
    if (!m_socket->waitForConnected(m_timeOutMs)) {
        const quint8 outcome = m_socket->error() == QAbstractSocket::SocketTimeoutError ? OutcomeTimeOut
                                                                                        : OutcomeConnect;
        fail(outcome, QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(m_socket->errorString()));
        m_socket.reset();
        return false;
    }
    // Commands are small and each waits for its answer: sending them at once
    // (no Nagle delay) is what a request-reply protocol wants.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (tls && !waitForHandshake()) {
        m_socket.reset();
        return false;
    }
    return true;
}

bool TSocketTalk::StartTls()
{
    if (!IsOpen())
        return false;
    QString error;
    m_verdict = TlsVerdict{};
    if (!prepareTlsSocket(*m_socket, m_host, m_port, m_tls, &m_verdict, &error)) {
        fail(OutcomeConnect, error);
        // Close keeps m_outcome and m_failureReason, so the caller can still read why it failed.
        Close();
        return false;
    }
    // Whatever the server sent after its go-ahead and before the handshake
    // would be clear text inside the protected stream; drop it.
    m_socket->readAll();
    m_socket->startClientEncryption();
    if (!waitForHandshake()) {
        Close();
        return false;
    }
    return true;
}

// Unlike in flushWrites, the clock is not restarted: the whole handshake must fit into
// m_timeOutMs. With 250 ms left the waits are at most 100, 100 and 50 ms, and the stop flags are
// looked at before each.
bool TSocketTalk::waitForHandshake()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_socket->isEncrypted()) {
        if (m_abort || m_stopRequested) {
            fail(OutcomeGeneral, QStringLiteral("TLS handshake with %1:%2 cancelled").arg(m_host).arg(m_port));
            return false;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            break;
        const qint64 left = m_timeOutMs - clock.elapsed();
        if (left <= 0) {
            fail(OutcomeTimeOut, QStringLiteral("TLS handshake with %1:%2 timed out").arg(m_host).arg(m_port));
            return false;
        }
        m_socket->waitForEncrypted(int(qMin<qint64>(left, kWaitSliceMs)));
    }
    m_peerFingerprint = sha256Fingerprint(m_socket->peerCertificate());
    // The socket may have no certificate to show after a failed handshake; the verdict's
    // fingerprint then stands in, so the refusal text can still name one.
    if (m_peerFingerprint.isEmpty())
        m_peerFingerprint = m_verdict.fingerprint;
    if (m_socket->isEncrypted()) {
        if (m_verdict.acceptedByFingerprint)
            core::logText(QStringLiteral("TLS %1:%2: certificate accepted by its trusted fingerprint %3")
                              .arg(m_host).arg(m_port).arg(QString::fromLatin1(m_peerFingerprint)));
        return true;
    }
    if (!m_verdict.errors.isEmpty() && !m_verdict.acceptedByFingerprint) {
        m_certificateRefused = true;
        fail(OutcomeConnect, QStringLiteral("TLS %1:%2: server certificate refused (%3); SHA-256 fingerprint %4")
                                 .arg(m_host).arg(m_port).arg(m_verdict.errors, QString::fromLatin1(m_peerFingerprint)));
    } else {
        fail(OutcomeConnect, QStringLiteral("TLS handshake with %1:%2 failed: %3")
                                 .arg(m_host).arg(m_port).arg(m_socket->errorString()));
    }
    return false;
}

bool TSocketTalk::IsOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool TSocketTalk::IsEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void TSocketTalk::Close()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_awaiting = false;
    m_replyEnd.clear();
    m_expectedSize = 0;
    m_chunkSize = 0;
    m_exchangeKind = KindNone;
}

// Ends the exchange as failed. An empty reason, as used after Abort, logs nothing and leaves
// m_failureReason as it is. The state is settled before OnFailure runs, but m_exchangeKind is
// cleared only after it, so the handler can still read ExchangeKind().
void TSocketTalk::fail(quint8 outcome, const QString &reason)
{
    const int kind = m_exchangeKind;
    m_outcome = outcome;
    m_expectedSize = 0;
    m_replyEnd.clear();
    m_awaiting = false;
    m_replyOk = false;
    if (!reason.isEmpty()) {
        m_failureReason = reason;
        core::logText(reason);
    }
    if (OnFailure)
        OnFailure(kind, outcome);
    // A handler that stops the wait must not hide why it ended.
    m_outcome = outcome;
    m_exchangeKind = KindNone;
}

// For a server that speaks first: starts an exchange without sending. It clears m_replyEnd, so
// setReplyEnd has to come after this call; with no end and no ReplyScanner the first chunk counts
// as the whole reply.
void TSocketTalk::PrepareGreeting(int kind)
{
    m_replyEnd.clear();
    m_replyText.clear();
    m_expectedSize = 0;
    m_outcome = OutcomeNoError;
    m_exchangeKind = kind;
    m_awaiting = true;
    m_replyOk = false;
    m_stopRequested = false;
    m_failureReason.clear();
    m_idle.start();
}

// Waits until the socket has handed over everything written. Returns false on Abort, a lost
// connection or m_timeOutMs without progress. It does not call fail itself, so SendOnly can use it
// without touching the exchange state.
bool TSocketTalk::flushWrites()
{
    QElapsedTimer clock;
    clock.start();
    while (m_socket->bytesToWrite() > 0) {
        if (m_abort)
            return false;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 left = m_timeOutMs - clock.elapsed();
        if (left <= 0)
            return false;
        if (m_socket->waitForBytesWritten(int(qMin<qint64>(left, kWaitSliceMs))))
            clock.restart(); // progress: the time-out bounds silence, not the whole send
    }
    return true;
}

bool TSocketTalk::SendOnly(const QByteArray &command)
{
    if (!IsOpen() || m_abort)
        return false;
    if (m_socket->write(command) != command.size())
        return false;
    return flushWrites();
}

void TSocketTalk::SendExpect(const QByteArray &command, const QByteArray &expectedEnd, int kind)
{
    m_replyEnd = expectedEnd;
    m_exchangeKind = kind;
    m_replyText.clear();
    m_outcome = OutcomeNoError;
    m_awaiting = true;
    m_replyOk = false;
    m_stopRequested = false;
    m_failureReason.clear();
    // The chunk size counts for one command only: setChunkSize must be called again before each
    // send that wants progress reports.
    const int chunkSize = m_chunkSize;
    m_chunkSize = 0;

    if (m_abort) {
        fail(OutcomeGeneral, {});
        return;
    }
    if (!IsOpen()) {
        fail(OutcomeSend, QStringLiteral("send to %1:%2: not connected").arg(m_host).arg(m_port));
        return;
    }
    // Bytes left over from an earlier exchange that was cut short (time-out,
    // early error) belong to no reply; they must not be taken for this one.
    // They may still sit in the system's buffer, so poll it once.
    while (m_socket->bytesAvailable() > 0 || m_socket->waitForReadyRead(0))
        m_socket->readAll();
    // Polling is also how a close by the peer comes to light, since the socket is driven by
    // blocking calls. peerClosed runs first; fail then replaces its OutcomeDisconnect with
    // OutcomeSend.
    if (!IsOpen()) {
        peerClosed();
        fail(OutcomeSend, QStringLiteral("send to %1:%2: the server has closed the connection").arg(m_host).arg(m_port));
        return;
    }

    const qint64 length = command.size();
    bool ok = true;
    // With a chunk size of 1000 and 2500 bytes the pieces are 1000, 1000 and 500, and OnProgress
    // sees 0, 1000, 2000, 2500 and a closing 2500. Each piece is flushed before the next, so the
    // figures follow the bytes that left the buffer.
    if (chunkSize > 0 && length > chunkSize) {
        if (OnProgress)
            OnProgress(length, 0);
        for (qint64 sent = 0; sent < length && ok;) {
            const qint64 piece = qMin<qint64>(chunkSize, length - sent);
            ok = m_socket->write(command.constData() + sent, piece) == piece && flushWrites();
            sent += piece;
            if (ok && OnProgress)
                OnProgress(length, sent);
        }
        if (ok && OnProgress)
            OnProgress(length, length);
    } else {
        ok = m_socket->write(command) == length && flushWrites();
    }
    if (!ok) {
        fail(m_abort ? OutcomeGeneral : OutcomeSend,
             m_abort ? QString() : QStringLiteral("send to %1:%2 failed: %3").arg(m_host).arg(m_port).arg(m_socket->errorString()));
        return;
    }
    m_idle.start();
}

// On the owner's thread, for instance inside a callback, the state can be changed directly.
// Another thread may only set the atomic flag, because the other members are not protected;
// AwaitReply picks it up.
void TSocketTalk::StopWaiting()
{
    if (QThread::currentThread() == m_owner)
        applyStop();
    else
        m_stopRequested = true;
}

void TSocketTalk::Abort()
{
    m_abort = true;
    m_stopRequested = true;
}

void TSocketTalk::applyStop()
{
    // A stopped wait leaves OutcomeNoError with ReplyOk false, which tells it from a failure.
    m_outcome = OutcomeNoError;
    m_exchangeKind = KindNone;
    m_replyEnd.clear();
    m_expectedSize = 0;
    m_awaiting = false;
    m_replyOk = false;
}

void TSocketTalk::receiveAvailable()
{
    const QByteArray chunk = m_socket->read(m_socket->bytesAvailable());
    if (chunk.isEmpty())
        return;
    m_replyText.append(chunk);
    m_outcome = OutcomeNoError;
    m_idle.restart();
    // A plain CR LF reply may hold 65536 bytes; one more fails. A scanner or any other end gets
    // kMaxReply.
    const qsizetype limit = !ReplyScanner && m_replyEnd == "\r\n" ? kMaxLineReply : kMaxReply;
    if (m_replyText.size() > limit) {
        fail(OutcomeReceive, QStringLiteral("%1:%2: reply longer than %3 bytes (exchange %4), given up")
                                 .arg(m_host).arg(m_port).arg(limit).arg(m_exchangeKind));
        return;
    }

    if (OnChunk)
        OnChunk(m_exchangeKind, m_replyOk, chunk);
    if (!m_awaiting)
        return; // the protocol layer ended the wait on this chunk
    if (m_expectedSize > 0 && OnProgress)
        OnProgress(m_expectedSize, m_replyText.size());

    bool complete;
    // The end is looked for in the accumulated text, not in the chunk, so one split over two
    // reads, such as "\r\n." and then "\r\n", is still found. A scanner sees only the chunk and
    // has to keep its own state.
    if (ReplyScanner)
        complete = ReplyScanner(chunk);
    else
        complete = m_replyEnd.isEmpty() || m_replyText.endsWith(m_replyEnd);
    if (!complete)
        return;
    // The exchange is closed before the handler runs, so Awaiting() is already false there; the
    // handler can still change the verdict, as it gets m_replyOk by reference.
    m_outcome = OutcomeNoError;
    m_expectedSize = 0;
    m_replyEnd.clear();
    m_awaiting = false;
    if (OnReplyComplete)
        OnReplyComplete(m_exchangeKind, m_replyOk, m_replyText);
    m_exchangeKind = KindNone;
}

// Also called after fail has ended the wait; then m_outcome and m_failureReason stay as they are,
// while the socket is still aborted and OnPeerClosed still called.
void TSocketTalk::peerClosed()
{
    const bool wasAwaiting = m_awaiting;
    const int kind = m_exchangeKind;
    m_awaiting = false;
    m_exchangeKind = KindNone;
    m_replyEnd.clear();
    m_expectedSize = 0;
    m_chunkSize = 0;
    if (wasAwaiting) {
        // A reply cut off by the peer is not a success, whatever arrived.
        m_outcome = OutcomeDisconnect;
        m_replyOk = false;
        m_failureReason = QStringLiteral("%1:%2 closed the connection during exchange %3 after %4 bytes")
                              .arg(m_host).arg(m_port).arg(kind).arg(m_replyText.size());
        core::logText(m_failureReason);
    }
    if (m_socket)
        m_socket->abort();
    if (OnPeerClosed)
        OnPeerClosed();
}

void TSocketTalk::AwaitReply()
{
    if (!m_idle.isValid())
        m_idle.start();
    // A success verdict set by OnChunk ends the loop too, even if the reply is not yet complete.
    while (m_awaiting && !m_replyOk) {
        if (m_stopRequested.exchange(false) || m_abort) {
            applyStop();
            break;
        }
        if (!m_socket) {
            fail(OutcomeReceive, QStringLiteral("wait without a connection"));
            break;
        }
        // Buffered data comes before the state check, so a reply sent just before the server
        // closed is still read.
        if (m_socket->bytesAvailable() > 0) {
            receiveAvailable();
            continue;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            const auto error = m_socket->error();
            // These three get no failure report of their own: a close by the server, no specific
            // error, and a time-out that an expired wait slice may have left behind. peerClosed
            // reports them as a disconnect.
            if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::UnknownSocketError
                && error != QAbstractSocket::SocketTimeoutError) {
                const QString reason = QStringLiteral("connection to %1:%2 failed: %3")
                                           .arg(m_host).arg(m_port).arg(m_socket->errorString());
                const quint8 outcome = outcomeForSocketError(error);
                // The connection was already up, so a NetworkError, mapped to OutcomeConnect, is
                // reported as OutcomeReceive.
                fail(outcome == OutcomeConnect ? quint8(OutcomeReceive) : outcome, reason);
            }
            peerClosed();
            break;
        }
        const qint64 left = m_timeOutMs - m_idle.elapsed();
        if (left <= 0) {
            fail(OutcomeTimeOut, QStringLiteral("%1:%2: no answer for %3 ms (exchange %4)")
                                     .arg(m_host).arg(m_port).arg(m_timeOutMs).arg(m_exchangeKind));
            break;
        }
        m_socket->waitForReadyRead(int(qMin<qint64>(left, kWaitSliceMs)));
    }
}

} // namespace qv::mail
