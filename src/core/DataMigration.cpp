#include "core/DataMigration.h"

#include "core/DataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv::core {

MigrationResult migrateDataFrom(const QString &oldDirectory, const QString &targetDirectory)
{
    MigrationResult result;
    const QString target = targetDirectory.isEmpty() ? DataDir::path() : targetDirectory;
    const QDir targetDir(target);
    for (const char *folder : {"archive", "db", "img"})
        targetDir.mkpath(QString::fromLatin1(folder));

    const QString oldCanonical = QFileInfo(oldDirectory).canonicalFilePath();
    if (oldDirectory.isEmpty() || oldCanonical.isEmpty() || oldCanonical == QFileInfo(target).canonicalFilePath())
        return result;

    // The order matters only for which of two equal names would win; the
    // first copy does, as nothing is overwritten.
    for (const QString &sub : {QStringLiteral("archive"), QString(), QStringLiteral("db"), QStringLiteral("img")}) {
        const QDir from(sub.isEmpty() ? oldDirectory : oldDirectory + QLatin1Char('/') + sub);
        if (!from.exists())
            continue;
        const QString to = sub.isEmpty() ? target : target + QLatin1Char('/') + sub;
        const QStringList names = from.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            if (name.contains(QLatin1String(".exe"))) {
                ++result.skipped;
                continue;
            }
            const QString destination = to + QLatin1Char('/') + name;
            if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
                ++result.kept;
                continue;
            }
            // QFile::copy refuses an existing destination, so a file that
            // appears meanwhile is not overwritten either.
            if (QFile::copy(from.filePath(name), destination))
                ++result.copied;
            else
                ++result.failed;
        }
    }
    return result;
}

} // namespace qv::core
