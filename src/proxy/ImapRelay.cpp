/*
 * Moves bytes between a client descriptor and the server socket inside a local event loop until
 * one side ends. Notifiers on the descriptor and signals of the socket drive two pumps, and a
 * ticker checks what no signal reports: the stop flag, the idle limit and the grace time after
 * LOGOUT. After moving data a pump recomputes the notifiers, so a full buffer on one side pauses
 * reading on the other. The first call of finish() fixes the result and quits the loop.
 */
#include "proxy/ImapRelay.h"

#include "proxy/SessionListener.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>

namespace qv::proxy {

ImapRelay::ImapRelay(ClientConnection &client, QSslSocket &upstream, const std::atomic<bool> &stop, int idleLimitMs)
    : m_client(client), m_upstream(upstream), m_stop(stop), m_idleLimitMs(idleLimitMs)
{
}

ImapRelay::~ImapRelay() = default;

ImapRelay::End ImapRelay::run(const QByteArray &fromClient, const QByteArray &fromUpstream)
{
    QEventLoop loop;
    m_loop = &loop;
    m_finished = false;
    m_afterLogout = false;
    m_clientIdle.start();

    QSocketNotifier readNotifier(m_client.descriptor(), QSocketNotifier::Read);
    QSocketNotifier writeNotifier(m_client.descriptor(), QSocketNotifier::Write);
    m_readNotifier = &readNotifier;
    m_writeNotifier = &writeNotifier;
    // A socket with room in its send buffer counts as writable, so an enabled write notifier would
    // fire without pause while nothing is queued. updateNotifiers() turns it on only for unsent
    // bytes.
    writeNotifier.setEnabled(false);
    QObject::connect(&readNotifier, &QSocketNotifier::activated, &loop, [this] { moveClientToUpstream(); });
    QObject::connect(&writeNotifier, &QSocketNotifier::activated, &loop, [this] { moveUpstreamToClient(); });
    QObject::connect(&m_upstream, &QIODevice::readyRead, &loop, [this] { moveUpstreamToClient(); });
    // Bytes leaving the server's send buffer may bring it below kHighWater again; this resumes
    // client reading that updateNotifiers() had paused.
    QObject::connect(&m_upstream, &QIODevice::bytesWritten, &loop, [this] { moveClientToUpstream(); });
    QObject::connect(&m_upstream, &QAbstractSocket::disconnected, &loop, [this] { tick(); });
    QObject::connect(&m_upstream, &QAbstractSocket::errorOccurred, &loop, [this] { tick(); });
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [this] { tick(); });
    ticker.start();

    // Only queued here; the first moveUpstreamToClient() sends these bytes ahead of what still
    // waits in the socket, which keeps the server's order.
    if (!fromUpstream.isEmpty()) {
        m_toClient = fromUpstream;
        m_toClientOffset = 0;
    }
    if (!fromClient.isEmpty() && !forwardClientData(fromClient))
        finish(End::ClientClosed);
    // Data that already sits in the socket's buffer raises no new readyRead, so both directions
    // are pumped once before the loop starts.
    if (!m_finished) {
        moveUpstreamToClient();
        moveClientToUpstream();
    }
    // quit() has no effect on a loop that is not running yet, so an end reached above must keep
    // exec() from being entered.
    if (!m_finished)
        loop.exec();

    ticker.stop();
    QObject::disconnect(&m_upstream, nullptr, &loop, nullptr);
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_loop = nullptr;
    return m_end;
}

// The first reason wins: later calls return at once, so a pump and the ticker may both report an
// end without overwriting m_end.
void ImapRelay::finish(End end)
{
    if (m_finished)
        return;
    m_finished = true;
    m_end = end;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_loop)
        m_loop->quit();
}

bool ImapRelay::writeToUpstream(const char *data, qsizetype size)
{
    if (size <= 0)
        return true;
    if (m_upstream.state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 written = m_upstream.write(data, size);
    if (written != size)
        return false;
    m_bytesToServer += size;
    return true;
}

// Each piece is written up to where the watcher stopped. If it reports Logout with `end` 11 in a
// chunk of 14 bytes, 11 bytes go to the server and the last 3 are dropped. False means that the
// server could not take the data.
bool ImapRelay::forwardClientData(const QByteArray &chunk)
{
    m_clientIdle.restart();
    if (m_opaque)
        return writeToUpstream(chunk.constData(), chunk.size());
    qsizetype from = 0;
    while (from < chunk.size()) {
        qsizetype end = 0;
        const QByteArrayView rest = QByteArrayView(chunk).sliced(from);
        const auto event = m_watcher.feed(rest, &end);
        if (!writeToUpstream(rest.data(), end))
            return false;
        from += end;
        if (event == ImapClientStreamWatcher::Event::Logout) {
            // Whatever the client sends after its LOGOUT is never answered:
            // the session ends with the server's farewell.
            m_afterLogout = true;
            m_sinceLogout.start();
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            return true;
        }
        if (event == ImapClientStreamWatcher::Event::Compress) {
            m_opaque = true;
            return writeToUpstream(chunk.constData() + from, chunk.size() - from);
        }
    }
    return true;
}

void ImapRelay::moveClientToUpstream()
{
    if (m_finished || m_afterLogout)
        return;
    while (m_upstream.bytesToWrite() < kHighWater) {
        QByteArray chunk;
        const auto status = m_client.readSome(chunk, kReadChunk, 0);
        if (status == ClientConnection::ReadStatus::TimedOut)
            break;
        if (status != ClientConnection::ReadStatus::Line || chunk.isEmpty()) {
            finish(End::ClientClosed);
            return;
        }
        if (!forwardClientData(chunk)) {
            // The server is gone; what it sent last still goes to the client.
            tick();
            return;
        }
        if (m_afterLogout)
            return;
    }
    updateNotifiers();
}

void ImapRelay::moveUpstreamToClient()
{
    if (m_finished)
        return;
    // Alternates between sending and refilling until the client's socket is full or the server has
    // nothing more. With 200 KiB unsent, the next read takes at most 56 KiB, so the queue stops at
    // kHighWater.
    for (;;) {
        if (!flushToClient()) {
            finish(End::ClientClosed);
            return;
        }
        const qsizetype waiting = m_toClient.size() - m_toClientOffset;
        if (waiting >= kHighWater || m_upstream.bytesAvailable() <= 0)
            break;
        if (m_toClientOffset > 0) {
            m_toClient.remove(0, m_toClientOffset);
            m_toClientOffset = 0;
        }
        const QByteArray chunk = m_upstream.read(qMin(kReadChunk, kHighWater - waiting));
        if (chunk.isEmpty())
            break;
        m_toClient += chunk;
    }
    updateNotifiers();
}

bool ImapRelay::flushToClient()
{
    while (m_toClientOffset < m_toClient.size()) {
        if (!m_client.isOpen())
            return false;
        // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE, and
        // MSG_DONTWAIT keeps a slow client from blocking the loop that also serves the other
        // direction.
        const ssize_t sent = ::send(int(m_client.descriptor()), m_toClient.constData() + m_toClientOffset,
                                    size_t(m_toClient.size() - m_toClientOffset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_toClientOffset += sent;
            m_bytesToClient += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // the write notifier says when it can take more
        return false;
    }
    m_toClient.clear();
    m_toClientOffset = 0;
    return true;
}

void ImapRelay::updateNotifiers()
{
    if (m_finished)
        return;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_toClientOffset < m_toClient.size());
    if (m_readNotifier)
        m_readNotifier->setEnabled(!m_afterLogout && m_upstream.bytesToWrite() < kHighWater);
}

void ImapRelay::tick()
{
    if (m_finished)
        return;
    if (m_stop.load()) {
        finish(End::Stopped);
        return;
    }
    if (m_upstream.state() != QAbstractSocket::ConnectedState) {
        // The server has closed: pass on everything it sent, then end.
        QByteArray rest = m_upstream.readAll();
        // The unsent part of the queue is older than what was just read, so it goes in front.
        if (m_toClientOffset < m_toClient.size())
            rest.prepend(m_toClient.mid(m_toClientOffset));
        m_toClient.clear();
        m_toClientOffset = 0;
        if (!rest.isEmpty()) {
            if (m_client.write(rest))
                m_bytesToClient += rest.size();
        }
        finish(m_afterLogout ? End::Logout : End::UpstreamClosed);
        return;
    }
    // This branch returns before the checks for a closed client and for idleness, so after a
    // LOGOUT only the grace time, the server's close, a stop or a failed send ends the relay.
    if (m_afterLogout) {
        moveUpstreamToClient();
        if (!m_finished && m_sinceLogout.elapsed() >= kLogoutGraceMs) {
            QByteArray rest = m_upstream.readAll();
            if (!rest.isEmpty() && m_client.write(rest))
                m_bytesToClient += rest.size();
            finish(End::Logout);
        }
        return;
    }
    if (!m_client.isOpen()) {
        finish(End::ClientClosed);
        return;
    }
    // A negative limit switches the check off. Only client data restarts the clock, so server
    // traffic alone does not keep the session alive.
    if (m_idleLimitMs >= 0 && m_clientIdle.elapsed() >= m_idleLimitMs)
        finish(End::IdleTimeOut);
}

} // namespace qv::proxy
