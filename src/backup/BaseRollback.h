#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QDateTime>

namespace qv::store {
class AccountList;
struct TAccount;
}

// Bringing a mailbox's analyzer base back to its copy in the recovery journal
// or to the shipped default base, and how often those copies are taken. The
// window only shows what these return.
namespace qv::backup {

inline constexpr char kMsgRollbackBusy[] = "Перед восстановлением необходимо завершить процесс обработки!";
inline constexpr char kMsgRollbackDone[] = "Восстановление базы анализатора прошло успешно.";
inline constexpr char kMsgDefaultNoSelection[] =
    "Выберите сначала почтовый ящик, для возвращения к начальной базе анализатора.";
inline constexpr char kMsgDefaultBusy[] = "Перед восстановлением необходимо завершить процесс обработки!";
inline constexpr char kMsgDefaultDone[] = "Восстановление базы анализатора прошло успешно.";

struct BaseSnapshot {
    QByteArray key;        // journal key, "db\<name>.sdb" (Windows-1251)
    QByteArray mailbox;    // the key without folder and ".sdb"
    bool hasAccount = false;
    bool hasCopy = false;  // the journal holds a copy under `key`
    QByteArray backUpDate; // "-" without an account or without a copy
    QByteArray analisCount; // decimal, "-" without an account or without a copy
};

// The journal's records whose key contains ".sdb", in journal order. A
// journal that cannot be read gives an empty list.
QList<BaseSnapshot> ListBaseSnapshots(const store::AccountList &accounts);

// What the rollback window offers: every account's mailbox in account order,
// with or without a copy (the default base can be put back either way), then
// the copies of mailboxes no account has any more, in journal order.
QList<BaseSnapshot> ListMailboxBases(const store::AccountList &accounts);

struct RollbackOutcome {
    bool ok = false;      // both analyzer files of the mailbox are in place
    bool changed = false; // a base file was replaced
    QString message;      // what to show; empty when nothing is shown
};

// A mailbox's analyzer is two files that go back together: the word lists
// (the base file of `key`, db\<name>.sdb) and the statistical word counts
// (db\<name>.swc). Both are checked with their readers before anything is
// written; a copy that does not read refuses the whole rollback.

// Writes the journal's copy of `key` over its base file, and the copy of the
// word counts taken with it; a snapshot without one (taken before the counts
// existed) empties the counts. Refused while `unprocessedMessages`. An empty
// key (no selection) does nothing. Not ok when any part was not put back,
// `changed` telling whether the word lists were.
RollbackOutcome RestoreBaseSnapshot(QByteArrayView key, bool unprocessedMessages);

// Copies default.sdb of the data directory over the base file of `key` and
// empties the word counts.
RollbackOutcome RestoreDefaultBase(QByteArrayView key, bool unprocessedMessages);

// Counts one learning pass of the account's analyzer base (AnalisCount) and,
// once the count exceeds BackUpEvery, stores a snapshot of db\<name>.sdb in
// the recovery journal, with the word counts db\<name>.swc beside it. Both
// files must be there and read, or neither is stored (logged) and the old
// pair stays. Only a stored snapshot resets AnalisCount and sets BackUpDate
// to `now`: after a failed one the next pass tries again.
// Returns false when a snapshot was due and could not be stored.
bool CountLearningPass(store::TAccount &account, const QDateTime &now = QDateTime::currentDateTime());

// Sets BackUpEvery of every account and saves accounts.dat.
bool SetBackUpEveryAll(store::AccountList &accounts, quint16 every, QString *error = nullptr);

} // namespace qv::backup
