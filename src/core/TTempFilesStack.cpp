/*
 * Keeps a list of paths and removes the files behind them when the object is destroyed. Paths
 * enter through add or writePrivateFile, and deleteFiles takes them out early.
 */
#include "core/TTempFilesStack.h"

#include "core/DataDir.h"

#include <QFile>
#include <QTemporaryFile>

namespace qv::core {

TTempFilesStack::~TTempFilesStack()
{
    deleteAll();
}

void TTempFilesStack::add(const QString &path)
{
    m_paths.append(path);
}

QString TTempFilesStack::writePrivateFile(const QString &prefix, const QString &extension, QByteArrayView data,
                                          QString *error)
{
    const QString folder = DataDir::tempDir();
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (error)
            *error = QStringLiteral("cannot make %1 private").arg(folder);
        return {};
    }
    // QTemporaryFile draws the twelve letters at random and creates the
    // file exclusively, readable and writable by the owner only.
    QTemporaryFile file(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXXXXXXXX") + extension);
    // The flush brings out write errors still hidden by buffering; on failure auto-remove is still
    // on, so a partial file goes with the QTemporaryFile.
    if (!file.open() || file.write(data.data(), data.size()) != data.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // From here the list, not the QTemporaryFile, decides when the file goes.
    file.setAutoRemove(false);
    const QString path = file.fileName();
    m_paths.append(path);
    return path;
}

void TTempFilesStack::deleteFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile::remove(path);
        // Clears repeated entries too, since add accepts duplicates.
        m_paths.removeAll(path);
    }
}

void TTempFilesStack::deleteAll() const
{
    for (const QString &path : m_paths) {
        if (QFile::exists(path))
            QFile::remove(path);
    }
}

} // namespace qv::core
