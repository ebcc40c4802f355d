#include "cli/CliCommand.h"
#include "cli/CliMailState.h"

#include "cli/CliData.h"

#include "archive/ArchiveStore.h"
#include "backup/BaseRollback.h"
#include "classify/JudgeSetup.h"
#include "classify/ThresholdCalibration.h"
#include "core/Cp1251.h"
#include "mail/MessageSummary.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

const QString kUsage = QStringLiteral(
    "bases snapshots | bases rollback NAME | bases default NAME | bases every N | bases calibrate NAME");

int showOutcome(Context &ctx, const backup::RollbackOutcome &outcome)
{
    if (!outcome.ok)
        return ctx.fail(outcome.message.isEmpty() ? QStringLiteral("nothing restored") : outcome.message);
    if (!outcome.message.isEmpty())
        ctx.out() << outcome.message << '\n';
    return kOk;
}

QString percent(double share)
{
    return QString::number(100 * share, 'f', 1) + QLatin1Char('%');
}

QJsonObject ratesJson(const classify::ThresholdRates &r)
{
    return {{QStringLiteral("Low"), r.low},
            {QStringLiteral("High"), r.high},
            {QStringLiteral("Slider1"), classify::SliderForThreshold(r.high)},
            {QStringLiteral("Slider2"), classify::SliderForThreshold(r.low)},
            {QStringLiteral("SpamCaught"), r.spamCaught},
            {QStringLiteral("SpamUnsure"), r.spamUnsure},
            {QStringLiteral("HamAsSpam"), r.hamAsSpam},
            {QStringLiteral("HamUnsure"), r.hamUnsure}};
}

void printRates(Context &ctx, const QString &title, const classify::ThresholdRates &r)
{
    ctx.out() << title << ": not spam up to " << r.low << ", spam from " << r.high << " (sliders "
              << classify::SliderForThreshold(r.high) << ", " << classify::SliderForThreshold(r.low)
              << "): spam caught " << percent(r.spamCaught) << ", spam unsure " << percent(r.spamUnsure)
              << ", good mail judged spam " << percent(r.hamAsSpam) << ", good mail unsure "
              << percent(r.hamUnsure) << '\n';
}

// Scores the archived messages (marked spam or not spam) with the mailbox's
// analyzer in force and suggests thresholds; also tells how much the mailbox
// has learnt. The archive holds what was processed, so the rates are those
// of mail the analyzer has learnt from: a little better than on new mail.
int runCalibrate(Context &ctx, const QString &name)
{
    const auto account = findMailbox(ctx, name);
    if (!account)
        return kFailed;
    core::SettingsValues settings = readSettingsForCli(ctx);
    settings.chCheckVir = false;
    QString baseError;
    const classify::MessageJudge judge = classify::PrepareJudge(*account, settings, nullptr, nullptr, &baseError);
    if (!baseError.isEmpty())
        return ctx.fail(QStringLiteral("bases calibrate: the analyzer base cannot be read: ") + baseError);

    const QString archive = archive::liveArchiveBase();
    const archive::ArchiveIndex index = archive::ReadArchiveIndex(archive);
    if (!index.error.isEmpty())
        ctx.err() << "warning: archive: " << index.error << Qt::endl;
    QList<int> spamScores;
    QList<int> hamScores;
    for (const archive::ArchiveIndexEntry &entry : index.entries) {
        if (entry.Mark > 1)
            continue;
        const auto text = archive::ReadArchiveText(archive, entry.DataOffset, entry.DataLength);
        if (!text)
            continue;
        const int p = classify::RoundProbability(classify::AnalyzerProbability(mail::summarizeMessage(*text), judge));
        (entry.Mark == 1 ? spamScores : hamScores).append(p);
    }
    const classify::ThresholdRates now =
        classify::RatesFor(spamScores, hamScores, judge.thresholds.low, judge.thresholds.high);
    const classify::ThresholdRates suggested = classify::SuggestThresholds(spamScores, hamScores);
    const classify::LearningHealth health =
        classify::AssessLearning(classify::LoadStatisticalBase(classify::statisticalBaseFile(account->Name)).base);
    const QString mode = judge.mode == classify::AnalyzerMode::Statistical ? QStringLiteral("statistical")
                                                                           : QStringLiteral("classic");
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("Mailbox"), name},
                                  {QStringLiteral("Analyzer"), mode},
                                  {QStringLiteral("ArchivedSpam"), int(spamScores.size())},
                                  {QStringLiteral("ArchivedGood"), int(hamScores.size())},
                                  {QStringLiteral("Current"), ratesJson(now)},
                                  {QStringLiteral("Suggested"), ratesJson(suggested)},
                                  {QStringLiteral("LearntSpam"), qint64(health.spamMessages)},
                                  {QStringLiteral("LearntGood"), qint64(health.hamMessages)},
                                  {QStringLiteral("Warning"), health.warning}});
        return kOk;
    }
    ctx.out() << name << ": " << mode << " analyzer; learnt " << health.spamMessages << " spam and "
              << health.hamMessages << " good messages\n";
    if (!health.warning.isEmpty())
        ctx.out() << "warning: " << health.warning << '\n';
    ctx.out() << "archived messages scored: " << spamScores.size() << " spam, " << hamScores.size() << " good\n";
    if (spamScores.isEmpty() || hamScores.isEmpty()) {
        ctx.out() << "the archive needs messages of both kinds for a suggestion; thresholds left as they are"
                  << Qt::endl;
        return kOk;
    }
    printRates(ctx, QStringLiteral("now"), now);
    printRates(ctx, QStringLiteral("suggested"), suggested);
    ctx.out().flush();
    return kOk;
}

int runBases(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsage);
    const QString verb = ctx.args().takeFirst();
    CliMailState state;
    if (verb == u"snapshots") {
        if (!ctx.args().isEmpty())
            return ctx.usage(kUsage);
        if (!state.open(ctx, false, false))
            return kFailed;
        QJsonArray array;
        for (const backup::BaseSnapshot &s : backup::ListBaseSnapshots(state.accounts)) {
            const QJsonObject object{{QStringLiteral("Mailbox"), core::fromCp1251(s.mailbox)},
                                     {QStringLiteral("BackUpDate"), core::fromCp1251(s.backUpDate)},
                                     {QStringLiteral("AnalisCount"), core::fromCp1251(s.analisCount)}};
            if (ctx.json())
                array.append(object);
            else
                ctx.out() << core::fromCp1251(s.mailbox) << '\t' << core::fromCp1251(s.backUpDate) << '\t'
                          << core::fromCp1251(s.analisCount) << '\n';
        }
        if (ctx.json())
            ctx.printJson(array);
        return kOk;
    }
    if (ctx.args().size() != 1)
        return ctx.usage(kUsage);
    const QString argument = ctx.args().takeFirst();
    if (verb == u"calibrate")
        return runCalibrate(ctx, argument);
    if (!ctx.lockDataForChange())
        return kFailed;
    if (!state.open(ctx, false))
        return kFailed;
    const bool unprocessed = state.mailboxes.anyHasEntries();
    if (verb == u"every") {
        bool ok = false;
        const uint every = argument.toUInt(&ok);
        if (!ok || every < 1 || every > 0xFFFF)
            return ctx.usage(kUsage);
        QString error;
        if (!backup::SetBackUpEveryAll(state.accounts, quint16(every), &error))
            return ctx.fail(error);
        return kOk;
    }
    const int index = state.mailboxIndex(ctx, argument);
    if (index < 0)
        return kFailed;
    const QByteArray key = "db\\" + state.mailboxes.at(index).Name + ".sdb";
    if (verb == u"rollback")
        return showOutcome(ctx, backup::RestoreBaseSnapshot(key, unprocessed));
    if (verb == u"default")
        return showOutcome(ctx, backup::RestoreDefaultBase(key, unprocessed));
    return ctx.usage(kUsage);
}

const CommandRegistration kBases({QStringLiteral("bases"), kUsage + QStringLiteral("   analyzer base copies"),
                                  runBases});

} // namespace
} // namespace qv::cli
