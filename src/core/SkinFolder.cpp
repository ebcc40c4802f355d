/*
 * Reads the skin folder from disk at each call, keeping no list between calls.
 */
#include "core/SkinFolder.h"

#include "core/DataDir.h"

#include <QDir>

namespace qv::core {

QStringList FindSkins()
{
    const QString folder = DataDir::skinDir();
    QDir().mkpath(folder);
    return QDir(folder).entryList({QStringLiteral("*.skn")}, QDir::Files, QDir::Name);
}

} // namespace qv::core
