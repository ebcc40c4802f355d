/*
 * Explains verdicts by judging a message again with a prepared judge kept per mailbox, which is
 * replaced when the settings, the files' stamps or the lists passed in differ.
 */
#include "classify/VerdictReasons.h"

#include "classify/JudgeSetup.h"
#include "classify/StatisticalBase.h"
#include "classify/VirusBase.h"
#include "store/AccountList.h"

#include <QDateTime>
#include <QFileInfo>

namespace qv::classify {

QList<qint64> VerdictReasons::fileStamps(const QByteArray &mailbox)
{
    QList<qint64> stamps;
    for (const QString &path : {store::AccountList::baseFile(mailbox), statisticalBaseFile(mailbox), virusBasePath()}) {
        const QFileInfo file(path);
        // A missing file gets size -1, so its creation is noticed even if it is created empty.
        stamps << (file.exists() ? file.size() : -1) << file.lastModified().toMSecsSinceEpoch();
    }
    return stamps;
}

JudgeReason VerdictReasons::explain(const store::TAccount &account, const core::SettingsValues &settings,
                                    store::WhiteList *whiteList, const store::RuleList *rules,
                                    const QByteArray &fetchedText)
{
    // Taken before the judge is prepared: if a file is rewritten during the loading, the kept
    // stamps are the older ones and the next call prepares again.
    const QList<qint64> stamps = fileStamps(account.Name);
    auto kept = m_kept.find(account.Name);
    // The lists are compared by address, because the kept judge holds pointers to them and must
    // not use those of another object.
    if (kept == m_kept.end() || kept->settings != settings || kept->fileStamps != stamps
        || kept->judge.whiteList != whiteList || kept->judge.rules != rules) {
        MessageJudge judge = PrepareJudge(account, settings, whiteList, rules);
        judge.settings.explain = true;
        judge.rulesAct = false;
        judge.sendReply = {};
        kept = m_kept.insert(account.Name, Kept{settings, stamps, std::move(judge)});
    }
    return JudgeMessage(fetchedText, kept->judge).reason;
}

} // namespace qv::classify
