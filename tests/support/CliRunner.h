#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace qv::test {

class TempDataDir;

struct CliRun {
    int exitCode = -1; // -1 when the process crashed
    QByteArray out;
    QByteArray err;
};

// Runs quorvex-cli on the data directory of `dir` and waits for it (30 s at
// most; a CLI that does not run ends the test). `childSetup`, when given,
// runs in the child before the program starts (for instance to drop rights).
CliRun runCli(const TempDataDir &dir, const QStringList &args, const std::function<void()> &childSetup = {});

// `quorvex-cli serve` on the data directory of `dir`, its proxies on ports
// chosen by the system; killed when the object goes if still running.
class ServeProcess
{
public:
    explicit ServeProcess(const TempDataDir &dir);
    ~ServeProcess();
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    // The POP3 port from the first lines of output; 0 when serve did not start.
    quint16 waitForPort() { return waitForListening("POP3"); }
    // The IMAP port, once waitForPort() has seen the POP3 one.
    quint16 imapPort() { return waitForListening("IMAP"); }
    // SIGTERM, then the exit code (-1 when it did not stop).
    int stop();
    QByteArray output() { return m_out + m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    quint16 waitForListening(const char *protocol);

    QProcess m_process;
    QByteArray m_out;
};

} // namespace qv::test
