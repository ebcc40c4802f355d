/*
 * Teaches a mailbox which messages are spam and which are good. runLearn sorts the arguments into
 * files with their kind, turns every file into a sample, and feeds the same samples to two stores
 * on disk, first the word lists and then the word counts. The data lock is taken before the
 * account is looked up and the files are read. At the end both stores are loaded again for the
 * totals.
 */
#include "cli/CliData.h"

#include "classify/SpamAnalyzer.h"
#include "classify/StatisticalAnalyzer.h"
#include "core/Cp1251.h"
#include "mail/MessageSummary.h"
#include "store/AccountList.h"

#include <QDir>
#include <QFileInfo>

namespace qv::cli {
namespace {

int runLearn(Context &ctx)
{
    const QString usage = QStringLiteral("learn --mailbox NAME [--relearn] [--spam FILE...] [--ham FILE...]");
    bool hasMailbox = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &hasMailbox);
    // The files were learnt before as the other kind: the word counts take
    // them back from that side (the word lists cannot unlearn).
    const bool relearn = ctx.args().removeOne(QStringLiteral("--relearn"));
    // --spam and --ham each take the files that follow them up to the next option.
    QList<QPair<QString, bool>> files;
    bool spam = true;
    // Stays false until the first --spam or --ham, so the starting value of spam is never applied
    // to a file.
    bool inList = false;
    // For "--spam a.eml b.eml --ham c.eml" this collects a.eml and b.eml with true and c.eml with
    // false. Either switch may come again later and then takes further files.
    for (const QString &arg : ctx.args()) {
        if (arg == QStringLiteral("--spam") || arg == QStringLiteral("--ham")) {
            spam = arg == QStringLiteral("--spam");
            inList = true;
        } else if (inList) {
            files.append({arg, spam});
        } else {
            return ctx.usage(usage);
        }
    }
    // Also catches a switch without files: "--spam" alone passes the loop but leaves the list
    // empty.
    if (!hasMailbox || files.isEmpty())
        return ctx.usage(usage);
    if (!ctx.lockDataForChange())
        return kFailed;
    const auto account = findMailbox(ctx, mailbox);
    if (!account)
        return kFailed;

    // All samples are gathered before the first store is touched, so one unreadable file means
    // that nothing is learned from the others either.
    QList<classify::LearnSample> samples;
    for (const auto &[path, isSpam] : files) {
        const auto raw = readInputFile(ctx, path);
        if (!raw)
            return kFailed;
        const mail::MessageSummary summary = mail::summarizeMessage(*raw);
        QByteArray subject = summary.Subject;
        // Each NUL byte becomes a space, on a copy because the summary is const.
        subject.replace('\0', ' ');
        samples.append({subject, summary.JudgedText, isSpam, summary.SenderAddress, summary.HeaderLines});
    }
    const core::SettingsValues settings = readSettingsForCli(ctx);
    const QString basePath = store::AccountList::baseFile(account->Name);
    // Creates the missing parent folders too, and does nothing when the folder is there already.
    QDir().mkpath(QFileInfo(basePath).absolutePath());
    QString loadError;
    // Two kinds of failure come back: loadError when the existing base could not be read, the
    // returned text when the new one could not be saved. They are tested in that order.
    const QString error = classify::LearnMailbox(basePath, samples, settings.tbAIlines, &loadError);
    if (!loadError.isEmpty())
        return ctx.fail(QStringLiteral("learn: the base %1 cannot be read (%2); it is left as it is, "
                                       "nothing was learned")
                            .arg(basePath, loadError));
    if (!error.isEmpty())
        return ctx.fail(QStringLiteral("learn: cannot save %1: %2").arg(basePath, error));
    // The word counts learn in either mode, as in the processing pass.
    const QString countsPath = classify::statisticalBaseFile(account->Name);
    // The word lists are on disk by now, so a failure from here on concerns the counts alone.
    // loadError can be used again because it is still empty at this point. Only this call is told
    // about relearn.
    const QString countsError = classify::LearnStatisticalMailbox(countsPath, samples, settings.tbAIlines, &loadError, relearn);
    if (!loadError.isEmpty())
        return ctx.fail(QStringLiteral("learn: the word counts %1 cannot be read (%2); they are left as they are")
                            .arg(countsPath, loadError));
    if (!countsError.isEmpty())
        return ctx.fail(QStringLiteral("learn: cannot save %1: %2").arg(countsPath, countsError));
    // Read back from disk, so the figures are totals of the whole base; only the number of
    // messages belongs to this run.
    const auto learned = classify::LoadAnalyzerBase(basePath);
    const auto counts = classify::LoadStatisticalBase(countsPath);
    ctx.out() << "learned " << samples.size() << " messages: " << learned.base.SpamWords.size()
              << " spam words, " << learned.base.GoodWords.size() << " good words; word counts of "
              << counts.base.spamMessages << " spam and " << counts.base.hamMessages << " good messages, "
              << counts.base.tokens.size() << " tokens" << Qt::endl;
    return kOk;
}

const CommandRegistration registration(
    {QStringLiteral("learn"), QStringLiteral("learn --mailbox NAME [--relearn] [--spam FILE...] [--ham FILE...]"),
     runLearn});

} // namespace
} // namespace qv::cli
