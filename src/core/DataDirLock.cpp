#include "core/DataDirLock.h"

#include "core/DataDir.h"

namespace qv::core {

QString DataDirLock::lockFilePath()
{
    return DataDir::file(QStringLiteral(".quorvex.lock"));
}

bool DataDirLock::tryLock(Mode mode, QString *error)
{
    // The data directory may have changed since the last lock.
    m_lock.emplace(lockFilePath());
    return m_lock->lock(mode, 0, error);
}

void DataDirLock::unlock()
{
    m_lock.reset();
}

} // namespace qv::core
