#pragma once

#include <QString>

namespace qv::core {

// An flock on a lock file, held by a program while it reads a data file,
// changes it and writes it back, so that two programs on one data directory
// never both do (the second would save over the first one's change). The
// lock belongs to the open file, so it disappears with the process that
// held it; the lock file itself is left in place (removing it would let a
// waiting process lock a file that a third one no longer sees).
//
// Two FileLock objects conflict also within one process, so a function that
// holds one must not call another that takes the same lock.
class FileLock
{
public:
    enum class Mode { Shared, Exclusive };

    // Long enough for the slowest holder (learning a large base); a holder
    // that keeps it longer is stuck, and waiting on would hang the caller.
    static constexpr int kDefaultWaitMs = 60000;

    explicit FileLock(QString lockFile);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // The lock file that guards the data file `path`: "<path>.lock".
    static QString lockFileFor(const QString &path);

    // Waits up to `waitMs` for the lock (0: does not wait). False with
    // `error` saying why: held by another program for that long, or the
    // lock file cannot be created (the folder is not writable, naming it).
    bool lock(Mode mode, int waitMs, QString *error = nullptr);
    // The exclusive lock with the default wait.
    bool lock(QString *error = nullptr) { return lock(Mode::Exclusive, kDefaultWaitMs, error); }
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // True when the last lock() failed because another holder kept the lock.
    bool busy() const { return m_busy; }
    const QString &lockFile() const { return m_lockFile; }

private:
    QString m_lockFile;
    int m_fd = -1;
    bool m_busy = false;
};

} // namespace qv::core
