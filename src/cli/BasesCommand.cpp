/*
 * Lists and restores saved copies of the analyzer bases, sets how often they are made, and
 * suggests thresholds from archived mail. runBases splits the work by verb: snapshots and
 * calibrate only read and leave before the data directory lock is asked for, while the other verbs
 * take it and then load the mail state. That state serves for finding accounts, mailboxes and
 * pending messages; its save is not called here, and changes are left to the backup functions.
 */
#include "cli/CliCommand.h"
#include "cli/CliMailState.h"

#include "cli/CliData.h"

#include "archive/ArchiveCalibration.h"
#include "backup/BaseRollback.h"
#include "classify/ThresholdCalibration.h"
#include "core/Cp1251.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

const QString kUsage = QStringLiteral(
    "bases snapshots | bases rollback NAME | bases default NAME | bases every N | bases calibrate NAME");

// Turns the result of a restore into output and an exit code. A failure without a message gets a
// general one, so the user is not left with an empty line; a success may stay silent.
int showOutcome(Context &ctx, const backup::RollbackOutcome &outcome)
{
    if (!outcome.ok)
        return ctx.fail(outcome.message.isEmpty() ? QStringLiteral("nothing restored") : outcome.message);
    if (!outcome.message.isEmpty())
        ctx.out() << outcome.message << '\n';
    return kOk;
}

// Takes a fraction, not a percentage: 0.1234 becomes `12.3%`.
QString percent(double share)
{
    return QString::number(100 * share, 'f', 1) + QLatin1Char('%');
}

QJsonObject ratesJson(const classify::ThresholdRates &r)
{
    // The sliders run opposite to the thresholds above: Slider1 belongs to the high one and
    // Slider2 to the low one. printRates shows them in the same order.
    return {{QStringLiteral("Low"), r.low},
            {QStringLiteral("High"), r.high},
            {QStringLiteral("Slider1"), classify::SliderForThreshold(r.high)},
            {QStringLiteral("Slider2"), classify::SliderForThreshold(r.low)},
            {QStringLiteral("SpamCaught"), r.spamCaught},
            {QStringLiteral("SpamUnsure"), r.spamUnsure},
            {QStringLiteral("HamAsSpam"), r.hamAsSpam},
            {QStringLiteral("HamUnsure"), r.hamUnsure}};
}

// The two thresholds leave a gap: mail up to `low` is good, mail from `high` is spam, and what
// falls between them makes up the unsure shares.
void printRates(Context &ctx, const QString &title, const classify::ThresholdRates &r)
{
    ctx.out() << title << ": not spam up to " << r.low << ", spam from " << r.high << " (sliders "
              << classify::SliderForThreshold(r.high) << ", " << classify::SliderForThreshold(r.low)
              << "): spam caught " << percent(r.spamCaught) << ", spam unsure " << percent(r.spamUnsure)
              << ", good mail judged spam " << percent(r.hamAsSpam) << ", good mail unsure "
              << percent(r.hamUnsure) << '\n';
}

// Scores the archived messages and suggests thresholds; also tells how much
// the mailbox has learnt.
int runCalibrate(Context &ctx, const QString &name)
{
    const auto account = findMailbox(ctx, name);
    if (!account)
        return kFailed;
    const archive::ArchiveCalibration c = archive::CalibrateFromArchive(account->Name, readSettingsForCli(ctx));
    // Without a readable base there is nothing to score with, so this ends the command. An archive
    // error is only a warning, and the figures then rest on what the calibration could use.
    if (!c.baseError.isEmpty())
        return ctx.fail(QStringLiteral("bases calibrate: the analyzer base cannot be read: ") + c.baseError);
    if (!c.archiveError.isEmpty())
        ctx.err() << "warning: archive: " << c.archiveError << Qt::endl;
    const QString mode = c.mode == classify::AnalyzerMode::Statistical ? QStringLiteral("statistical")
                                                                       : QStringLiteral("classic");
    // This branch returns before the hasSuggestion test, so the JSON always has a Suggested
    // object; the two archived counts beside it tell how much mail it rests on.
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("Mailbox"), name},
                                  {QStringLiteral("Analyzer"), mode},
                                  {QStringLiteral("ArchivedSpam"), c.archivedSpam},
                                  {QStringLiteral("ArchivedGood"), c.archivedGood},
                                  {QStringLiteral("Current"), ratesJson(c.current)},
                                  {QStringLiteral("Suggested"), ratesJson(c.suggested)},
                                  {QStringLiteral("LearntSpam"), qint64(c.health.spamMessages)},
                                  {QStringLiteral("LearntGood"), qint64(c.health.hamMessages)},
                                  {QStringLiteral("Warning"), c.health.warning}});
        return kOk;
    }
    ctx.out() << name << ": " << mode << " analyzer; learnt " << c.health.spamMessages << " spam and "
              << c.health.hamMessages << " good messages\n";
    if (!c.health.warning.isEmpty())
        ctx.out() << "warning: " << c.health.warning << '\n';
    ctx.out() << "archived messages scored: " << c.archivedSpam << " spam, " << c.archivedGood << " good\n";
    // Nothing is stored on either path. The suggested thresholds are only printed, and applying
    // them is up to the user.
    if (!c.hasSuggestion()) {
        ctx.out() << "the archive needs messages of both kinds for a suggestion; thresholds left as they are"
                  << Qt::endl;
        return kOk;
    }
    printRates(ctx, QStringLiteral("now"), c.current);
    printRates(ctx, QStringLiteral("suggested"), c.suggested);
    ctx.out().flush();
    return kOk;
}

int runBases(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsage);
    const QString verb = ctx.args().takeFirst();
    // Declared at this level so that what open acquires is kept until the command returns, past
    // the restore calls at the end.
    CliMailState state;
    if (verb == u"snapshots") {
        if (!ctx.args().isEmpty())
            return ctx.usage(kUsage);
        // Opened without the log and without the mail-state lock, so open also skips its test for
        // a running serve and the list can be shown beside one.
        if (!state.open(ctx, false, false))
            return kFailed;
        QJsonArray array;
        for (const backup::BaseSnapshot &s : backup::ListBaseSnapshots(state.accounts)) {
            const QJsonObject object{{QStringLiteral("Mailbox"), core::fromCp1251(s.mailbox)},
                                     {QStringLiteral("BackUpDate"), core::fromCp1251(s.backUpDate)},
                                     {QStringLiteral("AnalisCount"), core::fromCp1251(s.analisCount)}};
            // Text rows go out at once, while JSON objects are gathered so that they form one
            // array on one line. With no snapshots the text output is empty and the JSON is `[]`.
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
    // Each verb from here on takes exactly one argument: a mailbox name, or the number for
    // `every`.
    if (ctx.args().size() != 1)
        return ctx.usage(kUsage);
    const QString argument = ctx.args().takeFirst();
    if (verb == u"calibrate")
        return runCalibrate(ctx, argument);
    // The data directory lock comes before anything open may lock, the same order that restore
    // uses.
    if (!ctx.lockDataForChange())
        return kFailed;
    if (!state.open(ctx, false))
        return kFailed;
    // Can be asked only after open, which loads the pending messages into the mailboxes. Both
    // restore calls below are told the answer.
    const bool unprocessed = state.mailboxes.anyHasEntries();
    if (verb == u"every") {
        bool ok = false;
        const uint every = argument.toUInt(&ok);
        // The value is narrowed to 16 bits below, where 65536 would wrap to 0, so the range is
        // checked while it is still a full uint. Negative numbers already fail in toUInt.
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
    // Snapshots are looked up by a relative base path with a backslash on every platform: a
    // mailbox `home` gives `db\home.sdb`. The name is joined as stored bytes, without decoding.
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
