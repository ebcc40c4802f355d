#pragma once

#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "cli/CliCommand.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <QLockFile>

#include <memory>

namespace qv::cli {

// What the mail commands (check, list, mark, process, serve) share: the
// data directory's options, accounts, white list, rules and the pending
// messages of earlier checks, with the session log open for the tasks.
class CliMailState
{
public:
    CliMailState();
    ~CliMailState();

    // Loads everything; prints the reason and returns false when the
    // accounts or the pending messages cannot be read. `withLog` opens the
    // session log (commands that talk to servers or change data). With
    // `holdMailLock` the mail-state lock is held from here until this object
    // goes, so two commands never both read, change and write back the
    // pending messages and accounts; and a running serve, which owns that
    // state in memory, makes it fail.
    bool open(Context &ctx, bool withLog, bool holdMailLock = true);

    // The mail-state lock alone, for a long-running command (serve) around
    // each of its reads and writes; null (reason printed) when another
    // command held it for too long.
    static std::unique_ptr<QLockFile> lockMailState(Context &ctx);
    // Marks the process as the running serve: from then on the mail state
    // is serve's alone (list, mark and process go through ServeChannel,
    // check refuses as serve's proxies check the mailboxes themselves).
    static std::unique_ptr<QLockFile> claimServe(Context &ctx);
    static bool serveRunning();
    // Writes what the commands change: accounts (LastSeen, AnalisCount...),
    // the white list, today's statistics and the pending messages.
    bool save(Context &ctx);

    check::CheckEnvironment env();
    // The mailbox index of a name given on the command line; prints why not.
    int mailboxIndex(Context &ctx, const QString &name);

    core::Settings settings;
    store::AccountList accounts;
    store::WhiteList whiteList;
    store::RuleList rules;
    check::MailBoxList mailboxes;

private:
    std::unique_ptr<core::TLogSession> m_log;
    std::unique_ptr<QLockFile> m_mailLock;
    int m_whiteListCount = 0;
    bool m_whiteListLoaded = false;
};

} // namespace qv::cli
