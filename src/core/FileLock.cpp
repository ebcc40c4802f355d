/*
 * Takes the lock by opening the lock file and retrying a non-blocking flock until it succeeds,
 * fails for another reason or runs out of time. The descriptor reaches m_fd only on success, so
 * m_fd >= 0 means the lock is held, and closing that descriptor releases it.
 */
#include "core/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv::core {
namespace {

// How often a waiting program tries again: short against the holders'
// usual few milliseconds, long enough not to spin.
constexpr int kRetryPauseMs = 20;

} // namespace

FileLock::FileLock(QString lockFile)
    : m_lockFile(std::move(lockFile))
{
}

FileLock::~FileLock()
{
    unlock();
}

QString FileLock::lockFileFor(const QString &path)
{
    return path + QStringLiteral(".lock");
}

bool FileLock::lock(Mode mode, int waitMs, QString *error)
{
    // A lock this object already holds would conflict with the new open below, so it goes first.
    // Changing from Shared to Exclusive therefore leaves a gap in which another program may get
    // the lock.
    unlock();
    m_busy = false;
    const QByteArray path = QFile::encodeName(m_lockFile);
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock after this process closes it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, because the Qt calls below may overwrite errno.
        const int openError = errno;
        if (error) {
            const QString folder = QFileInfo(m_lockFile).absolutePath();
            *error = openError == EACCES || openError == EROFS || openError == EPERM
                         ? QStringLiteral("the data folder %1 is not writable").arg(folder)
                         : QStringLiteral("cannot create the lock file %1: %2")
                               .arg(m_lockFile, QString::fromLocal8Bit(std::strerror(openError)));
        }
        return false;
    }
    const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const QDeadlineTimer deadline(waitMs);
    while (::flock(fd, operation) != 0) {
        const int lockError = errno;
        if (lockError == EINTR)
            continue;
        // The deadline is looked at only after a failed try, so waitMs 0 still makes one attempt.
        if (lockError != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            m_busy = lockError == EWOULDBLOCK;
            if (error && m_busy && waitMs == 0)
                *error = QStringLiteral("another program holds the lock %1").arg(m_lockFile);
            else if (error && m_busy)
                *error = QStringLiteral("another program has held the lock %1 for %2 s; try again when it "
                                        "has finished")
                             .arg(m_lockFile)
                             .arg(waitMs / 1000);
            else if (error)
                *error = QStringLiteral("cannot lock %1: %2")
                             .arg(m_lockFile, QString::fromLocal8Bit(std::strerror(lockError)));
            return false;
        }
        QThread::msleep(kRetryPauseMs);
    }
    m_fd = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second unlock(), such as the destructor's, do nothing.
        m_fd = -1;
    }
}

} // namespace qv::core
