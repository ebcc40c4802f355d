#pragma once

#include "store/TAccount.h"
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
// go back to disk: the accounts, the judged mail waiting for processing
// (pending.dat, as the command line keeps it), the white list, the rules and
// the mailboxes' statistics of the day. A kind is written back unless a
// restore from backup replaced its file during the run, and a file that could
// not be read whole at start is not saved over (the part that could not be
// read would be lost): friends.dat and pending.dat never in that run,
// accounts.dat and rules.dat only once the user has changed what could be
// read. Failures are logged. User-interface thread only.
class DesktopDataFiles
{
public:
    DesktopDataFiles(core::Settings &settings, store::AccountList &accounts, check::MailBoxList &mailboxes,
                     store::WhiteList &whiteList, store::RuleList &rules, const backup::RestoreFlags &restored);

    // Reads accounts.dat. Returns the warning for the user when it is
    // damaged (msg_FileAccountBad), else an empty text.
    QString loadAccounts();
    // Reads pending.dat into the mailboxes, which follow the accounts
    // already. The proxy flags it holds are taken back: the sessions that set
    // them ended with the run before. Returns the warning for the user when
    // the file is damaged, else an empty text; messages of mailboxes that are
    // gone are logged.
    QString loadPendingMail();

    // Reads friends.dat and rules.dat. Returns the warning for the user when
    // rules.dat is damaged (msg_FileRulesBad), else an empty text; an
    // unreadable friends.dat is logged.
    QString loadFilters();
    bool whiteListReadable() const { return m_whiteListReadable; }
    bool rulesReadable() const { return m_rulesReadable; }

    // The judged messages waiting for processing; pending.dat goes when none
    // wait. False when they are not on disk (pending.dat could not be read
    // at start, or the write failed).
    bool savePendingMail();
    // The pending messages first, then the accounts, which are not saved
    // when those messages could not be: the accounts carry LastSeen, and a
    // LastSeen that passed messages that are not on disk would hide them
    // from every later check.
    bool saveAccounts();
    void saveWhiteList();
    void saveRules();
    // Today's record of every mailbox not read yet (a mailbox the list kept
    // keeps its record).
    void loadStatistics();
    // Today's record of every mailbox, when statistics are kept.
    void saveStatistics();

    // After a processing pass: the senders it white-listed, the messages
    // left and the accounts.
    void saveAfterPass();
    // At exit: statistics, pending messages, accounts, white list and rules.
    void saveAtExit();

private:
    enum class PendingFile { NotRead, Read, Damaged };

    core::Settings &m_settings;
    store::AccountList &m_accounts;
    check::MailBoxList &m_mailboxes;
    store::WhiteList &m_whiteList;
    store::RuleList &m_rules;
    const backup::RestoreFlags &m_restored;
    bool m_accountsReadable = true;
    // The accounts read from a damaged accounts.dat, to see whether the user
    // changed them.
    QList<store::TAccount> m_damagedAccounts;
    PendingFile m_pending = PendingFile::NotRead;
    bool m_whiteListReadable = true;
    bool m_rulesReadable = true;
    // The rules read from a damaged rules.dat, to see whether the user
    // changed them.
    QList<store::TRule> m_damagedRules;
};

} // namespace qv::ui
