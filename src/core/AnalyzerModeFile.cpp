/*
 * Reads and writes the one-line file that holds the analyzer mode. Reading turns every failure
 * into mode 0, so callers get a usable value and need no error path. Writing first compares with
 * what reading gives and touches the disk only for a difference.
 */
#include "core/AnalyzerModeFile.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"
#include "core/TLogSession.h"

#include <QFileInfo>

namespace qv::core {
namespace {

constexpr QByteArrayView kKey = "rgAnalyzerMode=";
constexpr qint32 kMaxMode = 1;

} // namespace

QString AnalyzerModeFile::path()
{
    return DataDir::file(fileName());
}

qint32 AnalyzerModeFile::read()
{
    const QString file = path();
    if (!QFileInfo::exists(file))
        return 0;
    QByteArray bytes;
    if (!readWholeFile(file, bytes, 4096)) {
        logText(QStringLiteral("error: %1 cannot be read; the classic analyzer is used").arg(file));
        return 0;
    }
    const QByteArray line = bytes.trimmed();
    bool ok = false;
    // "rgAnalyzerMode=1\n" is trimmed and gives 1. Without the key `ok` stays false, so a wrong
    // key and a bad number are refused by the same test below.
    const qint32 mode = line.startsWith(kKey) ? line.mid(kKey.size()).toInt(&ok) : 0;
    if (!ok || mode < 0 || mode > kMaxMode) {
        logText(QStringLiteral("error: %1 holds no valid rgAnalyzerMode; the classic analyzer is used").arg(file));
        return 0;
    }
    return mode;
}

// Callers must pass 0 or 1: the range is checked only in read(), which would take another stored
// value for damage and return 0.
bool AnalyzerModeFile::write(qint32 mode, QString *error)
{
    if (mode == read())
        return true;
    QString why;
    if (!writeFileAtomically(path(), kKey.toByteArray() + QByteArray::number(mode) + '\n', &why)) {
        logText(QStringLiteral("error: save %1: %2").arg(fileName(), why));
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace qv::core
