#include "core/DataDirLock.h"

#include "core/DataDir.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv::core {

DataDirLock::~DataDirLock()
{
    unlock();
}

QString DataDirLock::lockFilePath()
{
    return DataDir::file(QStringLiteral(".quorvex.lock"));
}

bool DataDirLock::tryLock(Mode mode)
{
    unlock();
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void DataDirLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace qv::core
