#pragma once

#include <QByteArray>
#include <QString>

namespace qv::core {

// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`: a crash at any moment leaves either the old or the new file,
// never a mixture. The file is its owner's alone (0600), also when it
// replaces one with another mode. Parent folders are created. Returns false (and fills
// `error` when given) if anything failed; the old file is then untouched.
bool writeFileAtomically(const QString &path, QByteArrayView data, QString *error = nullptr);

// The whole content of `path`, or nullopt-like empty + false when it cannot be
// read. `maxSize` guards against reading absurdly large files into memory.
bool readWholeFile(const QString &path, QByteArray &out, qsizetype maxSize = qsizetype(1) << 31);

} // namespace qv::core
