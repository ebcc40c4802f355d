#include "support/CliRunner.h"

#include "support/TempDataDir.h"

#include <QProcess>

namespace qv::test {

CliRun runCli(const TempDataDir &dir, const QStringList &args)
{
    QProcess process;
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

} // namespace qv::test
