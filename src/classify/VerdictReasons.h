#pragma once

#include "classify/MessageJudge.h"
#include "core/SettingsValues.h"
#include "store/TAccount.h"

#include <QByteArray>
#include <QHash>
#include <QList>

namespace qv::classify {

// The reasons for verdicts of messages looked at one after another (the
// preview follows the message list's selection). Each message is judged
// again as a check would judge it now, with the reason filled and without
// acting: the rules add nobody to the white list and send no reply.
//
// Loading a mailbox's analyzer base (and the virus definitions) is what
// costs, so each mailbox's judge is kept while the settings equal those it
// was prepared with and its files (.sdb, .swc, virlist.vdb) keep their size
// and time of change; learning, a rollback, a restore or a virus update
// rewrites them, which makes the next explanation prepare afresh. The white
// list and the rules are read live at every judgement, so their edits count
// at once.
class VerdictReasons
{
public:
    JudgeReason explain(const store::TAccount &account, const core::SettingsValues &settings,
                        store::WhiteList *whiteList, const store::RuleList *rules, const QByteArray &fetchedText);

private:
    struct Kept {
        core::SettingsValues settings;
        QList<qint64> fileStamps;
        MessageJudge judge;
    };
    static QList<qint64> fileStamps(const QByteArray &mailbox);

    QHash<QByteArray, Kept> m_kept;
};

} // namespace qv::classify
