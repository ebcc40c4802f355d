#pragma once

#include "store/TRule.h"

#include <QList>
#include <QString>

namespace qv::backup {
struct RestoreFlags;
}
namespace qv::check {
class MailBoxList;
}
namespace qv::core {
class Settings;
}
namespace qv::store {
class AccountList;
class RuleList;
class WhiteList;
} // namespace qv::store

namespace qv::ui {

// The desktop program's data files that live in memory for the whole run and
// go back to disk: the accounts, the white list, the rules and the mailboxes'
// statistics of the day. A kind is written back unless a restore from backup
// replaced its file during the run, and a file that could not be read whole
// at start is not saved over (the part that could not be read would be
// lost): friends.dat never in that run, rules.dat only once the user has
// changed the rules that could be read. Failures are logged.
// User-interface thread only.
class DesktopDataFiles
{
public:
    DesktopDataFiles(core::Settings &settings, store::AccountList &accounts, check::MailBoxList &mailboxes,
                     store::WhiteList &whiteList, store::RuleList &rules, const backup::RestoreFlags &restored);

    // Reads friends.dat and rules.dat. Returns the warning for the user when
    // rules.dat is damaged (msg_FileRulesBad), else an empty text; an
    // unreadable friends.dat is logged.
    QString loadFilters();
    bool whiteListReadable() const { return m_whiteListReadable; }
    bool rulesReadable() const { return m_rulesReadable; }

    bool saveAccounts();
    void saveWhiteList();
    void saveRules();
    // Today's record of every mailbox not read yet (a mailbox the list kept
    // keeps its record).
    void loadStatistics();
    // Today's record of every mailbox, when statistics are kept.
    void saveStatistics();

    // After a processing pass: the senders it white-listed and the accounts.
    void saveAfterPass();
    // At exit: accounts, white list, rules and statistics.
    void saveAtExit();

private:
    core::Settings &m_settings;
    store::AccountList &m_accounts;
    check::MailBoxList &m_mailboxes;
    store::WhiteList &m_whiteList;
    store::RuleList &m_rules;
    const backup::RestoreFlags &m_restored;
    bool m_whiteListReadable = true;
    bool m_rulesReadable = true;
    // The rules read from a damaged rules.dat, to see whether the user
    // changed them.
    QList<store::TRule> m_damagedRules;
};

} // namespace qv::ui
