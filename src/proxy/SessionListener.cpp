/*
 * Accepts client connections and runs each one on its own thread until its session ends. The
 * listener's thread gives a raw descriptor an entry in a shared table and starts a thread; that
 * thread wraps the descriptor in a buffered connection, makes the session and runs it. One mutex
 * guards the table, through which a stop reaches the connections and sessions of other threads, so
 * each thread registers its objects there and withdraws them before destroying them. Finished
 * threads are collected back in the listener's thread, either by a queued signal or by the stop
 * loop.
 */
#include "proxy/SessionListener.h"

#include "core/TLogSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::proxy {

namespace {

// How much one read takes from the kernel at most.
constexpr qsizetype kReadChunk = 16 * 1024;

// Converts a deadline to a poll() timeout, where -1 means no limit. The clamp at 0 matters because
// a negative number would make poll() wait for ever.
int remainingMs(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return -1;
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

// ---------------------------------------------------------------------------
// ClientConnection

ClientConnection::ClientConnection(qintptr descriptor, const SessionLimits &limits)
    : m_fd(int(descriptor)), m_limits(limits)
{
    // Non-blocking mode covers the case where poll() reports data but recv() finds none: the call
    // then returns EAGAIN instead of hanging past the caller's time limit.
    if (m_fd >= 0) {
        const int flags = ::fcntl(m_fd, F_GETFL, 0);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    } else {
        m_open = false;
    }
}

ClientConnection::~ClientConnection()
{
    // Shares the lock with interrupt(), so a shutdown from another thread cannot hit a descriptor
    // number that the system has already given to something else.
    QMutexLocker lock(&m_closeMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void ClientConnection::interrupt()
{
    QMutexLocker lock(&m_closeMutex);
    // The flag is set before the shutdown, so a thread woken from poll() already sees isOpen() as
    // false. The descriptor itself stays allocated until the destructor.
    m_interrupted = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void ClientConnection::finishAndDiscard(int ms, qsizetype maxBytes)
{
    m_buffer.clear();
    if (m_fd < 0 || m_interrupted.load())
        return;
    ::shutdown(m_fd, SHUT_WR);
    QDeadlineTimer deadline(ms);
    qsizetype dropped = 0;
    char scratch[16 * 1024];
    // The byte limit is checked before each read, so the total can pass maxBytes by less than one
    // scratch buffer. Time, bytes, an interrupt or the peer's close ends the loop, whichever comes
    // first.
    while (!deadline.hasExpired() && dropped < maxBytes && !m_interrupted.load()) {
        pollfd p{};
        p.fd = m_fd;
        p.events = POLLIN;
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::recv(m_fd, scratch, sizeof scratch, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break;
        dropped += got;
    }
    m_open = false;
}

QString ClientConnection::peerText() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QString();
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return host.toString() + QLatin1Char(':') + QString::number(port);
}

bool ClientConnection::fill(int waitMs)
{
    if (!isOpen())
        return false;
    pollfd p{};
    p.fd = m_fd;
    p.events = POLLIN;
    int ready;
    do {
        ready = ::poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        m_open = false;
        return false;
    }
    if (ready == 0)
        return false;

    // Never hold more than one line's worth of unread data: what does not
    // fit stays in the kernel until the lines before it are taken.
    const qsizetype room = qMax<qsizetype>(1, qMin(kReadChunk, m_limits.maxLineBytes - m_buffer.size()));
    // With a limit of 65536 and 60000 bytes held, room is 5536 rather than a full 16384 chunk. It
    // is at least 1 because a recv() of zero bytes returns 0, which would look like a closed
    // connection.
    const qsizetype old = m_buffer.size();
    m_buffer.resize(old + room);
    ssize_t got;
    do {
        got = ::recv(m_fd, m_buffer.data() + old, size_t(room), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_buffer.resize(old);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        m_open = false; // orderly close or a socket error
        return false;
    }
    m_buffer.resize(old + got);
    return true;
}

qsizetype ClientConnection::lineEnd() const
{
    return m_buffer.indexOf('\n');
}

ClientConnection::ReadStatus ClientConnection::readLine(QByteArray &line, int idleMs)
{
    line.clear();
    QDeadlineTimer idle = idleMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(idleMs);
    QDeadlineTimer completion(QDeadlineTimer::Forever);
    // Bytes left over from an earlier read count as a line already begun, so the completion limit
    // starts now and the idle limit does not apply.
    if (!m_buffer.isEmpty())
        completion = QDeadlineTimer(m_limits.lineCompletionMs);
    for (;;) {
        // Buffered lines are handed out before the connection state is checked, so commands that
        // arrived ahead of a close are still served.
        const qsizetype end = lineEnd();
        if (end >= 0) {
            // For "USER a" with CR LF, end is 7 and cut becomes 6: six bytes are returned and
            // eight leave the buffer. Later lines of the same packet stay for the next call.
            qsizetype cut = end;
            if (cut > 0 && m_buffer.at(cut - 1) == '\r')
                --cut;
            line = m_buffer.left(cut);
            m_buffer.remove(0, end + 1);
            return ReadStatus::Line;
        }
        if (m_buffer.size() >= m_limits.maxLineBytes)
            return ReadStatus::TooLong;
        if (!isOpen())
            return ReadStatus::Closed;
        const QDeadlineTimer &deadline = m_buffer.isEmpty() ? idle : completion;
        if (deadline.hasExpired())
            return ReadStatus::TimedOut;
        // The completion limit starts only when the buffer goes from empty to filled. Later bytes
        // do not restart it, so trickling cannot stretch it. When fill() brings nothing, the next
        // pass finds out whether the connection closed or the time ran out.
        const bool wasEmpty = m_buffer.isEmpty();
        if (fill(remainingMs(deadline)) && wasEmpty)
            completion = QDeadlineTimer(m_limits.lineCompletionMs);
    }
}

bool ClientConnection::lineReady(int waitMs)
{
    if (lineEnd() >= 0)
        return true;
    if (m_buffer.size() >= m_limits.maxLineBytes || !isOpen())
        return false;
    // A negative wait becomes 0 here, not "no limit" as in readLine(). The loop body runs at least
    // once, so a wait of 0 still picks up what the kernel already holds.
    QDeadlineTimer deadline(qMax(0, waitMs));
    do {
        if (!fill(remainingMs(deadline)))
            return lineEnd() >= 0;
        if (lineEnd() >= 0)
            return true;
    } while (!deadline.hasExpired() && m_buffer.size() < m_limits.maxLineBytes);
    return false;
}

ClientConnection::ReadStatus ClientConnection::readSome(QByteArray &out, qsizetype maxBytes, int idleMs)
{
    out.clear();
    if (maxBytes <= 0)
        return ReadStatus::Line;
    // With nothing buffered, data goes straight from the socket into the result, bypassing the
    // line buffer and its size limit. One call returns at most 64 KiB, so a caller that needs an
    // exact count must repeat it.
    if (m_buffer.isEmpty()) {
        if (!isOpen())
            return ReadStatus::Closed;
        pollfd p{};
        p.fd = m_fd;
        p.events = POLLIN;
        int ready;
        do {
            ready = ::poll(&p, 1, idleMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return ReadStatus::TimedOut;
        if (ready < 0) {
            m_open = false;
            return ReadStatus::Closed;
        }
        out.resize(qMin(maxBytes, kReadChunk * 4));
        ssize_t got;
        do {
            got = ::recv(m_fd, out.data(), size_t(out.size()), 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            out.clear();
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return ReadStatus::TimedOut;
            m_open = false;
            return ReadStatus::Closed;
        }
        out.resize(got);
        return ReadStatus::Line;
    }
    // Buffered bytes are returned alone, without topping up from the socket: with 10 held and 4
    // asked for, 4 are returned and 6 stay for the next read of either kind.
    const qsizetype take = qMin(maxBytes, m_buffer.size());
    out = m_buffer.left(take);
    m_buffer.remove(0, take);
    return ReadStatus::Line;
}

bool ClientConnection::write(QByteArrayView data)
{
    const char *at = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        if (!isOpen())
            return false;
        // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise SIGPIPE
        // could end the whole program.
        const ssize_t sent = ::send(m_fd, at, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += sent;
            left -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The kernel's buffer is full. The stall limit starts afresh at each such wait, so a slow
        // client that keeps reading is not cut off. A time-out or socket error falls through and
        // closes the connection.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{};
            p.fd = m_fd;
            p.events = POLLOUT;
            int ready;
            do {
                ready = ::poll(&p, 1, m_limits.writeStallMs);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        m_open = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// SessionServer: hands the accepted descriptor over without making a socket
// object in the listener's thread; the session's thread owns the connection.

class SessionServer : public QTcpServer
{
public:
    explicit SessionServer(SessionListener &listener) : QTcpServer(&listener), m_listener(listener) {}

protected:
    // Replaces Qt's default, which would create a QTcpSocket here. From this point accept() owns
    // the descriptor and must either close it or pass it to a session thread.
    void incomingConnection(qintptr descriptor) override { m_listener.accept(descriptor); }

private:
    SessionListener &m_listener;
};

// ---------------------------------------------------------------------------
// SessionListener

SessionListener::SessionListener(SessionFactory factory, SessionLimits limits, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)), m_limits(limits)
{
    m_server = new SessionServer(*this);
}

SessionListener::~SessionListener()
{
    stop();
}

bool SessionListener::listen(const QHostAddress &address, quint16 port)
{
    {
        // Clears the mark left by an earlier stop(); while it is set, accept() turns every
        // connection away.
        QMutexLocker lock(&m_mutex);
        m_stopping = false;
    }
    return m_server->listen(address, port);
}

bool SessionListener::isListening() const
{
    return m_server->isListening();
}

quint16 SessionListener::serverPort() const
{
    return m_server->serverPort();
}

QString SessionListener::errorString() const
{
    return m_server->errorString();
}

int SessionListener::activeSessions() const
{
    // Counts table entries, so a thread that has finished but is not yet reaped is included and
    // still takes up a place under maxSessions.
    QMutexLocker lock(&m_mutex);
    return int(m_running.size());
}

void SessionListener::accept(qintptr descriptor)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopping || m_running.size() >= m_limits.maxSessions) {
        lock.unlock();
        ++m_refused;
        const int fd = int(descriptor);
        // Sent without waiting, since this runs in the listener's thread and a slow client must
        // not hold up the others.
        if (!m_busyReply.isEmpty())
            (void)::send(fd, m_busyReply.constData(), size_t(m_busyReply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    // Ids are not reused, so a late reap() cannot remove a newer session's entry. The entry goes
    // in before the thread starts because runSession() looks itself up there.
    const quint64 id = m_nextId++;
    QThread *thread = QThread::create([this, id, descriptor] { runSession(id, descriptor); });
    thread->setObjectName(QStringLiteral("proxy-session-%1").arg(id));
    m_running.insert(id, Running{thread, nullptr, nullptr, false});
    const int active = int(m_running.size());
    // Unlocked before the signal below, since a directly connected slot may call activeSessions(),
    // which takes the same mutex.
    lock.unlock();

    // Connected before the start so that a very short session's end is not missed, and queued so
    // that reap() runs in the listener's thread.
    connect(thread, &QThread::finished, this, [this, id] { reap(id); }, Qt::QueuedConnection);
    thread->start();
    Q_EMIT sessionCountChanged(active);
}

void SessionListener::runSession(quint64 id, qintptr descriptor)
{
    // Declared first so that it outlives the session, which holds a reference to it while running.
    ClientConnection connection(descriptor, m_limits);
    {
        QMutexLocker lock(&m_mutex);
        Running &running = m_running[id];
        running.connection = &connection;
        // stop() may have run before the connection was registered and could then only set the
        // flag, so the interrupt is made up for here.
        if (running.stopRequested || m_stopping)
            connection.interrupt();
    }

    std::unique_ptr<ProxySession> session;
    try {
        session = m_factory();
    } catch (const std::exception &e) {
        core::logLine(QByteArray("Proxy: cannot start a session: ") + e.what());
    }
    if (session) {
        bool stopAtOnce = false;
        {
            QMutexLocker lock(&m_mutex);
            Running &running = m_running[id];
            running.session = session.get();
            // Read under the lock that publishes the pointer: a stop() before this moment is seen
            // here, and a later one finds the session and calls requestStop() itself.
            stopAtOnce = running.stopRequested || m_stopping;
        }
        if (stopAtOnce)
            session->requestStop();
        try {
            session->run(connection);
        } catch (const std::exception &e) {
            // A fault in one session ends that session only.
            core::logLine(QByteArray("Proxy: session error: ") + e.what());
        } catch (...) {
            core::logLine("Proxy: session error");
        }
        {
            // The pointer is withdrawn under the lock before the session is destroyed, so stop()
            // cannot call into a dead object. The entry is looked up anew because other inserts
            // may have moved the table's contents.
            QMutexLocker lock(&m_mutex);
            m_running[id].session = nullptr;
        }
        session.reset();
    }
    // The lock is released before the connection is destroyed, as locals go in reverse order; by
    // then stop() can no longer find the connection.
    QMutexLocker lock(&m_mutex);
    m_running[id].connection = nullptr;
}

void SessionListener::reap(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    // Both the queued finished signal and stop() may ask for the same id; the second call finds no
    // entry and does nothing.
    const auto it = m_running.find(id);
    if (it == m_running.end())
        return;
    QThread *thread = it->thread;
    m_running.erase(it);
    const int active = int(m_running.size());
    lock.unlock();
    // The thread may still be winding down after reporting its end, and a QThread must not be
    // deleted while it runs.
    thread->wait();
    delete thread;
    Q_EMIT sessionCountChanged(active);
}

void SessionListener::stop(int graceMs)
{
    if (m_server->isListening())
        m_server->close();
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        // requestStop() is called with the mutex held, so an implementation must not wait for
        // anything that needs this listener's lock.
        for (Running &running : m_running) {
            running.stopRequested = true;
            if (running.connection)
                running.connection->interrupt();
            if (running.session)
                running.session->requestStop();
        }
    }
    QElapsedTimer waited;
    waited.start();
    bool warned = false;
    for (;;) {
        QList<quint64> finished;
        {
            QMutexLocker lock(&m_mutex);
            if (m_running.isEmpty())
                break;
            // Ids are collected first and reaped after unlocking, because reap() takes the same
            // mutex and erases from this table.
            for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) {
                if (it->thread->isFinished())
                    finished.append(it.key());
            }
        }
        for (quint64 id : finished)
            reap(id);
        if (!finished.isEmpty())
            continue;
        // Sessions may be blocked in a call into this thread: serve it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending, so this short sleep keeps the
        // loop from spinning. The grace time decides only when the single log line is written.
        QThread::msleep(2);
        if (!warned && waited.elapsed() > graceMs) {
            warned = true;
            core::logLine("Proxy: waiting for sessions to end");
        }
    }
}

} // namespace qv::proxy
