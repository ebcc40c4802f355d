/*
 * Dumps the spam and good word lists of an analyzer base file, either as one JSON object or as two
 * indented lists with their sizes. The file is given by path, so neither a mailbox nor the data
 * directory lock is involved. Words are held as Windows-1251 bytes, and both output forms decode
 * them to Unicode.
 */
#include "cli/CliCommand.h"

#include "classify/AnalyzerBase.h"
#include "core/Cp1251.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

QJsonArray wordsJson(const classify::TStringsArray &words)
{
    QJsonArray array;
    for (const QByteArray &word : words)
        array.append(core::fromCp1251(word));
    return array;
}

int runBase(Context &ctx)
{
    const QString usage = QStringLiteral("base dump FILE.sdb");
    // The size is tested first, so first() here and at(1) below have an element to return.
    if (ctx.args().size() != 2 || ctx.args().first() != QStringLiteral("dump"))
        return ctx.usage(usage);
    const auto loaded = classify::LoadAnalyzerBase(ctx.args().at(1));
    if (!loaded.ok())
        return ctx.fail(QStringLiteral("base dump: ") + loaded.error);
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("SpamWords"), wordsJson(loaded.base.SpamWords)},
                                  {QStringLiteral("GoodWords"), wordsJson(loaded.base.GoodWords)}});
        return kOk;
    }
    // The count is printed even for an empty list, which then shows as 0 with no words under it.
    ctx.out() << "SpamWords: " << loaded.base.SpamWords.size() << '\n';
    for (const QByteArray &word : loaded.base.SpamWords)
        ctx.out() << "  " << core::fromCp1251(word) << '\n';
    ctx.out() << "GoodWords: " << loaded.base.GoodWords.size() << '\n';
    for (const QByteArray &word : loaded.base.GoodWords)
        ctx.out() << "  " << core::fromCp1251(word) << '\n';
    return kOk;
}

const CommandRegistration registration({QStringLiteral("base"), QStringLiteral("base dump FILE.sdb"), runBase});

} // namespace
} // namespace qv::cli
