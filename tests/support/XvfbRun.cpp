/*
 * Starts the running test executable again through xvfb-run with one test function as argument,
 * waits for it and turns the outcome into an XvfbRun. A missing xvfb-run shows only in available,
 * with failure left empty, so callers need to look at both.
 */
#include "support/XvfbRun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace qv::test {

XvfbRun runTestFunctionUnderXvfb(const QString &testFunction)
{
    XvfbRun run;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    run.available = !xvfb.isEmpty();
    if (!run.available)
        return run;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -a makes xvfb-run pick a free display number, so an X server already running does not get in
    // the way.
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                       QCoreApplication::applicationFilePath(), testFunction});
    if (!child.waitForStarted()) {
        run.failure = QStringLiteral("xvfb-run did not start: ") + child.errorString();
        return run;
    }
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        run.failure = QStringLiteral("the X run did not finish");
        return run;
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // QtTest exits with 0 after a skip, so the output is searched too. The match is
    // case-sensitive: "0 skipped" in the totals does not count.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || output.contains(u"SKIP"))
        run.failure = output;
    return run;
}

} // namespace qv::test
