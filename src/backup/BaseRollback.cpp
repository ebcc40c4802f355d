#include "backup/BaseRollback.h"

#include "classify/AnalyzerBase.h"
#include "classify/StatisticalBase.h"
#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecordContainer.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <limits>
#include <optional>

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

QByteArray baseKeyOf(const QByteArray &mailbox)
{
    return "db\\" + mailbox + ".sdb";
}

QByteArray mailboxOfKey(const QByteArray &key)
{
    QByteArray name = key.mid(qMax(key.lastIndexOf('\\'), key.lastIndexOf('/')) + 1);
    if (name.endsWith(".sdb"))
        name.chop(4);
    return name;
}

QString shown(QByteArrayView key)
{
    return core::fromCp1251(key);
}

// One of the two files of a mailbox's analyzer: the word lists (.sdb) or the
// statistical word counts (.swc), with the reader that tells whether bytes
// are such a file. Nothing goes into the journal or back out of it without
// passing that reader, so a damaged file never replaces a good copy.
struct AnalyzerFile {
    QByteArray key;
    QString (*problem)(QByteArrayView content); // empty when the bytes read
};

QString wordListsProblem(QByteArrayView content)
{
    return classify::parseAnalyzerBase(content).error;
}

QString wordCountsProblem(QByteArrayView content)
{
    return classify::parseStatisticalBase(content).error;
}

AnalyzerFile wordListsOf(QByteArrayView baseKey)
{
    return {baseKey.toByteArray(), wordListsProblem};
}

AnalyzerFile wordCountsOf(QByteArrayView baseKey)
{
    return {countsKeyOf(baseKey), wordCountsProblem};
}

// The file's current content when it is there and reads; otherwise logged.
std::optional<QByteArray> soundContent(const AnalyzerFile &file)
{
    const QString path = core::DataDir::fileForKey(file.key);
    QByteArray content;
    QString problem;
    {
        QMutexLocker lock(&classify::baseFileLock(path));
        if (!QFileInfo::exists(path))
            problem = QStringLiteral("the file is missing");
        else if (!core::readWholeFile(path, content))
            problem = QStringLiteral("the file cannot be read");
    }
    if (problem.isEmpty())
        problem = file.problem(content);
    if (!problem.isEmpty()) {
        core::logText(QStringLiteral("error: %1 not copied to the recovery journal (%2); its previous copy is kept")
                          .arg(shown(file.key), problem));
        return std::nullopt;
    }
    return content;
}

// The journal's copy of the file when it reads. `found` tells whether there
// was one at all; a copy that is there but does not read gives `problem`.
std::optional<QByteArray> soundCopy(const AnalyzerFile &file, bool &found, QString &problem)
{
    const core::JournalCopy copy = core::FindCopy(file.key);
    found = copy.state != core::JournalCopy::State::Absent;
    if (copy.state == core::JournalCopy::State::Damaged)
        problem = QStringLiteral("its packed data is damaged");
    else if (found)
        problem = file.problem(copy.content);
    if (!found || !problem.isEmpty())
        return std::nullopt;
    return copy.content;
}

// Writes `content` over the file, or removes it when there is none (a
// missing file is an empty base), under the lock its readers take.
bool replaceAnalyzerFile(QByteArrayView key, const std::optional<QByteArray> &content, QString &error)
{
    const QString path = core::DataDir::fileForKey(key);
    QMutexLocker lock(&classify::baseFileLock(path));
    if (content)
        return core::writeFileAtomically(path, *content, &error);
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    error = QStringLiteral("it cannot be removed");
    return false;
}

// A rollback that did not (wholly) happen, logged; `changed`: the word
// lists were replaced all the same.
RollbackOutcome failure(const QString &message, bool changed = false)
{
    core::logText(QStringLiteral("error: analyzer base rollback: ") + message);
    RollbackOutcome outcome;
    outcome.changed = changed;
    outcome.message = message;
    return outcome;
}

// Puts both files of the mailbox of `baseKey` in place: the word lists, then
// the word counts (`counts` empty: none, the mailbox starts counting anew).
RollbackOutcome replaceAnalyzerFiles(QByteArrayView baseKey, const QByteArray &lists,
                                     const std::optional<QByteArray> &counts, const char *doneMessage)
{
    QString error;
    if (!replaceAnalyzerFile(baseKey, lists, error))
        return failure(QStringLiteral("Error! %1 could not be replaced: %2").arg(shown(baseKey), error));
    const QByteArray countsKey = countsKeyOf(baseKey);
    if (!replaceAnalyzerFile(countsKey, counts, error)) {
        return failure(QStringLiteral("Error! %1 was replaced, but the word counts %2 were not: %3")
                           .arg(shown(baseKey), shown(countsKey), error),
                       true);
    }
    RollbackOutcome outcome;
    outcome.ok = true;
    outcome.changed = true;
    outcome.message = QString::fromUtf8(doneMessage);
    return outcome;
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
        row.hasCopy = true;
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

QList<BaseSnapshot> ListMailboxBases(const store::AccountList &accounts)
{
    const QList<BaseSnapshot> copies = ListBaseSnapshots(accounts);
    QList<BaseSnapshot> list;
    for (const store::TAccount &account : accounts.accounts()) {
        const auto copy = std::find_if(copies.cbegin(), copies.cend(), [&account](const BaseSnapshot &s) {
            return s.hasAccount && s.mailbox == account.Name;
        });
        if (copy != copies.cend()) {
            list.append(*copy);
            continue;
        }
        BaseSnapshot row;
        row.key = baseKeyOf(account.Name);
        row.mailbox = account.Name;
        row.hasAccount = true;
        row.backUpDate = "-";
        row.analisCount = "-";
        list.append(row);
    }
    for (const BaseSnapshot &copy : copies) {
        if (!copy.hasAccount)
            list.append(copy);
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
    if (!isSafeKey(key))
        return failure(QStringLiteral("Error! The stored copy could not be restored."));
    bool found = false;
    QString problem;
    const std::optional<QByteArray> lists = soundCopy(wordListsOf(key), found, problem);
    if (!found)
        return failure(QStringLiteral("Error! The stored copy could not be restored."));
    // Snapshots taken before the word counts existed (the default base put
    // in when the account was made) have no copy of them: the mailbox had
    // none then, so none is what it goes back to.
    const AnalyzerFile countsFile = wordCountsOf(key);
    const std::optional<QByteArray> counts =
        lists ? soundCopy(countsFile, found, problem) : std::nullopt;
    if (!problem.isEmpty()) {
        return failure(QStringLiteral("Error! The stored copy of %1 is damaged (%2); nothing was restored.")
                           .arg(shown(lists ? countsFile.key : key), problem));
    }
    return replaceAnalyzerFiles(key, *lists, counts, kMsgRollbackDone);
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
    if (!isSafeKey(key) || !core::readWholeFile(core::DataDir::file(QStringLiteral("default.sdb")), content)
        || !wordListsProblem(content).isEmpty())
        return failure(QStringLiteral("Error! The default base could not be restored."));
    // The default base comes without word counts: the mailbox counts anew.
    return replaceAnalyzerFiles(key, content, std::nullopt, kMsgDefaultDone);
}

bool CountLearningPass(store::TAccount &account, const QDateTime &now)
{
    if (account.AnalisCount < std::numeric_limits<quint16>::max())
        ++account.AnalisCount;
    if (account.AnalisCount <= account.BackUpEvery)
        return true;
    const QByteArray baseKey = baseKeyOf(account.Name);
    // Both copies or neither, so that a rollback brings back the two files
    // as they were at one moment.
    const AnalyzerFile files[] = {wordListsOf(baseKey), wordCountsOf(baseKey)};
    const std::optional<QByteArray> contents[] = {soundContent(files[0]), soundContent(files[1])};
    bool stored = contents[0] && contents[1];
    for (int i = 0; stored && i < 2; ++i)
        stored = core::StoreContent(files[i].key, *contents[i]);
    if (!stored) {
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
