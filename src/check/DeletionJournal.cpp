/*
 * Keeps pending deletions in one file that each call loads whole into a map keyed by source. Both
 * read() and write() hold the same mutex throughout, so another thread cannot slip in between
 * loading and saving. A file that exists but does not decode stops both, so write() never replaces
 * records it could not read.
 */
#include "check/DeletionJournal.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace qv::check {

namespace {

const QByteArray kMagic("QVDELETING");
constexpr qint32 kVersion = 1;
// The file is read whole; a real one holds a few records of a few UIDs.
constexpr qsizetype kMaxFileSize = 64 * 1024 * 1024;

// Taken only in read() and write(). QMutex is not recursive, so neither may call the other while
// holding it.
QMutex g_mutex;

using Records = QMap<QByteArray, PendingDeletion>;

QByteArray encode(const Records &records)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // Must match the version set in decode(), whatever Qt the program is built with.
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << qint32(records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        out << it.key() << it.value().uidValidity << qint32(it.value().uids.size());
        for (quint64 uid : it.value().uids)
            out << uid;
    }
    return data;
}

// A count is believed only when that many items of `itemSize` bytes can
// still follow.
bool plausible(const QDataStream &in, qint32 count, qint64 itemSize, qint64 size)
{
    return in.status() == QDataStream::Ok && count >= 0 && qint64(count) * itemSize <= size - in.device()->pos();
}

bool decode(const QByteArray &data, Records &records)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    // A record takes at least 12 bytes: two 4-byte array lengths and the 4-byte UID count. With 30
    // bytes left, a count of 3 is refused, as 36 > 30.
    if (magic != kMagic || version != kVersion || !plausible(in, count, 12, data.size()))
        return false;
    for (qint32 r = 0; r < count; ++r) {
        QByteArray source;
        PendingDeletion record;
        qint32 uids = 0;
        in >> source >> record.uidValidity >> uids;
        // Checked before reserve(), so a damaged count cannot request a huge allocation.
        if (!plausible(in, uids, 8, data.size()))
            return false;
        record.uids.reserve(uids);
        for (qint32 u = 0; u < uids; ++u) {
            quint64 uid = 0;
            in >> uid;
            record.uids.append(uid);
        }
        records.insert(source, record);
    }
    // Bytes left over after the last record count as damage too.
    return in.status() == QDataStream::Ok && in.atEnd();
}

bool load(Records &records, QString *error)
{
    const QString file = DeletionJournal::path();
    if (!QFile::exists(file))
        return true;
    QByteArray data;
    if (core::readWholeFile(file, data, kMaxFileSize) && decode(data, records))
        return true;
    if (error)
        *error = QStringLiteral("%1 cannot be read (damaged?); remove it to delete again").arg(file);
    return false;
}

} // namespace

QString DeletionJournal::path()
{
    return core::DataDir::file(QStringLiteral("deleting.dat"));
}

bool DeletionJournal::read(const QByteArray &source, PendingDeletion &record, QString *error)
{
    QMutexLocker lock(&g_mutex);
    Records records;
    // Cleared before loading, so a failed read leaves no old record with the caller.
    record = {};
    if (!load(records, error))
        return false;
    record = records.value(source);
    return true;
}

bool DeletionJournal::write(const QByteArray &source, const PendingDeletion &record, QString *error)
{
    QMutexLocker lock(&g_mutex);
    Records records;
    if (!load(records, error))
        return false;
    // Removing a record that is not there succeeds without touching the file.
    if (record.isEmpty()) {
        if (records.remove(source) == 0)
            return true;
    } else {
        records.insert(source, record);
    }
    // The last record takes the file with it. A failed remove still counts as success if the file
    // is gone.
    if (records.isEmpty()) {
        if (QFile::remove(path()) || !QFile::exists(path()))
            return true;
        if (error)
            *error = QStringLiteral("cannot remove %1").arg(path());
        return false;
    }
    return core::writeFileAtomically(path(), encode(records), error);
}

} // namespace qv::check
