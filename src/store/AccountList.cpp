/*
 * Keeps the mail accounts in memory and in accounts.dat, and manages the files named after each
 * mailbox. load decodes the file, opens the passwords and remembers bytes and accounts as a
 * snapshot. Edits change the list and emit signals, but reach accounts.dat only through save. save
 * works under a file lock: it merges what another program wrote since the snapshot, seals the
 * passwords, writes, stamps and takes a new snapshot. Names are compared without regard to case,
 * as Windows-1251 bytes.
 */
#include "store/AccountList.h"

#include "core/AtomicFile.h"
#include "core/CheckTrailer.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/FileLock.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/PasswordVault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qv::store {
namespace {

const QString kAccountsFile = QStringLiteral("accounts.dat");

// For the mailbox Work the key is db\Work.sdb. The same key names the journal copy and, through
// DataDir::fileForKey, the file on disk, so changing its form would part a mailbox from both.
QByteArray baseKey(QByteArrayView name1251)
{
    return QByteArray("db\\") + name1251.toByteArray() + ".sdb";
}

QByteArray statisticsKey(QByteArrayView name1251)
{
    return QByteArray("db\\") + name1251.toByteArray() + ".sta";
}

void logLoadError(const QString &detail)
{
    core::logLine("error: load accounts");
    if (!detail.isEmpty())
        core::logText(QStringLiteral("  ") + detail);
}

// The cast matters where char is signed: Windows-1251 letters above 0x7F would be negative there
// and count as control characters.
bool isControl(char c)
{
    return static_cast<uchar>(c) < 0x20 || c == 0x7F;
}

// Reads everything before writing, so a source that cannot be read leaves the target untouched.
bool copyFile(const QString &from, const QString &to)
{
    QByteArray content;
    return core::readWholeFile(from, content) && core::writeFileAtomically(to, content);
}

} // namespace

AccountList::AccountList(QObject *parent)
    : QObject(parent)
{
}

// Returns the first match or -1. add relies on it to refuse WORK beside Work, which keeps names
// distinct without regard to case. An index is good only until the list changes.
int AccountList::find(QByteArrayView name1251) const
{
    const QByteArray wanted = core::lowerCp1251(name1251);
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (core::lowerCp1251(m_accounts.at(i).Name) == wanted)
            return i;
    }
    return -1;
}

// Reads and decodes accounts.dat without touching the current list, so both load and the merge in
// save can use it. damaged means the records could not be had at all; ok is also false when just a
// password failed to open and the accounts are usable. A missing file with no copy to restore
// gives an empty list and is no error.
AccountList::FileContent AccountList::readFile()
{
    FileContent content;
    const QString path = core::DataDir::file(kAccountsFile);
    // The journal copy is tried before anything is decoded. The file is looked for again
    // afterwards, since restoring may have produced none.
    if (!QFileInfo::exists(path) || !core::VerifyFile(kAccountsFile))
        core::RestoreCopy("accounts.dat", path);

    QByteArray &data = content.bytes;
    if (QFileInfo::exists(path)) {
        if (!core::readWholeFile(path, data)) {
            logLoadError(QStringLiteral("cannot read %1").arg(path));
            content.ok = false;
            content.damaged = true;
        }
    }

    QList<TAccount> &read = content.accounts;
    if (content.ok && !data.isEmpty()) {
        // Records whose check value is 0 are stamped without a trailer, so
        // the current layout is 708 x N + 2 bytes, or 708 x N bytes that
        // verify as they are.
        const qsizetype overhang = data.size() % TAccount::kRecordSize;
        // Three accounts make 3 x 708 + 2 = 2126 bytes, an overhang of 2, and the division below
        // drops the trailer. A plain multiple of 708 whose check value is not 0 goes on to the old
        // layout's test.
        if (overhang == 2 || (overhang == 0 && core::CheckValue(data) == 0)) {
            const qsizetype n = data.size() / TAccount::kRecordSize;
            for (qsizetype i = 0; i < n; ++i) {
                const QByteArrayView record =
                    QByteArrayView(data).sliced(i * TAccount::kRecordSize, TAccount::kRecordSize);
                read.append(*TAccount::decode(record));
            }
            renameUnsafeNames(read);
        } else if (data.size() % TAccount::kOldRecordSize == 0) {
            const qsizetype n = data.size() / TAccount::kOldRecordSize;
            for (qsizetype i = 0; i < n; ++i) {
                const QByteArrayView record = QByteArrayView(data).sliced(
                    i * TAccount::kOldRecordSize, TAccount::kOldRecordSize);
                read.append(*TAccount::decodeOld(record));
            }
            renameUnsafeNames(read);
            // Runs after the renaming, because the journal key is built from the name.
            for (const TAccount &account : std::as_const(read))
                core::StoreCopy(baseKey(account.Name));
        } else {
            logLoadError(QStringLiteral("accounts.dat has %1 bytes, which fits no record layout")
                             .arg(data.size()));
            content.message = QStringLiteral("msg_FileAccountBad");
            content.ok = false;
            content.damaged = true;
        }
    }

    for (TAccount &account : read) {
        const struct {
            QByteArray &plain;
            PasswordVault::Kind kind;
        } fields[] = {{account.Password, PasswordVault::Kind::Password},
                      {account.SMTPPassword, PasswordVault::Kind::SmtpPassword}};
        for (const auto &field : fields) {
            if (field.plain.isEmpty())
                continue;
            // Until it is opened, plain holds the field just as the file has it. An unsealed one
            // is already the password and is kept; the flag lets load remember that the file held
            // clear passwords until a save succeeds.
            if (!PasswordVault::isSealed(field.plain)) {
                content.clearPasswords = true;
                continue;
            }
            QString error;
            if (const auto opened = PasswordVault::open(field.plain, field.kind, &error)) {
                field.plain = *opened;
            } else {
                // The sealed field stays in PasswordStored and is written back
                // unchanged; the account works without its password meanwhile.
                field.plain.clear();
                logLoadError(QStringLiteral("a password of %1 cannot be opened: %2")
                                 .arg(core::fromCp1251(account.Name), error));
                // damaged stays as it was, so load still keeps a snapshot and a later save can
                // merge.
                content.ok = false;
            }
        }
    }
    return content;
}

bool AccountList::load(QString *message)
{
    FileContent content = readFile();
    m_hadClearPasswords = content.clearPasswords;
    m_fileDamaged = content.damaged;
    if (message && !content.message.isEmpty())
        *message = content.message;
    // Taken before the move below empties content.accounts. The list is replaced even when reading
    // failed.
    m_accounts = content.accounts;
    m_loaded.reset();
    // Without a snapshot save skips the merge, as there is no common state to compare with.
    if (!content.damaged)
        m_loaded = Snapshot{std::move(content.bytes), std::move(content.accounts)};
    Q_EMIT listReset();
    return content.ok;
}

// Brings changes from disk into the list by comparing three states: the snapshot, this list and
// the file. Needs m_loaded set and, as in save, the file lock held, or the file could change again
// before it is written. On failure the list is untouched.
bool AccountList::takeChangesOnDisk(QString *error)
{
    // Mostly nobody else has written it: the bytes tell without decoding.
    const QString path = core::DataDir::file(kAccountsFile);
    QByteArray bytes;
    if ((!QFileInfo::exists(path) || core::readWholeFile(path, bytes)) && bytes == m_loaded->bytes)
        return true;
    const FileContent theirs = readFile();
    if (theirs.damaged) {
        if (error)
            *error = QStringLiteral("accounts.dat was changed by another program and cannot be read now");
        return false;
    }
    const QList<TAccount> &base = m_loaded->accounts;
    const auto indexIn = [](const QList<TAccount> &list, QByteArrayView name1251) {
        const QByteArray wanted = core::lowerCp1251(name1251);
        for (int i = 0; i < list.size(); ++i) {
            if (core::lowerCp1251(list.at(i).Name) == wanted)
                return i;
        }
        return -1;
    };
    // Removed by the other program: known when this list was read, gone now.
    for (int i = int(m_accounts.size()) - 1; i >= 0; --i) {
        const QByteArray &name = m_accounts.at(i).Name;
        // With A and B in the snapshot, A, B and C here and only A on disk, B goes and C, added
        // here, stays. Removal wins over edits made here to B. Walking backwards keeps the indexes
        // still to be visited valid.
        if (indexIn(base, name) >= 0 && indexIn(theirs.accounts, name) < 0) {
            m_accounts.removeAt(i);
            Q_EMIT accountRemoved(i);
        }
    }
    for (int i = 0; i < m_accounts.size(); ++i) {
        const int b = indexIn(base, m_accounts.at(i).Name);
        const int t = indexIn(theirs.accounts, m_accounts.at(i).Name);
        // An account missing from the snapshot was added here; it stays as it is, even if the
        // other program added the same name.
        if (b < 0 || t < 0)
            continue;
        const TAccount merged = mergeAccount(base.at(b), m_accounts.at(i), theirs.accounts.at(t));
        if (merged != m_accounts.at(i)) {
            m_accounts[i] = merged;
            Q_EMIT accountChanged(i);
        }
    }
    // Added by the other program; an account this list removed since it was
    // read stays removed.
    for (const TAccount &account : theirs.accounts) {
        if (indexIn(base, account.Name) < 0 && find(account.Name) < 0) {
            m_accounts.append(account);
            Q_EMIT accountInserted(int(m_accounts.size()) - 1);
        }
    }
    return true;
}

// Starts from the other program's record and puts back each field changed here since the snapshot.
// If the base has port 110, this list 995 and the file 110 with a new server, the result has port
// 995 and the new server. Where both changed a field, this list wins. A field added to TAccount
// needs its own take line, or changes made here are lost in a merge.
TAccount AccountList::mergeAccount(const TAccount &base, const TAccount &mine, const TAccount &theirs)
{
    TAccount merged = theirs;
    // Accounts are matched without regard to case, so the two spellings may differ; the one here
    // stays.
    merged.Name = mine.Name;
    const auto take = [&](auto... members) {
        // Members that belong together (a password and its sealed form) are
        // taken together.
        if (((mine.*members != base.*members) || ...))
            ((merged.*members = mine.*members), ...);
    };
    take(&TAccount::Checked);
    take(&TAccount::Server);
    take(&TAccount::Port);
    take(&TAccount::UserName);
    take(&TAccount::Password, &TAccount::PasswordStored);
    take(&TAccount::LastSeen);
    take(&TAccount::IMAP);
    take(&TAccount::Security);
    take(&TAccount::AnalisCount);
    take(&TAccount::BackUpEvery);
    take(&TAccount::BackUpDate);
    take(&TAccount::UseSMTP);
    take(&TAccount::SMTPServer);
    take(&TAccount::SMTPPort);
    take(&TAccount::SMTPAuthAsPOP3);
    take(&TAccount::SMTPUserName);
    take(&TAccount::SMTPPassword, &TAccount::SMTPPasswordStored);
    take(&TAccount::SMTPSecurity);
    return merged;
}

// The lock is held from the merge to the new snapshot, so programs using the same lock cannot
// write in between. Any failure up to the write is logged, returned in error and leaves
// accounts.dat as it was, though merged changes stay in the list.
bool AccountList::save(QString *error)
{
    const QString path = core::DataDir::file(kAccountsFile);
    core::FileLock lock(core::FileLock::lockFileFor(path));
    QString why;
    if (!lock.lock(&why) || (m_loaded && !takeChangesOnDisk(&why))) {
        const QString text = QStringLiteral("error: save accounts: ") + why;
        core::logText(text);
        if (error)
            *error = text;
        return false;
    }
    QByteArray data;
    data.reserve(m_accounts.size() * TAccount::kRecordSize + 2);
    // The sealed fields are put aside and reach the list only after the write has succeeded.
    QList<std::pair<QByteArray, QByteArray>> stored;
    for (const TAccount &account : m_accounts) {
        TAccount record = account;
        QString why;
        const auto password = PasswordVault::fieldForSave(account.Password, account.PasswordStored,
                                                          PasswordVault::Kind::Password, &why);
        // Skipped when the first password failed, so that why still holds that reason.
        const auto smtpPassword =
            password ? PasswordVault::fieldForSave(account.SMTPPassword, account.SMTPPasswordStored,
                                                   PasswordVault::Kind::SmtpPassword, &why)
                     : std::nullopt;
        if (!password || !smtpPassword) {
            const QString text = QStringLiteral("error: save accounts: the passwords of %1 cannot "
                                                "be protected (%2); accounts.dat not written")
                                     .arg(core::fromCp1251(account.Name), why);
            core::logText(text);
            if (error)
                *error = text;
            return false;
        }
        record.Password = *password;
        record.SMTPPassword = *smtpPassword;
        stored.append({*password, *smtpPassword});
        data.append(record.encode());
    }
    if (!core::writeFileAtomically(path, data, &why)) {
        const QString text = QStringLiteral("error: save accounts: ") + why;
        core::logText(text);
        if (error)
            *error = text;
        return false;
    }
    // Stamping works on the file already written, and the journal copy follows it, so the copy
    // readFile may restore is the stamped one.
    core::StampFile(kAccountsFile);
    core::StoreCopy("accounts.dat");
    // Must precede the snapshot: if its sealed forms were older than the list's, the next merge
    // would take the passwords as changed here and override the other program's.
    for (int i = 0; i < m_accounts.size(); ++i) {
        m_accounts[i].PasswordStored = stored.at(i).first;
        m_accounts[i].SMTPPasswordStored = stored.at(i).second;
    }
    m_hadClearPasswords = false;
    // Read back because stamping may have added bytes; the quick comparison in takeChangesOnDisk
    // needs exactly what is on disk.
    QByteArray written;
    core::readWholeFile(path, written);
    m_loaded = Snapshot{written, m_accounts};
    return true;
}

// Returns an empty string for a usable name, else the reason. The name becomes part of file names,
// hence the refused characters. Windows-1251 has one byte per character, so size() counts
// characters.
QString AccountList::nameProblem(QByteArrayView name1251)
{
    if (name1251.trimmed().isEmpty())
        return QStringLiteral("the name is empty");
    if (name1251.size() > TAccount::kNameWidth)
        return QStringLiteral("the name is longer than %1 characters").arg(TAccount::kNameWidth);
    for (const char c : name1251) {
        if (kRefusedNameChars.contains(c))
            return QStringLiteral("the name may not contain any of the characters \" * / : < > ? \\ |");
        if (isControl(c))
            return QStringLiteral("the name may not contain control characters");
    }
    if (name1251 == "." || name1251 == "..")
        return QStringLiteral("the name may not be \".\" or \"..\"");
    return {};
}

// Each new name is set at once, so later accounts are checked against it: a/b and a:b become a_b
// and "a_b (2)". The account's own old name counts as taken too, so a name that is merely too long
// comes out shortened and numbered.
void AccountList::renameUnsafeNames(QList<TAccount> &accounts)
{
    const auto taken = [&accounts](const QByteArray &name) {
        const QByteArray lower = core::lowerCp1251(name);
        return std::any_of(accounts.cbegin(), accounts.cend(), [&lower](const TAccount &a) {
            return core::lowerCp1251(a.Name) == lower;
        });
    };
    for (TAccount &account : accounts) {
        const QString problem = nameProblem(account.Name);
        if (problem.isEmpty())
            continue;
        QByteArray safe = account.Name;
        for (char &c : safe) {
            if (kRefusedNameChars.contains(c) || isControl(c))
                c = '_';
        }
        // Blank and dot names become underscores of the same length, at least one: two spaces give
        // __.
        if (safe.trimmed().isEmpty() || safe == "." || safe == "..")
            safe = QByteArray(std::max<qsizetype>(safe.size(), 1), '_');
        // The 8 bytes set aside hold a space, two brackets and a number of up to five digits.
        const QByteArray stem = safe.left(TAccount::kNameWidth - 8);
        for (int n = 2; taken(safe); ++n)
            safe = stem + " (" + QByteArray::number(n) + ')';
        core::logText(QStringLiteral("warning: accounts.dat: the mailbox name \"%1\" cannot name "
                                     "its files (%2); it is read as \"%3\"")
                          .arg(core::fromCp1251(account.Name), problem, core::fromCp1251(safe)));
        account.Name = safe;
    }
}

AccountList::Result AccountList::checkProperties(const TAccount &properties)
{
    for (const QByteArray *password : {&properties.Password, &properties.SMTPPassword}) {
        if (!password->isEmpty() && static_cast<uchar>(password->front()) < 0x20)
            return Result::BadPassword;
    }
    return Result::Ok;
}

// Copies what the user may set. Name, LastSeen, AnalisCount and BackUpDate are left alone, while
// Checked goes back to 1 and BackUpEvery to its default on an edit as well. Cutting comes last,
// after the strings have been copied.
void AccountList::takeProperties(TAccount &target, const TAccount &p)
{
    target.Checked = 1;
    target.Server = p.Server;
    target.Port = p.Port;
    target.UserName = p.UserName;
    // The sealed form is dropped only when the password changes. One that could not be opened is
    // empty here, so an edit that leaves it empty keeps the sealed original for the next save.
    if (target.Password != p.Password) {
        target.Password = p.Password;
        target.PasswordStored.clear();
    }
    target.UseSMTP = p.UseSMTP;
    target.SMTPServer = p.SMTPServer;
    target.SMTPPort = p.SMTPPort;
    target.SMTPAuthAsPOP3 = p.SMTPAuthAsPOP3;
    target.SMTPUserName = p.SMTPUserName;
    if (target.SMTPPassword != p.SMTPPassword) {
        target.SMTPPassword = p.SMTPPassword;
        target.SMTPPasswordStored.clear();
    }
    target.IMAP = p.IMAP;
    target.Security = p.Security;
    target.SMTPSecurity = p.SMTPSecurity;
    target.BackUpEvery = TAccount::kDefaultBackUpEvery;
    target.cutToWidths();
}

// Every refusal comes before the first change to the list or the disk.
AccountList::Result AccountList::add(const TAccount &properties, const QString &standardBase)
{
    TAccount account;
    account.Name = properties.Name;
    if (!nameProblem(account.Name).isEmpty())
        return Result::BadName;
    if (find(account.Name) >= 0)
        return Result::Exists;
    if (const Result r = checkProperties(properties); r != Result::Ok)
        return r;
    takeProperties(account, properties);

    const QString base = baseFile(account.Name);
    const QString defaultBase = core::DataDir::file(QStringLiteral("default.sdb"));
    if (QFileInfo::exists(defaultBase)) {
        // The standard base becomes the first snapshot of the new mailbox's
        // base in the journal, so a rollback has something to return to.
        if (QFileInfo::exists(base)) {
            core::StoreCopy(baseKey(account.Name));
        } else {
            // StoreCopy takes only a key, so the default base has to stand in the mailbox's place
            // while it is copied, and is removed afterwards.
            QDir().mkpath(core::DataDir::analyzerDir());
            if (copyFile(defaultBase, base)) {
                core::StoreCopy(baseKey(account.Name));
                QFile::remove(base);
            }
        }
        account.BackUpDate = "default";
    }

    m_accounts.append(account);
    Q_EMIT accountInserted(int(m_accounts.size()) - 1);

    if (!standardBase.isEmpty() && QFileInfo::exists(standardBase)) {
        QDir().mkpath(core::DataDir::analyzerDir());
        // The account is already in the list, so a failed copy is logged and the result is still
        // Ok.
        if (!copyFile(standardBase, base))
            core::logText(QStringLiteral("error: cannot copy %1 to %2").arg(standardBase, base));
    }
    return Result::Ok;
}

// The name in properties is ignored: the mailbox files depend on the one it has.
AccountList::Result AccountList::edit(int index, const TAccount &properties)
{
    if (index < 0 || index >= m_accounts.size())
        return Result::NoSuchIndex;
    if (const Result r = checkProperties(properties); r != Result::Ok)
        return r;
    takeProperties(m_accounts[index], properties);
    Q_EMIT accountChanged(index);
    return Result::Ok;
}

AccountList::Result AccountList::remove(int index)
{
    if (index < 0 || index >= m_accounts.size())
        return Result::NoSuchIndex;
    // Comes before removeAt, while the name still exists in the list.
    deleteMailboxFiles(m_accounts.at(index).Name);
    m_accounts.removeAt(index);
    Q_EMIT accountRemoved(index);
    return Result::Ok;
}

// Deletes the mailbox's files but keeps the account, so no signal is sent.
AccountList::Result AccountList::clear(int index)
{
    if (index < 0 || index >= m_accounts.size())
        return Result::NoSuchIndex;
    deleteMailboxFiles(m_accounts.at(index).Name);
    return Result::Ok;
}

AccountList::Result AccountList::setChecked(int index, bool checked)
{
    if (index < 0 || index >= m_accounts.size())
        return Result::NoSuchIndex;
    m_accounts[index].Checked = checked ? 1 : 0;
    Q_EMIT accountChanged(index);
    return Result::Ok;
}

// Replaces the whole record except the name, including the fields edit leaves alone and the sealed
// passwords. Callers should therefore start from a copy of the current account.
AccountList::Result AccountList::update(int index, const TAccount &account)
{
    if (index < 0 || index >= m_accounts.size())
        return Result::NoSuchIndex;
    TAccount changed = account;
    changed.Name = m_accounts.at(index).Name;
    changed.cutToWidths();
    m_accounts[index] = changed;
    Q_EMIT accountChanged(index);
    return Result::Ok;
}

// Missing files are ignored, and journal copies are not touched.
void AccountList::deleteMailboxFiles(QByteArrayView name1251)
{
    QFile::remove(baseFile(name1251));
    QFile::remove(statisticsFile(name1251));
    QFile::remove(wordCountsFile(name1251));
}

QString AccountList::baseFile(QByteArrayView name1251)
{
    return core::DataDir::fileForKey(baseKey(name1251));
}

QString AccountList::statisticsFile(QByteArrayView name1251)
{
    return core::DataDir::fileForKey(statisticsKey(name1251));
}

QByteArray AccountList::wordCountsKey(QByteArrayView name1251)
{
    return QByteArray("db\\") + name1251.toByteArray() + kWordCountsExtension;
}

QString AccountList::wordCountsFile(QByteArrayView name1251)
{
    return core::DataDir::fileForKey(wordCountsKey(name1251));
}

} // namespace qv::store
