#pragma once

#include <QString>

namespace qv::core {

// Keeps the desktop program and data-changing command-line runs apart on one
// data directory: the desktop program holds the lock exclusively for its whole
// run; a command-line run that changes data holds it shared. Either refuses to
// start while the other holds it. The lock is an flock on a file in the data
// directory, so it disappears with the process that held it.
class DataDirLock
{
public:
    enum class Mode { Shared, Exclusive };

    DataDirLock() = default;
    ~DataDirLock();
    DataDirLock(const DataDirLock &) = delete;
    DataDirLock &operator=(const DataDirLock &) = delete;

    // Does not wait. False when the lock is held in a conflicting mode (or the
    // lock file cannot be created).
    bool tryLock(Mode mode);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    static QString lockFilePath();

private:
    int m_fd = -1;
};

} // namespace qv::core
