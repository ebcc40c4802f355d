#pragma once

#include <QString>

// File types from the system's shared MIME database.
namespace qv::mail {

// The MIME type registered for the extension of `fileName`;
// "application/octet-stream" when there is none.
QString mimeTypeForFileName(const QString &fileName);

// The preferred extension with its dot (".jpg") for `mimeType`; empty when
// the type is unknown or has none.
QString extensionForMimeType(const QString &mimeType);

} // namespace qv::mail
