/*
 * Opens the connection to the real IMAP server, protects it with TLS as asked, reads the greeting
 * and logs in. Replies collect in m_reply while m_scanner looks for the completing response, whose
 * offsets point into m_reply, so both must be kept in step. connectToServer() has to succeed
 * before logIn(), and takeLeftover() then hands over server bytes that came after the last reply.
 * Waits are cut into slices of kWaitSliceMs so that a stop request is noticed soon, and failures
 * are recorded through setError().
 */
#include "proxy/ImapUpstream.h"

#include "core/TLogSession.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace qv::proxy {
namespace {

// One tag is enough for both STARTTLS and LOGIN, because each command's answer is awaited before
// the next command is sent.
const QByteArray kTag("a0001");
const QByteArray kLineEnd("\r\n");
// A greeting or a LOGIN answer is a few lines; a server that sends more
// than this before it is done is not one to relay to.
constexpr qsizetype kMaxReply = 1024 * 1024;

} // namespace

ImapUpstream::ImapUpstream(const std::atomic<bool> *stop)
    : m_stop(stop)
{
}

ImapUpstream::~ImapUpstream()
{
    close();
}

// abort() drops unsent data and does not wait for the peer. The pointer is cleared too, which is
// how logIn() knows that there is no connection.
void ImapUpstream::close()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

void ImapUpstream::setError(const QString &reason)
{
    m_lastError = reason;
    core::logText(reason);
}

// A failure sets the error first and closes afterwards, since the message may read errorString()
// from the socket that close() destroys. On success the greeting has been accepted and any TLS
// asked for is running.
bool ImapUpstream::connectToServer(const QString &host, quint16 port, mail::TransportSecurity security)
{
    close();
    m_host = host;
    m_port = port;
    m_lastError.clear();
    m_refusal.clear();
    m_preAuth = false;
    m_reply.clear();
    m_socket = std::make_unique<QSslSocket>();
    // Bounded: the relay stops reading while the client is slow, and the
    // server waits (TCP flow control) instead of this buffer growing.
    m_socket->setReadBufferSize(256 * 1024);

    const bool tls = security == mail::TransportSecurity::Tls;
    if (tls) {
        QString error;
        // prepareTlsSocket() gets the address of this verdict, and waitForEncrypted() reads it
        // after a failed handshake; the reset keeps an earlier connection's result out of the
        // message.
        m_verdict = mail::TlsVerdict{};
        if (!mail::prepareTlsSocket(*m_socket, host, port, m_tls, &m_verdict, &error)) {
            setError(error);
            close();
            return false;
        }
        m_socket->connectToHostEncrypted(host, port);
    } else {
        m_socket->connectToHost(host, port);
    }
    if (!waitForConnected()) {
        setError(QStringLiteral("IMAP %1:%2: cannot connect: %3")
                     .arg(host).arg(port)
                     .arg(stopped() ? QStringLiteral("stopped") : m_socket->errorString()));
        close();
        return false;
    }
    // Switches off Nagle's algorithm, so short commands are not held back to be joined with later
    // data.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (tls && !waitForEncrypted()) {
        close();
        return false;
    }

    // The greeting (RFC 3501, 7.1.1 and 7.1.4): OK or PREAUTH; BYE refuses.
    m_scanner.reset(mail::ImapReplyScanner::Mode::FirstLine, {});
    if (!waitForReply()) {
        close();
        return false;
    }
    const QByteArray greeting = completionLine();
    if (greeting.startsWith("* PREAUTH")) {
        // Already authenticated means STARTTLS can no longer be asked for
        // (RFC 3501, 6.2.1): going on would carry the user's mail in clear
        // text over a connection that the account wants protected.
        if (security == mail::TransportSecurity::StartTls) {
            setError(QStringLiteral("IMAP %1:%2: PREAUTH greeting where STARTTLS is required; refused, "
                                    "the session would stay in clear text")
                         .arg(host).arg(port));
            close();
            return false;
        }
        m_preAuth = true;
    } else if (!greeting.startsWith("* OK")) {
        setError(QStringLiteral("IMAP %1:%2: greeting is not OK: %3")
                     .arg(host).arg(port).arg(QString::fromLatin1(greeting.left(200))));
        close();
        return false;
    }

    if (security == mail::TransportSecurity::StartTls) {
        if (!exchange(kTag + " STARTTLS" + kLineEnd, mail::ImapReplyScanner::Mode::Tagged, kTag)
            || !completionLine().startsWith(kTag + " OK")) {
            // exchange() has already set an error when sending or reading failed. An empty
            // m_lastError means that the server did answer, but not with OK.
            if (m_lastError.isEmpty())
                setError(QStringLiteral("IMAP %1:%2: STARTTLS refused: %3")
                             .arg(host).arg(port).arg(QString::fromLatin1(completionLine().left(200))));
            close();
            return false;
        }
        QString error;
        m_verdict = mail::TlsVerdict{};
        if (!mail::prepareTlsSocket(*m_socket, host, port, m_tls, &m_verdict, &error)) {
            setError(error);
            close();
            return false;
        }
        // Clear text that followed the go-ahead must not count as protected.
        m_reply.clear();
        // Empties the socket's own receive buffer as well, before the handshake starts; otherwise
        // these bytes would later be read as if they had come through TLS.
        m_socket->readAll();
        m_socket->startClientEncryption();
        if (!waitForEncrypted()) {
            close();
            return false;
        }
    }
    return true;
}

bool ImapUpstream::waitForConnected()
{
    // Not waitForConnected(): a wait that times out gives the attempt up, so
    // it could not be cut into slices that look at the stop request. The
    // name lookup and the connect run on this thread's events instead.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        return true;
    QEventLoop loop;
    QObject::connect(m_socket.get(), &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // The connect signals alone would notice neither a stop request nor the time limit, so a timer
    // looks at both in every slice.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stopped() || clock.elapsed() >= m_timeOutMs)
            loop.quit();
    });
    tick.start(kWaitSliceMs);
    // An attempt that failed at once has emitted its signal before the loop was connected to it;
    // entering the loop then would only wait for the timer.
    if (m_socket->state() != QAbstractSocket::ConnectedState && m_socket->state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ImapUpstream::waitForEncrypted()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_socket->isEncrypted()) {
        if (stopped() || m_socket->state() != QAbstractSocket::ConnectedState)
            break;
        if (clock.elapsed() >= m_timeOutMs)
            break;
        // A slice that times out leaves the handshake running, so the next round carries on with
        // it.
        m_socket->waitForEncrypted(kWaitSliceMs);
    }
    if (m_socket->isEncrypted())
        return true;
    if (!m_verdict.errors.isEmpty() && !m_verdict.acceptedByFingerprint)
        setError(QStringLiteral("TLS %1:%2: server certificate refused (%3); SHA-256 fingerprint %4")
                     .arg(m_host).arg(m_port).arg(m_verdict.errors, QString::fromLatin1(m_verdict.fingerprint)));
    else
        setError(QStringLiteral("TLS handshake with %1:%2 failed: %3").arg(m_host).arg(m_port).arg(m_socket->errorString()));
    return false;
}

// Builds the command in pieces, cut after each literal header. If only the user name needs a
// literal, the first piece ends with its header and the second holds the raw name, a space and the
// password string; if both need one there are three pieces. Each piece but the last must be
// answered by a continuation request before the next is sent.
bool ImapUpstream::logIn(const QByteArray &user, const QByteArray &password)
{
    m_refusal.clear();
    if (!m_socket)
        return false;
    // A PREAUTH greeting means the server already regards the connection as authenticated, a state
    // in which LOGIN is not allowed.
    if (m_preAuth)
        return true;
    // LOGIN userid password, both as IMAP strings; a literal goes after the
    // server's continuation request.
    QList<QByteArray> pieces;
    QByteArray current = kTag + " LOGIN ";
    bool literal = false;
    current += mail::TIMAP2005::imapString(user, &literal);
    if (literal) {
        pieces << current + kLineEnd;
        current = user;
    }
    current += ' ';
    current += mail::TIMAP2005::imapString(password, &literal);
    if (literal) {
        pieces << current + kLineEnd;
        current = password;
    }
    pieces << current + kLineEnd;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const bool last = i == pieces.size() - 1;
        if (!exchange(pieces[i], last ? mail::ImapReplyScanner::Mode::Tagged
                                      : mail::ImapReplyScanner::Mode::TaggedOrContinuation, kTag))
            return false;
        if (!last && !m_scanner.completedByContinuation())
            break; // refused before the literal
    }
    const QByteArray line = completionLine();
    if (line.startsWith(kTag + " OK"))
        return true;
    // Skips the tag and the space after it: "a0001 NO denied" leaves "NO denied", to which a
    // caller can put another tag.
    m_refusal = line.mid(kTag.size() + 1);
    setError(QStringLiteral("IMAP %1:%2: login refused: %3")
                 .arg(m_host).arg(m_port).arg(QString::fromLatin1(line.left(200))));
    return false;
}

// Sends one command and waits for the reply that completes it in the given mode. True says only
// that a well-formed reply arrived; whether it is OK or NO is for the caller to read from
// completionLine().
bool ImapUpstream::exchange(const QByteArray &command, mail::ImapReplyScanner::Mode mode, const QByteArray &tag)
{
    // What followed the last reply belongs to this one.
    const qsizetype consumed = m_scanner.completion() ? m_scanner.completion()->end : 0;
    // Offsets of the new scan count from the start of m_reply, so the consumed reply is cut off
    // before the scanner is reset. After STARTTLS the buffer is already empty, and mid() past its
    // end gives an empty array.
    m_reply = m_reply.mid(consumed);
    m_scanner.reset(mode, tag);
    if (m_socket->write(command) != command.size()) {
        setError(QStringLiteral("IMAP %1:%2: send failed: %3").arg(m_host).arg(m_port).arg(m_socket->errorString()));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (m_socket->bytesToWrite() > 0) {
        if (stopped() || m_socket->state() != QAbstractSocket::ConnectedState || clock.elapsed() > m_timeOutMs) {
            setError(QStringLiteral("IMAP %1:%2: send failed").arg(m_host).arg(m_port));
            return false;
        }
        m_socket->waitForBytesWritten(kWaitSliceMs);
    }
    // Bytes kept from the previous read may already hold the whole reply. They must be fed here,
    // because waitForReply() feeds only what it reads from the socket itself.
    if (!m_reply.isEmpty() && m_scanner.feed(m_reply))
        return !m_scanner.failed();
    return waitForReply();
}

// The time limit applies to silence, not to the whole reply: each chunk restarts the clock, and
// kMaxReply bounds a server that keeps sending.
bool ImapUpstream::waitForReply()
{
    QElapsedTimer idle;
    idle.start();
    while (!m_scanner.complete()) {
        if (stopped()) {
            setError(QStringLiteral("IMAP %1:%2: stopped").arg(m_host).arg(m_port));
            return false;
        }
        // Looked at before the connection state, so an answer sent just before the server closed
        // is still read.
        if (m_socket->bytesAvailable() > 0) {
            const QByteArray chunk = m_socket->readAll();
            m_reply += chunk;
            idle.restart();
            if (m_reply.size() > kMaxReply) {
                setError(QStringLiteral("IMAP %1:%2: answer longer than %3 bytes").arg(m_host).arg(m_port).arg(kMaxReply));
                return false;
            }
            m_scanner.feed(chunk);
            continue;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            setError(QStringLiteral("IMAP %1:%2: the server closed the connection").arg(m_host).arg(m_port));
            return false;
        }
        if (idle.elapsed() >= m_timeOutMs) {
            setError(QStringLiteral("IMAP %1:%2: no answer for %3 ms").arg(m_host).arg(m_port).arg(m_timeOutMs));
            return false;
        }
        m_socket->waitForReadyRead(kWaitSliceMs);
    }
    if (m_scanner.failed()) {
        setError(QStringLiteral("IMAP %1:%2: the answer breaks the protocol").arg(m_host).arg(m_port));
        return false;
    }
    return true;
}

// The completing response without its line end, or empty when there is none; callers compare its
// start with the tag or "* OK".
QByteArray ImapUpstream::completionLine() const
{
    const auto *response = m_scanner.completion();
    if (!response)
        return {};
    return m_reply.mid(response->begin, response->end - response->begin).trimmed();
}

// Returns what follows the completing response, such as bytes that arrived in the same chunk, in
// the form that ImapRelay::run() takes as `fromUpstream`. Without a completion nothing is
// returned. Buffer and scanner are cleared together, so a second call gives an empty array.
QByteArray ImapUpstream::takeLeftover()
{
    const qsizetype consumed = m_scanner.completion() ? m_scanner.completion()->end : m_reply.size();
    QByteArray rest = m_reply.mid(consumed);
    m_reply.clear();
    m_scanner.reset(mail::ImapReplyScanner::Mode::Tagged, kTag);
    return rest;
}

} // namespace qv::proxy
