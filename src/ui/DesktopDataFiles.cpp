/*
 * Loads the desktop's data files and decides at each save whether the file may be written. The
 * load methods record how reading went, and the save methods consult those records together with
 * the restore flags. Pending mail must reach the disk before the accounts, and the accounts before
 * the noted UIDVALIDITY, so each of these steps runs only after the one before has succeeded or
 * was rightly skipped.
 */
#include "ui/DesktopDataFiles.h"

#include "backup/BackupFile.h"
#include "check/MailBoxList.h"
#include "check/PendingMail.h"
#include "check/SeenUidValidity.h"
#include "core/Catalogue.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "stats/StatFile.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <QDate>
#include <QDir>

namespace qv::ui {

DesktopDataFiles::DesktopDataFiles(core::Settings &settings, store::AccountList &accounts,
                                   check::MailBoxList &mailboxes, store::WhiteList &whiteList, store::RuleList &rules,
                                   const backup::RestoreFlags &restored)
    : m_settings(settings)
    , m_accounts(accounts)
    , m_mailboxes(mailboxes)
    , m_whiteList(whiteList)
    , m_rules(rules)
    , m_restored(restored)
{
}

QString DesktopDataFiles::loadAccounts()
{
    QString message;
    const bool loaded = m_accounts.load(&message);
    // Damage is asked for separately from the result of load(), because only a damaged file
    // restricts later saving.
    m_accountsReadable = !m_accounts.fileDamaged();
    if (!m_accountsReadable) {
        m_damagedAccounts = m_accounts.accounts();
        core::logText(QStringLiteral("accounts.dat could not be read; it is saved only if the accounts are changed"));
    }
    // A warning needs both a failed load and a message key; a failure without a message returns an
    // empty text like a success.
    return loaded || message.isEmpty() ? QString() : core::msg(message);
}

QString DesktopDataFiles::loadPendingMail()
{
    QString problem;
    if (!check::LoadPendingMail(m_mailboxes, &problem)) {
        // Marking the file Damaged makes savePendingMail() leave it alone for the rest of the run.
        m_pending = PendingFile::Damaged;
        core::logText(problem + QStringLiteral("; it is not saved over in this run"));
        return QStringLiteral("Файл pending.dat с письмами, ожидающими обработки, повреждён: эти письма не загружены, "
                              "а файл не будет перезаписан.");
    }
    m_pending = PendingFile::Read;
    // Reading can succeed and still report a problem; that is only logged, and the file stays
    // writable.
    if (!problem.isEmpty())
        core::logText(problem);
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        m_mailboxes.at(i).ProxyFlag = false;
        m_mailboxes.at(i).ProxyDone = false;
    }
    return {};
}

QString DesktopDataFiles::loadFilters()
{
    QString error;
    m_whiteListReadable = m_whiteList.load(&error);
    if (!m_whiteListReadable)
        core::logText(QStringLiteral("friends.dat could not be read; it is not saved over in this run"));
    // Clears what the white list may have left here, so that a text returned below can only
    // concern the rules.
    error.clear();
    m_rulesReadable = m_rules.LoadRules(&error) == store::RuleList::LoadStatus::Ok;
    if (!m_rulesReadable) {
        // This snapshot is compared in saveRules(): while the rules still equal it, the damaged
        // file is kept.
        m_damagedRules = m_rules.rules();
        core::logText(QStringLiteral("rules.dat could not be read whole; it is saved only if the rules are changed"));
        return error;
    }
    return {};
}

bool DesktopDataFiles::savePendingMail()
{
    // A pending.dat not read (yet, or at all) is left as it is: only an empty
    // list is then safe.
    if (m_pending != PendingFile::Read)
        return !m_mailboxes.anyHasEntries();
    QString error;
    if (check::SavePendingMail(m_mailboxes, &error))
        return true;
    core::logText(QStringLiteral("error: save pending messages: ") + error);
    return false;
}

bool DesktopDataFiles::saveAccounts()
{
    // With pending.dat unread and at least one message in memory this fails, and the accounts stay
    // unsaved too; with no messages it succeeds and the accounts can go out.
    if (!savePendingMail()) {
        core::logText(QStringLiteral("accounts.dat is not saved: its LastSeen would hide messages that are not on disk"));
        return false;
    }
    // A deliberate skip counts as success, so the caller sees no error, but the UIDVALIDITY is not
    // written either, since it has to match the LastSeen on disk.
    if (m_restored.skipSaving(backup::KindAccounts)
        || (!m_accountsReadable && m_accounts.accounts() == m_damagedAccounts))
        return true;
    QString error;
    if (!m_accounts.save(&error)) {
        core::logText(QStringLiteral("error: save accounts: ") + error);
        return false;
    }
    // Only now that accounts.dat holds the new LastSeen may the UIDVALIDITY
    // it was taken under follow.
    if (!check::SeenUidValidity::writeNoted(&error))
        core::logText(QStringLiteral("error: save seen UIDVALIDITY: ") + error);
    return true;
}

void DesktopDataFiles::saveWhiteList()
{
    // Unlike accounts and rules there is no comparison with a snapshot: after an unreadable start
    // even a changed white list is not written in this run.
    if (m_restored.skipSaving(backup::KindWhiteList) || !m_whiteListReadable)
        return;
    QString error;
    if (!m_whiteList.save(&error))
        core::logText(QStringLiteral("error: save white list: ") + error);
}

void DesktopDataFiles::saveRules()
{
    if (m_restored.skipSaving(backup::KindRules) || (!m_rulesReadable && m_rules.rules() == m_damagedRules))
        return;
    m_rules.SaveRules();
}

void DesktopDataFiles::loadStatistics()
{
    const QDate today = QDate::currentDate();
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        check::TMailBox &box = m_mailboxes.at(i);
        // A Date of 0 marks a record that has not been filled yet; reading again over a filled one
        // would drop what was counted since the last save.
        if (box.DayStat->record().Date != 0)
            continue; // already read (the box was kept by the list)
        box.DayStat->setRecord(stats::LoadDayStat(store::AccountList::statisticsFile(box.Name), today));
    }
}

void DesktopDataFiles::saveStatistics()
{
    if (m_restored.skipSaving(backup::KindStatistics) || !m_settings.values().chUseStatistic)
        return;
    QDir().mkpath(core::DataDir::analyzerDir());
    const QDate today = QDate::currentDate();
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        const check::TMailBox &box = m_mailboxes.at(i);
        stats::SaveDayStat(store::AccountList::statisticsFile(box.Name), box.DayStat->record(), today);
    }
}

void DesktopDataFiles::saveAfterPass()
{
    // The white list does not depend on the other files, so it is written even when saveAccounts()
    // then stops at the pending messages.
    saveWhiteList();
    saveAccounts();
}

void DesktopDataFiles::saveAtExit()
{
    saveStatistics();
    saveAccounts(); // with the pending messages
    saveWhiteList();
    saveRules();
}

} // namespace qv::ui
