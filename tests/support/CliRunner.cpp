/*
 * Runs the command-line program as a child process for tests, on the data folder inside a
 * TempDataDir. runCli() starts it once and collects its exit code and output after it ends.
 * ServeProcess keeps it running as a server: the output it prints gathers in m_out, and
 * waitForListening() searches that text for the port each proxy reports.
 */
#include "support/CliRunner.h"

#include "support/TempDataDir.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace qv::test {

CliRun runCli(const TempDataDir &dir, const QStringList &args, const std::function<void()> &childSetup)
{
    QProcess process;
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(QStringLiteral(QUORVEX_CLI_PATH),
                  QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data")} + args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000))
        qFatal("quorvex-cli did not run");
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ServeProcess::ServeProcess(const TempDataDir &dir)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(QUORVEX_CLI_PATH),
                    {QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data"), QStringLiteral("serve"),
                     QStringLiteral("--pop3-port"), QStringLiteral("0"), QStringLiteral("--imap-port"),
                     QStringLiteral("0")});
}

ServeProcess::~ServeProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int ServeProcess::stop()
{
    m_process.terminate();
    // After a timeout the child is left running, and the destructor then kills it.
    if (!m_process.waitForFinished(30000))
        return -1;
    m_out += m_process.readAllStandardOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

quint16 ServeProcess::waitForListening(const char *protocol)
{
    QElapsedTimer timer;
    timer.start();
    const QRegularExpression pattern(QLatin1String(protocol)
                                     + QStringLiteral(" proxy listening on 127\\.0\\.0\\.1:(\\d+)"));
    for (;;) {
        // Text is added and never dropped, so an IMAP line that arrived during the search for POP3
        // is still found by the next call.
        m_out += m_process.readAllStandardOutput();
        const auto match = pattern.match(QString::fromUtf8(m_out));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
        // Tested after the read and the match, so a line already printed counts even if the
        // process has ended since.
        if (timer.elapsed() >= 20000 || m_process.state() == QProcess::NotRunning)
            return 0;
        m_process.waitForReadyRead(100);
    }
}

} // namespace qv::test
