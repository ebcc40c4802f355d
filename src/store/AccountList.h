#pragma once

#include "store/TAccount.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace qv::store {

// The ordered account list and accounts.dat. The run-time mailbox states are
// kept parallel to it (same count, same order) by whoever owns them, through
// the signals: every change of the list's shape is announced with its index
// after it has happened.
//
// Not thread-safe: owned by the user-interface thread (or the CLI).
class AccountList : public QObject
{
    Q_OBJECT
public:
    // Characters refused in account names: a name becomes a file name.
    static constexpr QByteArrayView kRefusedNameChars = "\"*/:<>?\\|";

    enum class Result {
        Ok,
        Exists,      // msg_Acc_Exists: a name equal apart from letter case is in the list
        BadName,     // empty, only blanks, a refused or control character, "." or ".."
        BadPassword, // a password that begins with a control character
        NoSuchIndex,
    };

    explicit AccountList(QObject *parent = nullptr);

    int count() const { return int(m_accounts.size()); }
    const TAccount &at(int index) const { return m_accounts.at(index); }
    const QList<TAccount> &accounts() const { return m_accounts; }

    // Index of the account named `name` compared case-insensitively
    // (Windows-1251 lower case), or -1.
    int find(QByteArrayView name1251) const;

    // Replaces the list with the content of accounts.dat (restored from the
    // recovery journal first when missing or not verifying). A name that
    // could not be typed into the dialog ("/", "..", control characters) is
    // replaced by a safe one, with a warning in the log. Returns false
    // when something went wrong; then `message` names the catalogue text to
    // show, if any (msg_FileAccountBad for a size that fits neither layout),
    // "error: load accounts" is in the session log, and the list holds what
    // was read. Emits listReset().
    bool load(QString *message = nullptr);
    // True when the last load found a password stored in clear; the caller
    // that may change the data directory saves at once to seal it.
    bool hadClearPasswords() const { return m_hadClearPasswords; }
    // True when the last load could not read accounts.dat or its size fitted
    // no layout: saving now would replace the file with a shorter list.
    bool fileDamaged() const { return m_fileDamaged; }

    // Writes accounts.dat (atomically), stamps it and stores its copy in the
    // recovery journal. Passwords are sealed (PasswordVault); when they
    // cannot be, nothing is written and false is returned with `error`.
    //
    // Another program may have saved the file since this list read it (a
    // running check or serve keeps the list for long). Under the file's lock
    // (core::FileLock), a list that was loaded first takes in what the file
    // changed since: accounts added there are appended, accounts removed
    // there are removed, and in an account both know every field keeps this
    // list's value where this list changed it and takes the file's
    // otherwise; the signals announce each change. A file that cannot be
    // read then is not written over (false). A list that was never loaded
    // replaces the file.
    bool save(QString *error = nullptr);

    // Why `name` cannot be an account name, or an empty string when it can.
    static QString nameProblem(QByteArrayView name1251);

    // Adds an account from the properties of a new mailbox. The record takes
    // the given fields cut to their widths, with Checked 1, BackUpEvery 10 and
    // LastSeen, AnalisCount 0. When default.sdb exists, it is registered in
    // the recovery journal as the first snapshot of db\<name>.sdb (BackUpDate
    // "default"). When `standardBase` names an existing file, it is copied to
    // db\<name>.sdb. Emits accountInserted(index).
    Result add(const TAccount &properties, const QString &standardBase = {});

    // Refills account `index` from edited properties: the name stays, Checked
    // becomes 1 and BackUpEvery 10, LastSeen, AnalisCount and BackUpDate keep
    // their values. Emits accountChanged(index).
    Result edit(int index, const TAccount &properties);

    // Deletes db\<name>.sdb, .sta and .swc, then removes the account.
    // Emits accountRemoved(index) after the removal.
    Result remove(int index);

    // Deletes db\<name>.sdb, .sta and .swc; the account stays.
    Result clear(int index);

    // The tree's check box.
    Result setChecked(int index, bool checked);

    // Changes made by the check task and the processing pass (LastSeen,
    // AnalisCount, BackUpEvery, BackUpDate). The name cannot change here.
    Result update(int index, const TAccount &account);

    // Deletes the analyzer base, word counts and statistics files of a
    // mailbox name, so a mailbox re-created under it starts untaught.
    static void deleteMailboxFiles(QByteArrayView name1251);

    static QString baseFile(QByteArrayView name1251);
    static QString statisticsFile(QByteArrayView name1251);
    // The statistical analyzer's word counts, db\<name>.swc.
    static QByteArray wordCountsKey(QByteArrayView name1251);
    static QString wordCountsFile(QByteArrayView name1251);
    static constexpr char kWordCountsExtension[] = ".swc";

Q_SIGNALS:
    void listReset();
    void accountInserted(int index);
    void accountRemoved(int index);
    void accountChanged(int index);

private:
    struct FileContent {
        QByteArray bytes;
        QList<TAccount> accounts;
        QString message;
        bool ok = true;
        bool damaged = false;
        bool clearPasswords = false;
    };
    // What accounts.dat holds now (restored from the journal first when
    // missing or not verifying), with "error: load accounts" logged on
    // failure.
    static FileContent readFile();
    // Takes in what another program changed in accounts.dat since this list
    // last read or wrote it; false (with `error`) when the file cannot be
    // read. The caller holds the file's lock.
    bool takeChangesOnDisk(QString *error);
    static TAccount mergeAccount(const TAccount &base, const TAccount &mine, const TAccount &theirs);

    static void takeProperties(TAccount &target, const TAccount &properties);
    static Result checkProperties(const TAccount &properties);
    // Gives every account whose name the dialog would refuse (it would put
    // the mailbox's files outside db/) a name it accepts, unique in the list.
    static void renameUnsafeNames(QList<TAccount> &accounts);

    // accounts.dat as this list last read or wrote it.
    struct Snapshot {
        QByteArray bytes;
        QList<TAccount> accounts;
    };

    QList<TAccount> m_accounts;
    std::optional<Snapshot> m_loaded;
    bool m_hadClearPasswords = false;
    bool m_fileDamaged = false;
};

} // namespace qv::store
