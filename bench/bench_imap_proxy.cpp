// The IMAP proxy's cost: a client fetching a mailbox through the proxy
// against the same client fetching it directly from a private Dovecot, in the
// same run, once with one FETCH for all messages (throughput) and once with a
// FETCH per message (a round trip each); then many clients at once through
// the proxy, each on its own mailbox, with the process's peak memory and
// thread count. Prints the times and the ratios proxy / direct (1 means no
// cost).
//
//   bench_imap_proxy [messages=2000] [message size in bytes=4000] [clients=50]
//
// bench-libs: qv_proxy qv_test_support

#include "mail/TIMAP2005.h"
#include "proxy/ImapProxy.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qv;

namespace {

QByteArray makeMessage(int n, int size)
{
    QByteArray message = "From: sender" + QByteArray::number(n) + "@example.org\r\nTo: bench@example.org\r\nSubject: message "
                         + QByteArray::number(n) + "\r\n\r\n";
    while (message.size() < size)
        message += "The quick brown fox jumps over the lazy dog " + QByteArray::number(message.size()) + "\r\n";
    return message;
}

// A blocking IMAP client that counts what it receives and keeps nothing.
class CountingClient
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            return false;
        return exchange({}, mail::ImapReplyScanner::Mode::FirstLine);
    }
    // Sends `command` (tag "t1") and reads up to its tagged answer.
    bool command(const QByteArray &text)
    {
        return exchange("t1 " + text + "\r\n", mail::ImapReplyScanner::Mode::Tagged);
    }
    qint64 received() const { return m_received; }
    // The bytes of the messages themselves (the literals), which must be the
    // same through the proxy; the tagged answers carry the server's timings.
    qint64 literalBytes() const { return m_literalBytes; }

private:
    bool exchange(const QByteArray &command, mail::ImapReplyScanner::Mode mode)
    {
        m_scanner.reset(mode, "t1");
        if (!command.isEmpty()) {
            m_socket.write(command);
            m_socket.flush();
        }
        while (!m_scanner.complete()) {
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(30000))
                return false;
            const QByteArray chunk = m_socket.read(256 * 1024);
            m_received += chunk.size();
            m_scanner.feed(chunk);
        }
        for (const auto &response : m_scanner.responses()) {
            for (const auto &literal : response.literals)
                m_literalBytes += literal.second - literal.first;
        }
        return !m_scanner.failed();
    }

    QTcpSocket m_socket;
    mail::ImapReplyScanner m_scanner;
    qint64 m_received = 0;
    qint64 m_literalBytes = 0;
};

struct Run {
    bool ok = false;
    double seconds = 0;
    qint64 bytes = 0;
};

Run fetchMailbox(quint16 port, const QByteArray &login, int messages, bool oneByOne)
{
    Run r;
    CountingClient client;
    if (!client.connectTo(port) || !client.command("LOGIN " + login + " secret") || !client.command("SELECT INBOX"))
        return r;
    QElapsedTimer clock;
    clock.start();
    const qint64 before = client.literalBytes();
    if (oneByOne) {
        for (int n = 1; n <= messages; ++n) {
            if (!client.command("FETCH " + QByteArray::number(n) + " BODY.PEEK[]"))
                return r;
        }
    } else if (!client.command("FETCH 1:* BODY.PEEK[]")) {
        return r;
    }
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.bytes = client.literalBytes() - before;
    client.command("LOGOUT");
    r.ok = true;
    return r;
}

qint64 statusValue(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs `fetch` on a thread of its own while this thread's events run: the
// listener accepts connections in this thread.
template <typename Fetch>
Run inThread(Fetch fetch)
{
    Run result;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = fetch(); }));
    thread->start();
    while (!thread->wait(5))
        QCoreApplication::processEvents();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int messages = args.size() > 1 ? args[1].toInt() : 2000;
    const int size = args.size() > 2 ? args[2].toInt() : 4000;
    const int clients = args.size() > 3 ? args[3].toInt() : 50;
    const int perClient = qMax(1, messages / 10);

    test::TempDataDir dataDir;
    test::DovecotServer dovecot;
    dovecot.addUser("bench", "secret");
    for (int c = 0; c < clients; ++c)
        dovecot.addUser("many" + QByteArray::number(c), "secret");
    for (int n = 1; n <= messages; ++n)
        dovecot.deliver("bench", makeMessage(n, size));
    for (int c = 0; c < clients; ++c) {
        for (int n = 1; n <= perClient; ++n)
            dovecot.deliver("many" + QByteArray::number(c), makeMessage(n, size));
    }
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(error));
        return 1;
    }

    proxy::ImapProxyEnvironment env;
    proxy::SessionLimits limits;
    limits.maxSessions = qMax(limits.maxSessions, clients + 4);
    proxy::ImapProxy imapProxy(env, limits);
    if (!imapProxy.start(0)) {
        std::fprintf(stderr, "proxy: %s\n", qPrintable(imapProxy.errorString()));
        return 1;
    }
    const QByteArray viaProxy = "127.0.0.1:bench:" + QByteArray::number(dovecot.imapPort());

    std::printf("%d messages of about %d bytes\n", messages, size);
    for (bool oneByOne : {false, true}) {
        double bestDirect = 1e9, bestProxy = 1e9;
        for (int round = 0; round < 3; ++round) {
            const Run direct = inThread([&] { return fetchMailbox(dovecot.imapPort(), "bench", messages, oneByOne); });
            const Run proxied = inThread([&] { return fetchMailbox(imapProxy.port(), viaProxy, messages, oneByOne); });
            if (!direct.ok || !proxied.ok || direct.bytes != proxied.bytes) {
                std::fprintf(stderr, "fetch failed or differs (%lld / %lld bytes)\n", static_cast<long long>(direct.bytes),
                             static_cast<long long>(proxied.bytes));
                return 1;
            }
            bestDirect = qMin(bestDirect, direct.seconds);
            bestProxy = qMin(bestProxy, proxied.seconds);
            std::printf("%s round %d: direct %.3f s, proxy %.3f s (%lld bytes)\n", oneByOne ? "one by one" : "one FETCH",
                        round + 1, direct.seconds, proxied.seconds, static_cast<long long>(direct.bytes));
        }
        std::printf("%s best: direct %.3f s (%.0f messages/s), proxy %.3f s (%.0f messages/s), ratio proxy/direct %.2f\n",
                    oneByOne ? "one by one" : "one FETCH", bestDirect, messages / bestDirect, bestProxy,
                    messages / bestProxy, bestProxy / bestDirect);
    }

    // Many clients at once, each on its own mailbox, through the proxy.
    std::atomic<int> failures{0};
    std::atomic<int> maxThreads{0};
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < clients; ++c) {
        const QByteArray login = "127.0.0.1:many" + QByteArray::number(c) + ':' + QByteArray::number(dovecot.imapPort());
        const quint16 port = imapProxy.port();
        threads.emplace_back(QThread::create([login, port, perClient, &failures] {
            if (!fetchMailbox(port, login, perClient, false).ok)
                ++failures;
        }));
        threads.back()->start();
    }
    bool running = true;
    while (running) {
        running = false;
        QCoreApplication::processEvents();
        for (auto &thread : threads)
            running = running || !thread->wait(1);
        maxThreads = qMax<int>(maxThreads.load(), int(statusValue("Threads:")));
    }
    const double concurrent = clock.nsecsElapsed() / 1e9;
    std::printf("%d clients at once, %d messages each: %.3f s, %d failed; peak threads %d (clients' threads "
                "included); peak memory (VmHWM) %lld KiB\n",
                clients, perClient, concurrent, failures.load(), maxThreads.load(),
                static_cast<long long>(statusValue("VmHWM:")));
    imapProxy.stop();
    return failures.load() == 0 ? 0 : 1;
}
