#include "backup/BaseRollback.h"

#include "classify/StatisticalBase.h"
#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"

#include <limits>

namespace qv::backup {

namespace {

// Journal keys are relative paths below the data directory; one that climbs
// out of it or names no file is not followed.
bool isSafeKey(QByteArrayView key)
{
    if (key.isEmpty() || key.startsWith('\\') || key.startsWith('/') || key.contains(':'))
        return false;
    const QList<QByteArray> parts = key.toByteArray().replace('/', '\\').split('\\');
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// The word counts' key that goes with a base's key: db\<name>.swc beside
// db\<name>.sdb. Their snapshots are taken and restored together.
QByteArray countsKeyOf(QByteArrayView baseKey)
{
    QByteArray key = baseKey.toByteArray();
    if (key.endsWith(".sdb"))
        key.chop(4);
    return key + classify::kStatisticalBaseExtension;
}

QByteArray mailboxOfKey(const QByteArray &key)
{
    QByteArray name = key.mid(qMax(key.lastIndexOf('\\'), key.lastIndexOf('/')) + 1);
    if (name.endsWith(".sdb"))
        name.chop(4);
    return name;
}

} // namespace

QList<BaseSnapshot> ListBaseSnapshots(const store::AccountList &accounts)
{
    QList<BaseSnapshot> list;
    core::RecordContainer journal;
    journal.load(core::journalPath()); // what could be read is shown
    for (const core::RecordContainer::Record &record : journal.records()) {
        if (!record.key.contains(".sdb"))
            continue;
        BaseSnapshot row;
        row.key = record.key;
        row.mailbox = mailboxOfKey(record.key);
        row.backUpDate = "-";
        row.analisCount = "-";
        for (const store::TAccount &account : accounts.accounts()) {
            if (account.Name == row.mailbox) {
                row.hasAccount = true;
                row.backUpDate = account.BackUpDate;
                row.analisCount = QByteArray::number(account.AnalisCount);
                break;
            }
        }
        list.append(row);
    }
    return list;
}

RollbackOutcome RestoreBaseSnapshot(QByteArrayView key, bool unprocessedMessages)
{
    RollbackOutcome outcome;
    if (key.isEmpty())
        return outcome;
    if (unprocessedMessages) {
        outcome.message = QString::fromUtf8(kMsgRollbackBusy);
        return outcome;
    }
    if (!isSafeKey(key) || !core::RestoreCopy(key, core::DataDir::fileForKey(key))) {
        core::logText(QStringLiteral("error: analyzer base rollback of %1 failed").arg(core::fromCp1251(key)));
        outcome.message = QStringLiteral("Error! The stored copy could not be restored.");
        return outcome;
    }
    // Snapshots taken before the word counts existed have no copy of them:
    // the counts then stay as they are.
    const QByteArray countsKey = countsKeyOf(key);
    core::RestoreCopy(countsKey, core::DataDir::fileForKey(countsKey));
    outcome.ok = true;
    outcome.changed = true;
    outcome.message = QString::fromUtf8(kMsgRollbackDone);
    return outcome;
}

RollbackOutcome RestoreDefaultBase(QByteArrayView key, bool unprocessedMessages)
{
    RollbackOutcome outcome;
    if (key.isEmpty()) {
        outcome.message = QString::fromUtf8(kMsgDefaultNoSelection);
        return outcome;
    }
    if (unprocessedMessages) {
        outcome.message = QString::fromUtf8(kMsgDefaultBusy);
        return outcome;
    }
    QByteArray content;
    QString error;
    if (!isSafeKey(key) || !core::readWholeFile(core::DataDir::file(QStringLiteral("default.sdb")), content)
        || !core::writeFileAtomically(core::DataDir::fileForKey(key), content, &error)) {
        core::logText(QStringLiteral("error: default analyzer base for %1 not restored %2")
                          .arg(core::fromCp1251(key), error));
        outcome.message = QStringLiteral("Error! The default base could not be restored.");
        return outcome;
    }
    outcome.ok = true;
    outcome.changed = true;
    outcome.message = QString::fromUtf8(kMsgDefaultDone);
    return outcome;
}

bool CountLearningPass(store::TAccount &account, const QDateTime &now)
{
    if (account.AnalisCount < std::numeric_limits<quint16>::max())
        ++account.AnalisCount;
    if (account.AnalisCount <= account.BackUpEvery)
        return true;
    const QByteArray baseKey = "db\\" + account.Name + ".sdb";
    if (!core::StoreCopy(baseKey) || !core::StoreCopy(countsKeyOf(baseKey))) {
        core::logText(QStringLiteral("error: snapshot of the analyzer base of %1 not taken")
                          .arg(core::fromCp1251(account.Name)));
        return false;
    }
    account.AnalisCount = 0;
    account.BackUpDate = now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                             .toLatin1()
                             .left(store::TAccount::kBackUpDateWidth);
    return true;
}

bool SetBackUpEveryAll(store::AccountList &accounts, quint16 every, QString *error)
{
    for (int i = 0; i < accounts.count(); ++i) {
        store::TAccount account = accounts.at(i);
        account.BackUpEvery = every;
        if (accounts.update(i, account) != store::AccountList::Result::Ok) {
            if (error)
                *error = QStringLiteral("cannot change account %1").arg(core::fromCp1251(account.Name));
            return false;
        }
    }
    return accounts.save(error);
}

} // namespace qv::backup
