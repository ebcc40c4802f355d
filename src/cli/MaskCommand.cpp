#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "store/MaskMatches.h"

namespace qv::cli {
namespace {

// Tries a white-list or rule pattern against a text, as the add-address
// dialog's test button does.
int runMask(Context &ctx)
{
    if (ctx.args().size() != 2)
        return ctx.usage(QStringLiteral("mask TEXT MASK"));
    const QByteArray text = core::toCp1251(ctx.args().at(0));
    const QByteArray mask = core::toCp1251(ctx.args().at(1));
    ctx.out() << (store::MaskMatches(text, mask) ? "match" : "no match") << Qt::endl;
    return kOk;
}

const CommandRegistration registration({QStringLiteral("mask"), QStringLiteral("mask TEXT MASK"), runMask});

} // namespace
} // namespace qv::cli
