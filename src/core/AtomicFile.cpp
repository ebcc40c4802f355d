#include "core/AtomicFile.h"

#include "core/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qv::core {

bool writeFileAtomically(const QString &path, QByteArrayView data, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The replacement would take the old file's mode, which may be older
    // than the program's rule. A file system without modes (a memory stick)
    // refuses, and the file is written all the same.
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(data.data(), data.size()) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool readWholeFile(const QString &path, QByteArray &out, qsizetype maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return false;
    out = file.readAll();
    return file.error() == QFileDevice::NoError;
}

} // namespace qv::core
