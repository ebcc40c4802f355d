/*
 * Scores archived messages with one mailbox's analyzer and measures thresholds on the results. The
 * judge is prepared first, since scoring depends on it, and a base error ends the work before the
 * archive is read. The index then leads to the texts, the scores are split by mark, and the
 * current rates and the suggestion are computed from the same two lists.
 */
#include "archive/ArchiveCalibration.h"

#include "classify/JudgeSetup.h"
#include "classify/SpamAnalyzer.h"
#include "classify/StatisticalBase.h"
#include "mail/MessageSummary.h"
#include "store/TAccount.h"

namespace qv::archive {

ArchiveCalibration CalibrateFromArchive(const QByteArray &mailbox, const core::SettingsValues &settings,
                                        const QString &archiveBase)
{
    ArchiveCalibration out;
    store::TAccount account;
    account.Name = mailbox;
    core::SettingsValues scoring = settings;
    scoring.chCheckVir = false; // only the analyzer scores
    const classify::MessageJudge judge = classify::PrepareJudge(account, scoring, nullptr, nullptr, &out.baseError);
    out.mode = judge.mode;
    if (!out.baseError.isEmpty())
        return out;

    const ArchiveIndex index = ReadArchiveIndex(archiveBase);
    out.archiveError = index.error;
    QList<int> spamScores;
    QList<int> goodScores;
    for (const ArchiveIndexEntry &entry : index.entries) {
        // Mark 1 goes to the spam scores and 0 to the good ones; higher values belong to neither
        // class.
        if (entry.Mark > 1)
            continue;
        const auto text = ReadArchiveText(archiveBase, entry.DataOffset, entry.DataLength);
        if (!text)
            continue;
        const int p = classify::RoundProbability(classify::AnalyzerProbability(mail::summarizeMessage(*text), judge));
        (entry.Mark == 1 ? spamScores : goodScores).append(p);
    }
    // Counts scored messages only, so entries whose text could not be read are left out.
    out.archivedSpam = int(spamScores.size());
    out.archivedGood = int(goodScores.size());
    out.current = classify::RatesFor(spamScores, goodScores, judge.thresholds.low, judge.thresholds.high);
    out.suggested = classify::SuggestThresholds(spamScores, goodScores);
    out.health = classify::AssessLearning(
        classify::LoadStatisticalBase(classify::statisticalBaseFile(mailbox)).base);
    return out;
}

} // namespace qv::archive
