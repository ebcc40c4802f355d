#pragma once

#include "core/FileLock.h"

#include <QString>

#include <optional>

namespace qv::core {

// Keeps the desktop program and data-changing command-line runs apart on one
// data directory: the desktop program holds the lock exclusively for its whole
// run; a command-line run that changes data holds it shared. Either refuses to
// start while the other holds it. The lock is an flock on a file in the data
// directory, so it disappears with the process that held it.
class DataDirLock
{
public:
    using Mode = FileLock::Mode;

    DataDirLock() = default;
    DataDirLock(const DataDirLock &) = delete;
    DataDirLock &operator=(const DataDirLock &) = delete;

    // Does not wait. False when the lock is held in a conflicting mode
    // (busy()) or the lock file cannot be created; `error` says which.
    bool tryLock(Mode mode, QString *error = nullptr);
    void unlock();
    bool isLocked() const { return m_lock && m_lock->isLocked(); }
    // True when the last tryLock failed because the lock was held.
    bool busy() const { return m_lock && m_lock->busy(); }

    static QString lockFilePath();

private:
    std::optional<FileLock> m_lock;
};

} // namespace qv::core
