/*
 * Remembers under which UIDVALIDITY each source was last seen, in two layers: values noted in
 * memory and a text file. Reading asks memory first, then the file; writing loads the whole file,
 * merges the changes and replaces it if anything differs. One mutex covers both layers, so a read
 * cannot fall between the parts of a merge.
 */
#include "check/SeenUidValidity.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"

#include <QFile>
#include <QMap>
#include <QMutex>

namespace qv::check {
namespace {

// Not recursive: load and store must be called with it held and must not lock it themselves.
QMutex g_mutex;
constexpr qsizetype kMaxFileSize = 1 << 20;

using Records = QMap<QByteArray, QByteArray>; // source -> UIDVALIDITY
// Per file: the values noted and not written yet.
QMap<QString, Records> g_noted;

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
        // "6162", a tab and "7" give source "ab" and value "7"; a line that ends at its tab is
        // refused, and one bad line fails the whole file.
        if (source.isEmpty() || tab + 1 >= line.size())
            return false;
        records.insert(source, line.mid(tab + 1));
    }
    return true;
}

bool validUidValidity(const QByteArray &validity, QString *error)
{
    // A tab or line break in the value would break the line format.
    if (!validity.isEmpty() && !validity.contains('\n') && !validity.contains('\t'))
        return true;
    if (error)
        *error = QStringLiteral("not a UIDVALIDITY: \"%1\"").arg(QString::fromLatin1(validity));
    return false;
}

// Puts `changes` into the file; the caller holds the mutex.
bool store(const Records &changes, QString *error)
{
    Records records;
    if (!load(records)) {
        if (error)
            *error = QStringLiteral("%1 cannot be read (damaged?); it is left as it is").arg(SeenUidValidity::path());
        return false;
    }
    bool changed = false;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Values are never empty here, so a source new to the file compares as changed. An
        // unchanged set is not written.
        changed = changed || records.value(it.key()) != it.value();
        records.insert(it.key(), it.value());
    }
    if (!changed)
        return true;
    QByteArray data;
    // Hexadecimal keeps a source containing a tab or line break on one line.
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        data += it.key().toHex() + '\t' + it.value() + '\n';
    return core::writeFileAtomically(SeenUidValidity::path(), data, error);
}

} // namespace

QString SeenUidValidity::path()
{
    return core::DataDir::file(QStringLiteral("seen-uidvalidity.dat"));
}

QByteArray SeenUidValidity::read(const QByteArray &source)
{
    QMutexLocker lock(&g_mutex);
    const Records noted = g_noted.value(path());
    if (noted.contains(source))
        return noted.value(source);
    Records records;
    return load(records) ? records.value(source) : QByteArray();
}

void SeenUidValidity::note(const QByteArray &source, const QByteArray &validity)
{
    if (!validUidValidity(validity, nullptr))
        return;
    QMutexLocker lock(&g_mutex);
    g_noted[path()].insert(source, validity);
}

bool SeenUidValidity::writeNoted(QString *error)
{
    QMutexLocker lock(&g_mutex);
    const QString file = path();
    if (!g_noted.contains(file))
        return true;
    if (!store(g_noted.value(file), error))
        return false;
    g_noted.remove(file);
    return true;
}

bool SeenUidValidity::write(const QByteArray &source, const QByteArray &validity, QString *error)
{
    if (!validUidValidity(validity, error))
        return false;
    QMutexLocker lock(&g_mutex);
    if (!store({{source, validity}}, error))
        return false;
    // A value noted earlier would otherwise win in read and later be written over this one.
    if (g_noted.contains(path()))
        g_noted[path()].remove(source);
    return true;
}

} // namespace qv::check
