// The local POP3 proxy under load, in one run against a private Dovecot:
//
// 1. One client (Python's poplib: LIST, UIDL, then RETR of every message)
//    downloads a mailbox of a few thousand messages directly from Dovecot,
//    then the same mailbox through the proxy, which judges every message,
//    runs the processing pass (strict mode) and serves RETR from the stored
//    texts; the passed-through LIST and UIDL keep their one-second pause.
// 2. 50 clients at once, each on its own mailbox, through the proxy.
//
// Prints the times, the ratio proxy / direct, the process's peak memory
// (VmHWM) and its peak thread count.
//
//   bench_pop3_proxy [messages=3000] [concurrent clients=50] [messages per client=20]
//
// The rig and the private Dovecot come from the test support library:
// bench-libs: qv_proxy qv_test_support

#include "proxy/Pop3ProxyRig.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace qv;

namespace {

// Runs in a separate Python process, so its work counts neither in this process's memory nor in
// its threads. The clock starts before the connection and stops after QUIT. The keys of the
// printed JSON object must match those that Client::result reads.
const char kClient[] = R"PY(
import json, poplib, sys, time
start = time.monotonic()
p = poplib.POP3(sys.argv[1], int(sys.argv[2]), timeout=600)
p.user(sys.argv[3])
p.pass_(sys.argv[4])
count = len(p.list()[1])
p.uidl()
total = 0
for i in range(1, count + 1):
    total += p.retr(i)[2]
p.quit()
print(json.dumps({'count': count, 'bytes': total, 'seconds': time.monotonic() - start}))
)PY";

// The number selects the subject and the first body line, and the index stands for the mailbox.
// Together they make the Message-ID unique, such as b7.3 for message 7 of mailbox 3.
QByteArray message(int number, int index)
{
    QByteArray text = "From: Sender " + QByteArray::number(index) + " <s" + QByteArray::number(index)
                      + "@example.org>\r\nTo: user@example.org\r\nSubject: Report " + QByteArray::number(number)
                      + "\r\nMessage-ID: <b" + QByteArray::number(number) + '.' + QByteArray::number(index)
                      + "@example.org>\r\n\r\n";
    static const QList<QByteArray> lines = {
        "The project meeting moved to Thursday; please bring the budget report.",
        "Minutes of the last meeting are attached below for review and comment.",
        "Schedule: design review at ten, planning at two, retrospective at four.",
        ".A line that starts with a dot, to be stuffed on the wire.",
    };
    // Goes round the four lines six times, starting at a different one for neighbouring numbers.
    // The bodies differ in order but not in length, so message sizes vary only with the digits in
    // the headers.
    for (int i = 0; i < 24; ++i)
        text += lines.at((number + i) % lines.size()) + "\r\n";
    return text;
}

struct ProcStatus {
    qint64 hwmKb = 0;
    int threads = 0;
};

// Reads the kernel's figures for this process alone; Dovecot and the Python clients are not in
// them. If the file cannot be opened, both values stay 0.
ProcStatus procStatus()
{
    ProcStatus s;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return s;
    // Files under /proc report a size of 0, so the text is read in one go instead of looping until
    // the end of the file.
    for (const QByteArray &line : file.readAll().split('\n')) {
        // For "VmHWM:   51200 kB" the key is cut off, the blanks are trimmed and the first word,
        // 51200, is kept. Without the trim the first piece would be empty.
        if (line.startsWith("VmHWM:"))
            s.hwmKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        else if (line.startsWith("Threads:"))
            s.threads = line.mid(8).trimmed().toInt();
    }
    return s;
}

// What one client reported. The defaults describe a failure, so a client without output counts as
// not ok with zero messages.
struct Run {
    bool ok = false;
    int count = 0;
    qint64 bytes = 0;
    double seconds = 0;
    QByteArray error;
};

// One Python client process, started by the constructor without waiting for it. Call result() once
// running() has turned false; it consumes the process's output, so a second call would find
// nothing.
class Client
{
public:
    Client(const QString &script, quint16 port, const QByteArray &user, const QByteArray &password)
    {
        // The order of the arguments is the script's sys.argv[1] to sys.argv[4]: host, port, user,
        // password.
        m_process.start(QStringLiteral("python3"), {script, QStringLiteral("127.0.0.1"), QString::number(port),
                                                    QString::fromLatin1(user), QString::fromLatin1(password)});
    }
    // A process that failed to start is also not running, so waiting for it ends and result()
    // reports the failure.
    bool running() { return m_process.state() != QProcess::NotRunning; }
    Run result()
    {
        Run r;
        m_process.waitForFinished(1000);
        const QJsonObject o = QJsonDocument::fromJson(m_process.readAllStandardOutput()).object();
        // The exit code alone is not enough: a client that never started can leave it at 0, but it
        // has printed no JSON.
        r.ok = m_process.exitCode() == 0 && !o.isEmpty();
        r.count = o.value(QStringLiteral("count")).toInt();
        r.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
        r.seconds = o.value(QStringLiteral("seconds")).toDouble();
        // Keeps the end of the error output, where a Python traceback names the exception.
        r.error = m_process.readAllStandardError().right(400);
        return r;
    }

private:
    QProcess m_process;
};

// Waits for the clients while this thread serves the proxy's sessions,
// sampling the thread count.
void serveWhile(std::vector<std::unique_ptr<Client>> &clients, int &peakThreads)
{
    for (;;) {
        bool any = false;
        for (auto &c : clients)
            any = any || c->running();
        if (!any)
            return;
        // Wakes at once for a session's call, as the program's event loop
        // does.
        QEventLoop loop;
        // The timer is what ends this loop, so clients are checked and threads sampled about every
        // 20 ms. A thread that lives for less time can be missed, and the end of the last client
        // is noticed up to that much late.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        peakThreads = std::max(peakThreads, procStatus().threads);
    }
}

} // namespace

// Fills the mailboxes, measures one client directly and then through the proxy, and after that all
// the concurrent clients. Wrong arguments return 2, a failed step 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Missing arguments take the defaults, while text that is no number becomes 0 and is caught by
    // the range check below.
    const int messages = args.value(0, QStringLiteral("3000")).toInt();
    const int concurrent = args.value(1, QStringLiteral("50")).toInt();
    const int perClient = args.value(2, QStringLiteral("20")).toInt();
    if (messages < 1 || concurrent < 1 || perClient < 1) {
        std::fprintf(stderr, "usage: bench_pop3_proxy [messages] [concurrent clients] [messages per client]\n");
        return 2;
    }

    test::DovecotServer dovecot;
    dovecot.addUser("big", "big-pw");
    for (int i = 0; i < concurrent; ++i)
        dovecot.addUser("u" + QByteArray::number(i), "pw");
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(error));
        return 1;
    }
    for (int n = 1; n <= messages; ++n)
        dovecot.deliver("big", message(n, 0));
    // Mailbox index 0 belongs to the big mailbox, hence i + 1: the first message of u0 is b1.1,
    // that of the big one b1.0, and no two mailboxes share a Message-ID.
    for (int i = 0; i < concurrent; ++i) {
        for (int n = 1; n <= perClient; ++n)
            dovecot.deliver("u" + QByteArray::number(i), message(n, i + 1));
    }

    QTemporaryDir work;
    const QString script = work.filePath(QStringLiteral("client.py"));
    {
        // The inner block closes the file, and so flushes it, before a client reads the script.
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(kClient) < 0)
            return 1;
    }

    test::TempDataDir dir;
    test::Pop3ProxyRig rig(dir);
    rig.settings.edit([](core::SettingsValues &v) {
        v.rgCheckMode = 0;
        v.rgWorkMode = 0;
        v.chArchive = false;
    });
    rig.addAccount("big", dovecot.pop3Port(), "big", "big-pw");
    for (int i = 0; i < concurrent; ++i)
        rig.addAccount("u" + QByteArray::number(i), dovecot.pop3Port(), "u" + QByteArray::number(i), "pw");
    if (!rig.start({}, 1000)) {
        std::fprintf(stderr, "proxy does not listen\n");
        return 1;
    }
    // Taken after the setup and before the first client, so that the later figures can be set
    // against it.
    const ProcStatus before = procStatus();
    std::printf("mailbox: %d messages of about %lld bytes; process before: %lld KiB peak, %d threads\n", messages,
                qint64(message(1, 0).size()), before.hwmKb, before.threads);

    int peakThreads = before.threads;
    std::vector<std::unique_ptr<Client>> one;
    one.push_back(std::make_unique<Client>(script, dovecot.pop3Port(), "big", "big-pw"));
    serveWhile(one, peakThreads);
    const Run direct = one.front()->result();
    // Destroys the finished direct client, so that front() below is the proxied one.
    one.clear();
    one.push_back(std::make_unique<Client>(script, rig.port(),
                                           "127.0.0.1:big:" + QByteArray::number(dovecot.pop3Port()), "big-pw"));
    serveWhile(one, peakThreads);
    const Run proxied = one.front()->result();
    // The ratio means something only if both runs fetched the whole mailbox, so a short count is
    // as fatal as a failed client.
    if (!direct.ok || !proxied.ok || direct.count != messages || proxied.count != messages) {
        std::fprintf(stderr, "single client failed: direct %d (%s), proxy %d (%s)\n", direct.count,
                     direct.error.constData(), proxied.count, proxied.error.constData());
        return 1;
    }
    std::printf("one client: direct %.2f s, through the proxy %.2f s (%lld bytes each); ratio proxy/direct %.2f\n",
                direct.seconds, proxied.seconds, proxied.bytes, proxied.seconds / direct.seconds);
    // The desk keeps its times in milliseconds: opened at 1200 and closed at 5200 prints 4.00 s of
    // judging.
    std::printf("  of which judging %.2f s (the check task's fetch and judge), "
                "processing pass %.2f s (learning, deletion task)\n",
                (rig.desk.closedAtMs.load() - rig.desk.openedAtMs.load()) / 1000.0, rig.desk.lastPassMs.load() / 1000.0);
    const ProcStatus afterOne = procStatus();
    std::printf("after one client: %lld KiB peak, %d threads now, %d at most\n", afterOne.hwmKb, afterOne.threads,
                peakThreads);

    // Starts the thread peak afresh for the concurrent phase. The memory peak is not reset, so the
    // final figure covers the whole run.
    peakThreads = procStatus().threads;
    QElapsedTimer clock;
    // Started before the processes are launched, so the wall time includes starting Python, which
    // the clients' own times leave out.
    clock.start();
    std::vector<std::unique_ptr<Client>> many;
    for (int i = 0; i < concurrent; ++i)
        many.push_back(std::make_unique<Client>(script, rig.port(),
                                                "127.0.0.1:u" + QByteArray::number(i) + ':'
                                                    + QByteArray::number(dovecot.pop3Port()),
                                                "pw"));
    serveWhile(many, peakThreads);
    const double wall = clock.elapsed() / 1000.0;
    int ok = 0;
    double slowest = 0;
    for (auto &c : many) {
        const Run r = c->result();
        // Only a client that got its full mailbox is complete. poplib reports "-ERR EOF" when the
        // connection closes without a reply; those clients are not printed as failures, and the
        // exit code sets the desk's warnings count against them.
        if (r.ok && r.count == perClient)
            ++ok;
        else if (!r.error.contains("-ERR EOF"))
            std::fprintf(stderr, "client failed: %s\n", r.error.constData());
        // A client that failed before printing its JSON has a time of 0 and does not affect the
        // maximum.
        slowest = std::max(slowest, r.seconds);
    }
    const ProcStatus end = procStatus();
    std::printf("%d concurrent clients x %d messages: %d complete, %.2f s wall, slowest client %.2f s; "
                "processing passes %d; clients turned away while a pass ran %d; peak threads %d; "
                "peak memory %lld KiB\n",
                concurrent, perClient, ok, wall, slowest, rig.desk.passes.load(), rig.desk.warnings.load(),
                peakThreads, end.hwmKb);
    // A client that arrives while a pass runs is closed without a greeting
    // and would try again later.
    return ok + rig.desk.warnings.load() >= concurrent ? 0 : 1;
}
