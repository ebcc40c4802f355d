#include "core/TTempFilesStack.h"

#include <QFile>

namespace qv::core {

TTempFilesStack::~TTempFilesStack()
{
    deleteAll();
}

void TTempFilesStack::add(const QString &path)
{
    m_paths.append(path);
}

void TTempFilesStack::deleteAll() const
{
    for (const QString &path : m_paths) {
        if (QFile::exists(path))
            QFile::remove(path);
    }
}

} // namespace qv::core
