#include "check/SeenUidValidity.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"

#include <QFile>
#include <QMap>
#include <QMutex>

namespace qv::check {
namespace {

QMutex g_mutex;
constexpr qsizetype kMaxFileSize = 1 << 20;

using Records = QMap<QByteArray, QByteArray>; // source -> UIDVALIDITY

// False when the file is there but cannot be read or parsed.
bool load(Records &records)
{
    const QString file = SeenUidValidity::path();
    if (!QFile::exists(file))
        return true;
    QByteArray data;
    if (!core::readWholeFile(file, data, kMaxFileSize))
        return false;
    for (const QByteArray &line : data.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype tab = line.indexOf('\t');
        const QByteArray source = tab > 0 ? QByteArray::fromHex(line.first(tab)) : QByteArray();
        if (source.isEmpty() || tab + 1 >= line.size())
            return false;
        records.insert(source, line.mid(tab + 1));
    }
    return true;
}

} // namespace

QString SeenUidValidity::path()
{
    return core::DataDir::file(QStringLiteral("seen-uidvalidity.dat"));
}

QByteArray SeenUidValidity::read(const QByteArray &source)
{
    QMutexLocker lock(&g_mutex);
    Records records;
    return load(records) ? records.value(source) : QByteArray();
}

bool SeenUidValidity::write(const QByteArray &source, const QByteArray &validity, QString *error)
{
    QMutexLocker lock(&g_mutex);
    Records records;
    if (!load(records)) {
        if (error)
            *error = QStringLiteral("%1 cannot be read (damaged?); it is left as it is").arg(path());
        return false;
    }
    if (validity.isEmpty() || validity.contains('\n') || validity.contains('\t')) {
        if (error)
            *error = QStringLiteral("not a UIDVALIDITY: \"%1\"").arg(QString::fromLatin1(validity));
        return false;
    }
    if (records.value(source) == validity)
        return true;
    records.insert(source, validity);
    QByteArray data;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        data += it.key().toHex() + '\t' + it.value() + '\n';
    return core::writeFileAtomically(path(), data, error);
}

} // namespace qv::check
