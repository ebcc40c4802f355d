#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace qv::proxy {

class SessionServer;

// The bounds that keep a local client from exhausting the program: every
// session is a thread with buffers, so a client that opens connections in a
// loop, sends an endless line or never finishes one is cut off.
struct SessionLimits {
    // Sessions served at the same time. A mail client opens one or two per
    // mailbox; 64 leaves room for several clients with many mailboxes while a
    // connection flood costs at most 64 threads. Connections beyond it get
    // the listener's busy reply and are closed at once.
    int maxSessions = 64;
    // Longest command line kept, line end included. POP3 commands are at most
    // 512 bytes (RFC 2449, 4); IMAP lines carry sequence sets and search
    // keys, and servers accept at least 8 KiB (RFC 7162, 4). A line that
    // grows beyond this ends the session.
    qsizetype maxLineBytes = 64 * 1024;
    // Once a line has begun, the rest of it must arrive within this time; a
    // client that trickles a line byte by byte cannot hold a session for the
    // whole idle limit.
    int lineCompletionMs = 120 * 1000;
    // A client that does not read what it asked for: when the kernel's send
    // buffer stays full for this long, the session ends.
    int writeStallMs = 120 * 1000;
};

// One accepted client connection, used by its session's thread. Reads are
// buffered in a bounded buffer; writes block until the kernel has taken the
// data. interrupt() is the only call for other threads: it shuts the socket
// down, so a read or write in progress ends at once as if the client had
// gone.
class ClientConnection
{
public:
    enum class ReadStatus {
        Line,      // a whole line (or the requested bytes) arrived
        TimedOut,  // the idle limit, or the line completion limit, ran out
        Closed,    // the client went away, or the connection was interrupted
        TooLong,   // the line grew beyond maxLineBytes
    };

    ClientConnection(qintptr descriptor, const SessionLimits &limits);
    // Closes the socket.
    ~ClientConnection();
    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;

    qintptr descriptor() const { return m_fd; }
    const SessionLimits &limits() const { return m_limits; }

    // Waits up to `idleMs` for the first byte of a line (-1: no limit), then
    // up to lineCompletionMs for its end. The line is returned without its
    // end; CR LF and a bare LF both end a line.
    ReadStatus readLine(QByteArray &line, int idleMs);
    // True when a whole line is buffered or arrives within `waitMs`. False
    // also when the client has gone (see isOpen) or its line is too long.
    bool lineReady(int waitMs);
    // Up to `maxBytes` of raw data (buffered bytes first), waiting up to
    // `idleMs` for at least one. For literals and other counted data.
    ReadStatus readSome(QByteArray &out, qsizetype maxBytes, int idleMs);

    // Sends all of `data`; false when the client has gone or stopped reading
    // (see SessionLimits::writeStallMs). A failed write leaves the connection
    // closed for reading too.
    bool write(QByteArrayView data);

    // False once the client has closed its side, a read or write failed, or
    // the connection was interrupted.
    bool isOpen() const { return m_open && !m_interrupted.load(); }

    // Any thread: ends the conversation (shutdown of both directions).
    void interrupt();

    // Sends the end of the stream after what was written, then reads and
    // drops what the client still sends, for at most `ms` and `maxBytes`:
    // closing with unread data would reset the connection, and the client
    // might lose the last reply. For ending a session over hostile input.
    void finishAndDiscard(int ms = 1000, qsizetype maxBytes = 8 * 1024 * 1024);

    // The peer's address, for log lines.
    QString peerText() const;

private:
    // Reads what the socket has, waiting up to `waitMs`; false when nothing
    // came (time-out, peer closed or error; m_open tells which).
    bool fill(int waitMs);
    qsizetype lineEnd() const;

    int m_fd;
    SessionLimits m_limits;
    QByteArray m_buffer;
    bool m_open = true;
    std::atomic<bool> m_interrupted{false};
    QMutex m_closeMutex; // keeps interrupt() from touching a closed descriptor
};

// The protocol side of a session. The listener creates one per accepted
// connection, in the connection's own thread, and calls run() there; the
// session is destroyed in that thread when run() returns, and the
// connection is closed after it.
class ProxySession
{
public:
    virtual ~ProxySession() = default;
    // Serves the client until the session ends. Called once.
    virtual void run(ClientConnection &client) = 0;
    // Any thread, while run() is in progress: the listener is stopping. The
    // client connection has been interrupted already; a session that waits
    // for something else (an upstream server, a processing pass) ends that
    // wait here.
    virtual void requestStop() {}
};

// A loopback TCP listener that serves each accepted connection on a thread
// of its own, up to SessionLimits::maxSessions at a time. Lives in, and is
// used from, one thread (the owner: the user-interface thread or the
// command line's main thread).
//
// Sessions often need their owner thread (blocking queued calls to objects
// that live there), so stop() keeps the owner's events running while it
// waits for the sessions to end.
class SessionListener : public QObject
{
    Q_OBJECT
public:
    // Makes the session for a new connection. Called in the new session's
    // thread, possibly in several at once.
    using SessionFactory = std::function<std::unique_ptr<ProxySession>()>;

    explicit SessionListener(SessionFactory factory, SessionLimits limits = {}, QObject *parent = nullptr);
    // Stops, see stop().
    ~SessionListener() override;

    // The line sent to a connection over the limit before it is closed
    // (complete with its line end), e.g. "-ERR ...\r\n"; empty: none.
    void setBusyReply(const QByteArray &reply) { m_busyReply = reply; }
    const SessionLimits &limits() const { return m_limits; }

    // Starts accepting on `address`:`port` (port 0: any free port, see
    // serverPort()). False with errorString() when the port cannot be bound.
    bool listen(const QHostAddress &address, quint16 port);
    bool isListening() const;
    quint16 serverPort() const;
    QString errorString() const;

    // Stops accepting, interrupts every session (ProxySession::requestStop),
    // and waits, with the owner's events running, until their threads have
    // ended. Sessions that have not ended after `graceMs` are waited for all
    // the same: a thread is never left running over a freed listener.
    void stop(int graceMs = 10000);

    // Sessions running now.
    int activeSessions() const;
    // Connections turned away for the limit since the listener was made.
    int refusedConnections() const { return m_refused.load(); }

Q_SIGNALS:
    // The number of running sessions changed (delivered in the owner thread).
    void sessionCountChanged(int active);

private:
    friend class SessionServer;
    void accept(qintptr descriptor);
    void runSession(quint64 id, qintptr descriptor);
    void reap(quint64 id);

    struct Running {
        QThread *thread = nullptr;
        ProxySession *session = nullptr;       // null until made, and after run()
        ClientConnection *connection = nullptr; // null after the session ended
        bool stopRequested = false;
    };

    SessionFactory m_factory;
    SessionLimits m_limits;
    QByteArray m_busyReply;
    SessionServer *m_server = nullptr;
    mutable QMutex m_mutex; // guards m_running and m_stopping
    QHash<quint64, Running> m_running;
    bool m_stopping = false;
    quint64 m_nextId = 1;
    std::atomic<int> m_refused{0};
};

} // namespace qv::proxy
