#pragma once

#include "proxy/ImapClientStreamWatcher.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>

class QEventLoop;
class QSocketNotifier;
class QSslSocket;

namespace qv::proxy {

class ClientConnection;

// The logged-in part of an IMAP proxy session: the client's bytes go to the
// server and the server's bytes to the client as they come, in both
// directions at once, unchanged and never gathered into whole replies, so
// that every response (tagged, untagged, continuation requests, literals of
// any size) and every command (APPEND literals, IDLE and its DONE) passes as
// it would without the proxy. The client's stream is watched only for the end
// of a LOGOUT command; after it the relay stops taking client data, passes
// the server's farewell and waits for the server to close.
//
// Memory is bounded: at most kHighWater bytes wait for either side; a side
// that does not read holds the other one back (TCP flow control), it does not
// grow a buffer.
//
// Runs an event loop of its own in the calling thread (the session's), which
// must own `upstream`. `stop` is polled every kTickMs.
class ImapRelay
{
public:
    static constexpr qsizetype kHighWater = 256 * 1024;
    static constexpr qsizetype kReadChunk = 64 * 1024;
    static constexpr int kTickMs = 100;
    // After the client's LOGOUT, how long the server may take to answer and
    // close before the proxy closes the connection itself.
    static constexpr int kLogoutGraceMs = 30 * 1000;

    enum class End {
        Logout,         // the client logged out and the server's answer was passed on
        ClientClosed,   // the client went away (or the connection was interrupted)
        UpstreamClosed, // the server closed the connection without a LOGOUT
        IdleTimeOut,    // nothing from the client for the idle limit
        Stopped,        // the listener is stopping
    };

    ImapRelay(ClientConnection &client, QSslSocket &upstream, const std::atomic<bool> &stop, int idleLimitMs);
    ~ImapRelay();
    ImapRelay(const ImapRelay &) = delete;
    ImapRelay &operator=(const ImapRelay &) = delete;

    // Relays until one side ends. `fromClient`: client bytes read before the
    // relay began (sent on first); `fromUpstream`: server bytes likewise.
    End run(const QByteArray &fromClient, const QByteArray &fromUpstream);

    qint64 bytesToServer() const { return m_bytesToServer; }
    qint64 bytesToClient() const { return m_bytesToClient; }

private:
    void moveClientToUpstream();
    bool forwardClientData(const QByteArray &chunk);
    void moveUpstreamToClient();
    // Sends what the client can take now; false when the client has gone.
    bool flushToClient();
    void tick();
    void finish(End end);
    void updateNotifiers();
    bool writeToUpstream(const char *data, qsizetype size);

    ClientConnection &m_client;
    QSslSocket &m_upstream;
    const std::atomic<bool> &m_stop;
    int m_idleLimitMs;
    ImapClientStreamWatcher m_watcher;
    QEventLoop *m_loop = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_toClient;
    qsizetype m_toClientOffset = 0;
    QElapsedTimer m_clientIdle;
    QElapsedTimer m_sinceLogout;
    bool m_opaque = false;     // after COMPRESS: nothing more to see
    bool m_afterLogout = false;
    bool m_finished = false;
    End m_end = End::ClientClosed;
    qint64 m_bytesToServer = 0;
    qint64 m_bytesToClient = 0;
};

} // namespace qv::proxy
