/*
 * Prints the program version as text or as a JSON object, refuses extra arguments, and registers
 * itself under its name through a static object.
 */
#include "cli/CliCommand.h"

#include <QJsonObject>

namespace qv::cli {
namespace {

int runVersion(Context &ctx)
{
    // The command word is already gone from the arguments, so anything left is surplus.
    if (!ctx.args().isEmpty())
        return ctx.usage(QStringLiteral("version"));
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("version"), QStringLiteral(QUORVEX_VERSION)}});
    else
        ctx.out() << "Quorvex " << QUORVEX_VERSION << Qt::endl;
    return kOk;
}

const CommandRegistration registration({QStringLiteral("version"), QStringLiteral("version"), runVersion});

} // namespace
} // namespace qv::cli
