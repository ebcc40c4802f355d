/*
 * Chooses which mailboxes a check covers and builds the setup a task starts with. The values a
 * task needs are gathered here up front, so it does not read the mailbox list itself.
 */
#include "check/CheckEnvironment.h"

#include "check/MailBoxList.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "store/AccountList.h"

#include <QDir>

namespace qv::check {

CheckTaskSetup PrepareTask(CheckMode mode, const CheckEnvironment &env, int index)
{
    CheckTaskSetup setup;
    setup.mode = mode;
    setup.account = env.accounts->at(index);
    setup.settings = env.settings->values();
    setup.skipReadMessages = setup.settings.ReloadMailChk;
    setup.whiteList = env.whiteList;
    setup.rules = env.rules;
    TMailBox &box = env.mailboxes->at(index);
    setup.dayStat = box.DayStat;
    if (mode == CheckMode::Deletion) {
        // CheckTaskResult::entriesLeft later refers to positions in this copy.
        setup.entries = box.Entries;
        setup.origins = box.Origins;
    }
    box.SkipCounter = 0;
    QDir().mkpath(core::DataDir::analyzerDir());
    return setup;
}

QList<int> MailboxesToCheck(const CheckEnvironment &env)
{
    QList<int> indexes;
    // The smaller count keeps at(i) inside both lists: with 3 accounts and 2 mailboxes, only 0 and
    // 1 are visited.
    const int count = qMin(env.accounts->count(), env.mailboxes->count());
    for (int i = 0; i < count; ++i) {
        if (env.accounts->at(i).Checked && !env.mailboxes->at(i).hasEntries())
            indexes.append(i);
    }
    return indexes;
}

} // namespace qv::check
