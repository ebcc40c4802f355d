/*
 * Scores mail files for spam and prints a whole-number probability and a verdict for each. The
 * options and settings fill one MessageJudge, which gets the base of either the classic or the
 * statistical analyzer; the thresholds are computed once, and then each file is read, summarized
 * and scored with that same judge. The first file that cannot be read ends the run.
 */
#include "cli/CliData.h"

#include "classify/MessageJudge.h"
#include "classify/StatisticalBase.h"
#include "mail/MessageSummary.h"
#include "store/AccountList.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

// Both limits belong to their band: with low 20 and high 80, 20 is not spam, 21 to 79 are unsure
// and 80 is spam. The high limit is tested first, so it wins if the two are equal.
QString band(int probability, const classify::Thresholds &t)
{
    if (probability >= t.high)
        return QStringLiteral("spam");
    if (probability <= t.low)
        return QStringLiteral("not spam");
    return QStringLiteral("unsure");
}

int runScore(Context &ctx)
{
    const QString usage = QStringLiteral(
        "score (--mailbox NAME | --base FILE.sdb|FILE.swc) [--words N] [--headers-only] FILE...");
    bool hasMailbox = false;
    bool hasBase = false;
    bool hasWords = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &hasMailbox);
    QString basePath = ctx.takeOption(QStringLiteral("base"), &hasBase);
    const QString wordsText = ctx.takeOption(QStringLiteral("words"), &hasWords);
    const bool headersOnly = ctx.takeFlag(QStringLiteral("headers-only"));
    // The two flags are equal when both or neither were given, so this demands exactly one source.
    if (hasMailbox == hasBase || ctx.args().isEmpty())
        return ctx.usage(usage);

    const core::SettingsValues settings = readSettingsForCli(ctx);
    // The settings supply the word limit unless --words overrides it; only the typed value is
    // checked to be positive.
    int words = settings.tbAIlines;
    if (hasWords) {
        bool ok = false;
        words = wordsText.toInt(&ok);
        if (!ok || words <= 0)
            return ctx.usage(usage);
    }
    // A mailbox is scored by the analyzer in force; a base file by the
    // analyzer its extension names.
    classify::MessageJudge judge;
    judge.settings.wordLimit = words;
    judge.settings.headersOnly = headersOnly;
    if (hasMailbox) {
        const auto account = findMailbox(ctx, mailbox);
        if (!account)
            return kFailed;
        // Only the value 1 selects the statistical analyzer; any other falls to the classic one.
        judge.mode = settings.rgAnalyzerMode == 1 ? classify::AnalyzerMode::Statistical
                                                  : classify::AnalyzerMode::Classic;
        // basePath is still empty here, since --mailbox excludes --base. From this point both ways
        // of naming a base go on through the same variable.
        basePath = judge.mode == classify::AnalyzerMode::Statistical ? classify::statisticalBaseFile(account->Name)
                                                                     : store::AccountList::baseFile(account->Name);
    } else if (basePath.endsWith(QLatin1String(classify::kStatisticalBaseExtension))) {
        // The extension is compared with regard to case. Any other name leaves the judge in its
        // default mode.
        judge.mode = classify::AnalyzerMode::Statistical;
    }
    // The mode decides which member is filled: counts for the statistical analyzer, base for the
    // classic one. A base that fails to load ends the command before any file is read.
    if (judge.mode == classify::AnalyzerMode::Statistical) {
        classify::StatisticalBaseLoad loaded = classify::LoadStatisticalBase(basePath);
        if (!loaded.ok())
            return ctx.fail(QStringLiteral("score: ") + loaded.error);
        judge.counts = std::make_shared<const classify::StatisticalIndex>(loaded.base);
    } else {
        const auto loaded = classify::LoadAnalyzerBase(basePath);
        if (!loaded.ok())
            return ctx.fail(QStringLiteral("score: ") + loaded.error);
        judge.base = loaded.base;
    }
    const auto thresholds = classify::ComputeThresholds(settings.slider1, settings.slider2);

    QJsonArray results;
    // If a later file cannot be read, the text lines for earlier files have already been written,
    // but no JSON appears, because the array is printed only after the loop.
    for (const QString &file : ctx.args()) {
        const auto raw = readInputFile(ctx, file);
        if (!raw)
            return kFailed;
        const mail::MessageSummary summary = mail::summarizeMessage(*raw);
        // The verdict is taken from the rounded number, the same one that is printed, so the two
        // cannot disagree at a threshold.
        const int p = classify::RoundProbability(classify::AnalyzerProbability(summary, judge));
        if (ctx.json()) {
            results.append(QJsonObject{{QStringLiteral("File"), file},
                                       {QStringLiteral("Probability"), p},
                                       {QStringLiteral("Band"), band(p, thresholds)}});
        } else {
            ctx.out() << p << ' ' << band(p, thresholds) << ' ' << file << '\n';
        }
    }
    if (ctx.json())
        ctx.printJson(results);
    return kOk;
}

// The synopsis is repeated from runScore; change both together.
const CommandRegistration registration(
    {QStringLiteral("score"),
     QStringLiteral("score (--mailbox NAME | --base FILE.sdb|FILE.swc) [--words N] [--headers-only] FILE..."),
     runScore});

} // namespace
} // namespace qv::cli
