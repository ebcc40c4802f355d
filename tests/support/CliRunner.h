#pragma once

#include <QByteArray>
#include <QStringList>

namespace qv::test {

class TempDataDir;

struct CliRun {
    int exitCode = -1; // -1 when the process crashed
    QByteArray out;
    QByteArray err;
};

// Runs quorvex-cli on the data directory of `dir` and waits for it (30 s at
// most; a CLI that does not run ends the test).
CliRun runCli(const TempDataDir &dir, const QStringList &args);

} // namespace qv::test
