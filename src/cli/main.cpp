/*
 * Starts the command line program: it reads the global options, sets the data directory, then
 * finds the named command among the registered ones and runs it with a context. Commands add
 * themselves through static registration objects in their own sources, so none is named here. The
 * command's return value becomes the exit code of the process.
 */
#include "cli/CliCommand.h"

#include "core/DataDir.h"
#include "core/PrivateFiles.h"

#include <QCoreApplication>

#include <cstdio>

using namespace qv;

namespace {

void printHelp(QTextStream &out)
{
    out << "quorvex-cli [--data-dir DIR] [--json] COMMAND ...\n\ncommands:\n";
    // `auto` makes a copy, so sorting for display leaves the registered order alone. That order
    // depends on static initialisation across sources and is not fixed by the language.
    auto groups = cli::CommandRegistration::all();
    std::sort(groups.begin(), groups.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    for (const auto &group : groups)
        out << "  " << group.synopsis << '\n';
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes first, ahead of all code here that could create a file.
    core::restrictNewFilesToOwner();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvex"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    QString dataDir;
    bool json = false;
    // Only options before the command are read here; the first word without "--" ends the loop,
    // and later options are left to the command.
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QStringLiteral("--json")) {
            // As the last word, "--data-dir" has no value, fails this test and is reported as an
            // unknown option.
            json = true;
        } else if (option == QStringLiteral("--data-dir") && !args.isEmpty()) {
            dataDir = args.takeFirst();
        } else if (option == QStringLiteral("--help")) {
            printHelp(out);
            return cli::kOk;
        } else {
            err << "usage: unknown option " << option << Qt::endl;
            return cli::kUsage;
        }
    }
    if (args.isEmpty()) {
        printHelp(err);
        return cli::kUsage;
    }
    // --json may also follow the command.
    if (args.removeAll(QStringLiteral("--json")) > 0)
        json = true;

    // Must precede the command, whose files are looked up in this directory.
    core::DataDir::setPath(core::DataDir::resolve(dataDir));

    const QString name = args.takeFirst();
    for (const auto &group : cli::CommandRegistration::all()) {
        if (group.name == name) {
            cli::Context context(args, json, out, err);
            const int rc = group.run(context);
            // Commands often end lines with '\n' alone, so the buffered text is pushed out before
            // the return.
            out.flush();
            err.flush();
            return rc;
        }
    }
    err << "usage: unknown command " << name << Qt::endl;
    return cli::kUsage;
}
