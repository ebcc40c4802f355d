/*
 * Maps file names to MIME types and back through Qt's shared MIME database, going by names alone
 * and never opening a file.
 */
#include "mail/MimeTypes.h"

#include <QMimeDatabase>

namespace qv::mail {

QString mimeTypeForFileName(const QString &fileName)
{
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // An unmatched extension yields the database's default type, which still counts as valid.
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

QString extensionForMimeType(const QString &mimeType)
{
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeType.trimmed());
    if (!type.isValid() || type.preferredSuffix().isEmpty())
        return {};
    return QLatin1Char('.') + type.preferredSuffix();
}

} // namespace qv::mail
