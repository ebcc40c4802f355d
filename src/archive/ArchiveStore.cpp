/*
 * Stores messages as a pair of files, fixed-size index entries and the texts they point to by
 * offset and length, and reads, copies and deletes such pairs. BuildArchiveEntry prepares an entry
 * without a position; AppendToArchive first repairs the tail of the pair, then assigns positions,
 * writes the texts and finally the index. The index is what makes a text reachable, so it is
 * written last and data bytes beyond its largest end count as leftovers. Readers walk the index
 * from the start and check each range against the data file before using it. No state is kept
 * between calls; failures go through one helper that logs them.
 */
#include "archive/ArchiveStore.h"

#include "classify/RuleEvaluation.h"
#include "core/DataDir.h"
#include "core/OleDate.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <unistd.h>

namespace qv::archive {
namespace {

using classify::EntryField;
// Kept as a 64-bit number so that file positions and sizes computed from it stay in 64 bits.
constexpr qint64 kEntrySize = ArchiveIndexEntry::kSize;
constexpr qint64 kMsPerDay = 86400000;
// Texts are copied in pieces so a range copy never holds a whole large
// message twice.
constexpr qint64 kCopyChunk = 1 << 20;

// Returns the reason as well, so functions with a result struct can pass nullptr and assign the
// return value to their own error field.
QString fail(QString *error, const QString &reason)
{
    core::logText(reason);
    if (error)
        *error = reason;
    return reason;
}

// flush hands Qt's buffered bytes to the system and fsync asks the system to put them on the disk;
// the second is of no use before the first has succeeded.
bool syncToDisk(QFile &file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

// QList::value gives an empty array for an index outside the list, so a short message entry yields
// empty fields instead of an invalid access.
QByteArray field(const QList<QByteArray> &entry, int index)
{
    return entry.value(index);
}

// The largest end (DataOffset + DataLength) of the entries with a sane range,
// and whether any entry has a range that cannot be right.
struct IndexExtent {
    qint64 maxEnd = 0;
    bool damaged = false;
};

// Expects wholeSize to be a multiple of 392, which the caller ensures by cutting a partial entry
// first. A read covers up to 1024 entries, or 401408 bytes. Entries with a negative offset or
// length only set the damaged flag; maxEnd still covers the others.
IndexExtent scanIndex(QFile &index, qint64 wholeSize)
{
    IndexExtent extent;
    // The file is open unbuffered: read many entries per call.
    constexpr qint64 kEntriesPerRead = 1024;
    index.seek(0);
    for (qint64 pos = 0; pos < wholeSize;) {
        const QByteArray block = index.read(std::min(wholeSize - pos, kEntrySize * kEntriesPerRead));
        // An empty block before wholeSize is a failed or early-ended read. A block that is not
        // whole entries would shift the ones after it, so the scan stops with what it has.
        if (block.isEmpty() || block.size() % kEntrySize != 0) {
            extent.damaged = true;
            break;
        }
        for (qsizetype at = 0; at < block.size(); at += kEntrySize) {
            // The slice is exactly one entry long, so decode returns a value and the result can be
            // used without a test.
            const auto entry = ArchiveIndexEntry::decode(QByteArrayView(block).sliced(at, kEntrySize));
            if (entry->DataOffset < 0 || entry->DataLength < 0) {
                extent.damaged = true;
                continue;
            }
            extent.maxEnd = std::max(extent.maxEnd, qint64(entry->DataOffset) + entry->DataLength);
        }
        pos += block.size();
    }
    return extent;
}

} // namespace

QString liveArchiveBase()
{
    return core::DataDir::file(QStringLiteral("archive"));
}

QString indexPath(const QString &base)
{
    return base + QStringLiteral(".spi");
}

QString dataPath(const QString &base)
{
    return base + QStringLiteral(".spd");
}

ArchiveItem BuildArchiveEntry(const QList<QByteArray> &messageEntry, const QByteArray &text,
                              const QDateTime &now)
{
    ArchiveItem item;
    ArchiveIndexEntry &e = item.entry;
    // Windows-1251 has one byte per character, so cutting at a byte count never splits a
    // character.
    e.From = field(messageEntry, EntryField::kFrom).left(ArchiveIndexEntry::kFromWidth);
    e.To = field(messageEntry, EntryField::kTo).left(ArchiveIndexEntry::kToWidth);
    e.Subject = field(messageEntry, EntryField::kSubject).left(ArchiveIndexEntry::kSubjectWidth);

    // The check writes the date as day.month.year; without one (or when it
    // does not read as a date) the moment of archiving stands in.
    const QString dateText = QString::fromLatin1(field(messageEntry, EntryField::kDate)).trimmed();
    const QDate date = QDate::fromString(dateText, QStringLiteral("d.M.yyyy"));
    // MessageDate takes only the day when the field is readable, while ArchivedAt below also
    // carries the time of archiving.
    e.MessageDate = date.isValid() ? core::toOleDate(date) : core::toOleDate(now);
    e.ArchivedAt = core::toOleDate(now);

    bool numeric = false;
    // toInt returns 0 for text it cannot read, and 0 means not spam, so the flag must be tested
    // too. An empty field, "-1" and "300" all become 2, while "7" is stored as 7.
    const int mark = field(messageEntry, EntryField::kSpamMark).trimmed().toInt(&numeric);
    // A mark that is not a number of one byte is kept as undetermined rather
    // than guessed as spam or not spam.
    e.Mark = numeric && mark >= 0 && mark <= 255 ? static_cast<quint8>(mark) : 2;
    e.HasAttachments = field(messageEntry, EntryField::kAttachments) == "1" ? 1 : 0;
    item.text = text;
    return item;
}

// Splits the items into the parallel lists the other overload works on. QByteArray shares its
// data, so the texts are not duplicated.
bool AppendToArchive(const QString &base, const QList<ArchiveItem> &items, QString *error)
{
    QList<ArchiveIndexEntry> entries;
    QList<QByteArray> texts;
    entries.reserve(items.size());
    texts.reserve(items.size());
    for (const ArchiveItem &item : items) {
        entries.append(item.entry);
        texts.append(item.text);
    }
    return AppendToArchive(base, entries, texts, error);
}

// Works in stages: check the arguments, open or create the pair, mend its tail, check the size
// limit, then write the texts followed by the index. Mending is not undone when a later stage
// fails, as it removes only bytes that no readable entry uses.
bool AppendToArchive(const QString &base, const QList<ArchiveIndexEntry> &entries,
                     const QList<QByteArray> &texts, QString *error)
{
    const QString spiPath = indexPath(base);
    const QString spdPath = dataPath(base);
    if (entries.size() != texts.size()) {
        fail(error, QStringLiteral("Archive: %1 entries but %2 texts to append; nothing appended")
                        .arg(entries.size())
                        .arg(texts.size()));
        return false;
    }
    // Nothing to add is a success, and it leaves the disk alone: no files are created and no
    // mending takes place.
    if (entries.isEmpty())
        return true;

    qint64 added = 0;
    for (const QByteArray &text : texts)
        added += text.size();

    QFile spi(spiPath);
    QFile spd(spdPath);
    // The two files only make sense together. If either is missing, both are opened with Truncate,
    // so new offsets never mix with a file left from another pair.
    const bool pairExists = spi.exists() && spd.exists();
    if (!pairExists) {
        for (QFile *lone : {&spi, &spd}) {
            if (lone->exists() && lone->size() > 0)
                core::logText(QStringLiteral("Archive: \"%1\" had no partner file and starts anew")
                                  .arg(lone->fileName()));
        }
    }
    // Unbuffered: a failed write must fail here, not later when the file is
    // closed and buffered bytes would land after an undo.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered
                                     | (pairExists ? QIODevice::OpenMode{} : QIODevice::Truncate);
    // The data file first: a pair whose index exists alone would be a worse
    // state to stop in than a data file alone.
    if (!spd.open(mode) || !spi.open(mode)) {
        // The data file is opened first, so if it is open the failure belongs to the index.
        fail(error, QStringLiteral("Archive: cannot open \"%1\": %2")
                        .arg(spd.isOpen() ? spiPath : spdPath,
                             spd.isOpen() ? spi.errorString() : spd.errorString()));
        return false;
    }

    // Mend what an interrupted append left: a partial index entry at the end
    // (never readable) and text bytes no entry refers to.
    qint64 indexSize = spi.size();
    // For an index of 1000 bytes the remainder is 216, so 784 bytes, or two entries, are kept.
    const qint64 wholeIndex = indexSize - indexSize % kEntrySize;
    if (wholeIndex != indexSize) {
        core::logText(QStringLiteral("Archive: dropped %1 bytes of an unfinished entry from \"%2\"")
                          .arg(indexSize - wholeIndex)
                          .arg(spiPath));
        if (!spi.resize(wholeIndex)) {
            fail(error, QStringLiteral("Archive: cannot mend \"%1\": %2").arg(spiPath, spi.errorString()));
            return false;
        }
        indexSize = wholeIndex;
    }
    // Runs after the partial entry is gone, because the scan takes a remainder for damage.
    const IndexExtent extent = scanIndex(spi, indexSize);
    qint64 dataEnd = spd.size();
    if (extent.damaged)
        core::logText(QStringLiteral("Archive: \"%1\" holds entries with impossible text ranges").arg(spiPath));
    // Unreferenced bytes are cut only when every entry could be read: with a
    // damaged entry its text might lie there.
    if (!extent.damaged && extent.maxEnd < dataEnd) {
        core::logText(QStringLiteral("Archive: dropped %1 bytes no entry refers to from \"%2\"")
                          .arg(dataEnd - extent.maxEnd)
                          .arg(spdPath));
        if (!spd.resize(extent.maxEnd)) {
            fail(error, QStringLiteral("Archive: cannot mend \"%1\": %2").arg(spdPath, spd.errorString()));
            return false;
        }
        dataEnd = extent.maxEnd;
    } else if (extent.maxEnd > dataEnd) {
        // The data file is shorter than its index says. New texts go after
        // the missing range so that no old entry ever reads a new text.
        core::logText(QStringLiteral("Archive: \"%1\" is %2 bytes shorter than its index; new texts "
                                     "are placed after the missing range")
                          .arg(spdPath)
                          .arg(extent.maxEnd - dataEnd));
        dataEnd = extent.maxEnd;
    }

    // Besides refusing the append before any text is written, this check makes the casts to qint32
    // in the loop below exact: no offset or length can exceed the limit.
    if (dataEnd + added > kMaxDataSize) {
        fail(error, QStringLiteral("Archive full: %1 more bytes would take \"%2\" past %3 bytes; "
                                   "%4 messages not archived")
                        .arg(added)
                        .arg(spdPath)
                        .arg(kMaxDataSize)
                        .arg(entries.size()));
        return false;
    }

    // Taken after the mending but before the file is extended to dataEnd, so an undo also removes
    // a gap added for a missing range.
    const qint64 oldDataSize = spd.size();
    const auto undo = [&] {
        spi.resize(indexSize);
        spd.resize(oldDataSize);
    };

    QByteArray indexBytes;
    indexBytes.reserve(entries.size() * kEntrySize);
    // When the data file is shorter than its index says, resize fills the gap with zero bytes;
    // otherwise the size stays as it is.
    bool ok = spd.resize(dataEnd) && spd.seek(dataEnd);
    qint64 position = dataEnd;
    // Positions follow one another: with dataEnd 1000 and texts of 300 and 200 bytes, the offsets
    // are 1000 and 1300. Encoded entries are only gathered in memory here, and the first failed
    // write ends the loop.
    for (qsizetype i = 0; ok && i < entries.size(); ++i) {
        ArchiveIndexEntry entry = entries.at(i);
        entry.DataOffset = static_cast<qint32>(position);
        entry.DataLength = static_cast<qint32>(texts.at(i).size());
        indexBytes += entry.encode();
        ok = spd.write(texts.at(i)) == texts.at(i).size();
        position += texts.at(i).size();
    }
    // The texts must be on disk before the index is touched; otherwise a power loss could leave
    // entries that point to bytes never stored.
    if (!ok || !syncToDisk(spd)) {
        // Fetched before the undo, whose own file calls could replace the message.
        const QString reason = spd.errorString();
        undo();
        fail(error, QStringLiteral("Archive: cannot write \"%1\": %2").arg(spdPath, reason));
        return false;
    }
    // All new entries go out in one write at the old end of the index. If that fails, both files
    // return to their earlier sizes.
    if (!spi.seek(indexSize) || spi.write(indexBytes) != indexBytes.size() || !syncToDisk(spi)) {
        const QString reason = spi.errorString();
        undo();
        fail(error, QStringLiteral("Archive: cannot write \"%1\": %2").arg(spiPath, reason));
        return false;
    }
    return true;
}

ArchiveIndex ReadArchiveIndex(const QString &base,
                              const std::function<void(qint64 position, qint64 size)> &progress,
                              const std::atomic<bool> *stop)
{
    ArchiveIndex result;
    const QString spiPath = indexPath(base);
    // A missing file means there is no archive yet, so the error stays empty.
    if (!QFileInfo::exists(spiPath) || !QFileInfo::exists(dataPath(base)))
        return result;
    QFile spi(spiPath);
    if (!spi.open(QIODevice::ReadOnly)) {
        result.error = fail(nullptr, QStringLiteral("Archive: cannot read \"%1\": %2").arg(spiPath, spi.errorString()));
        return result;
    }
    const qint64 size = spi.size();
    for (;;) {
        const QByteArray record = spi.read(kEntrySize);
        if (record.isEmpty())
            break;
        const auto entry = ArchiveIndexEntry::decode(record);
        // Only the last read can be shorter than an entry; the entries before it are kept.
        if (!entry) {
            result.error = fail(nullptr, QStringLiteral("Archive: \"%1\" ends inside an entry (%2 of %3 bytes)")
                                             .arg(spiPath)
                                             .arg(record.size())
                                             .arg(kEntrySize));
            break;
        }
        result.entries.append(*entry);
        if (progress)
            progress(spi.pos(), size);
        // Tested after the entry is added, so a flag that was set beforehand still lets one entry
        // through.
        if (stop && stop->load())
            break;
    }
    // read gives an empty array both at the end of the file and on failure, and only the file's
    // error state tells them apart. An error already noted is kept.
    if (spi.error() != QFileDevice::NoError && result.error.isEmpty())
        result.error = fail(nullptr, QStringLiteral("Archive: cannot read \"%1\": %2").arg(spiPath, spi.errorString()));
    return result;
}

// A length of 0 inside the file is valid and gives an empty text, which callers must tell apart
// from nullopt.
std::optional<QByteArray> ReadArchiveText(const QString &base, qint32 dataOffset, qint32 dataLength,
                                          QString *error)
{
    const QString spdPath = dataPath(base);
    QFile spd(spdPath);
    if (!spd.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("Archive: cannot read \"%1\": %2").arg(spdPath, spd.errorString()));
        return std::nullopt;
    }
    // Added in 64 bits, because an offset near 2147483647 plus a length would overflow 32 bits and
    // could pass the test.
    if (dataOffset < 0 || dataLength < 0 || qint64(dataOffset) + dataLength > spd.size()) {
        fail(error, QStringLiteral("Archive: text at %1 (%2 bytes) lies outside \"%3\" (%4 bytes)")
                        .arg(dataOffset)
                        .arg(dataLength)
                        .arg(spdPath)
                        .arg(spd.size()));
        return std::nullopt;
    }
    QByteArray text;
    // A short read counts as a failure, so a caller never gets part of a text.
    if (!spd.seek(dataOffset) || (text = spd.read(dataLength)).size() != dataLength) {
        fail(error, QStringLiteral("Archive: cannot read \"%1\": %2").arg(spdPath, spd.errorString()));
        return std::nullopt;
    }
    return text;
}

// Both ends are included. If the day from = to is 45000, values from 45000.0 to 45001.0 pass, so
// an entry stamped exactly at midnight belongs to both neighbouring days.
bool InArchiveRange(double archivedAt, QDate from, QDate to)
{
    return core::toOleDate(from) <= archivedAt && archivedAt <= core::toOleDate(to) + 1;
}

CopyResult CopyArchiveRange(const QString &destBase, QDate from, QDate to, const QString &sourceBase)
{
    CopyResult result;
    const QString srcIndexPath = indexPath(sourceBase);
    const QString srcDataPath = dataPath(sourceBase);
    if (!QFileInfo::exists(srcIndexPath) || !QFileInfo::exists(srcDataPath))
        return result;

    QFile srcIndex(srcIndexPath);
    QFile srcData(srcDataPath);
    // The source is opened before the destination, so an unreadable source leaves an existing copy
    // untouched.
    if (!srcIndex.open(QIODevice::ReadOnly) || !srcData.open(QIODevice::ReadOnly)) {
        result.error = fail(nullptr, QStringLiteral("Archive: cannot read \"%1\": %2")
                                         .arg(srcIndex.isOpen() ? srcDataPath : srcIndexPath,
                                              srcIndex.isOpen() ? srcData.errorString() : srcIndex.errorString()));
        return result;
    }
    // QSaveFile writes to a temporary file and replaces the target on commit; leaving the function
    // without a commit discards what was written.
    QSaveFile destIndex(indexPath(destBase));
    QSaveFile destData(dataPath(destBase));
    if (!destIndex.open(QIODevice::WriteOnly) || !destData.open(QIODevice::WriteOnly)) {
        result.error = fail(nullptr, QStringLiteral("Archive: cannot create \"%1\": %2")
                                         .arg(destIndex.isOpen() ? destData.fileName() : destIndex.fileName(),
                                              destIndex.isOpen() ? destData.errorString() : destIndex.errorString()));
        return result;
    }

    const qint64 sourceDataSize = srcData.size();
    bool writeOk = true;
    for (;;) {
        QByteArray record = srcIndex.read(kEntrySize);
        if (record.isEmpty())
            break;
        const auto entry = ArchiveIndexEntry::decode(record);
        // Ends the loop but not the copy: the entries before the damage are still committed, so
        // written can be true while error is filled.
        if (!entry) {
            result.error = fail(nullptr, QStringLiteral("Archive: \"%1\" ends inside an entry (%2 of %3 bytes)")
                                             .arg(srcIndexPath)
                                             .arg(record.size())
                                             .arg(kEntrySize));
            break;
        }
        if (!InArchiveRange(entry->ArchivedAt, from, to))
            continue;
        // The seek is the last condition because the piecewise reads below continue from the
        // position it sets.
        if (entry->DataOffset < 0 || entry->DataLength < 0
            || qint64(entry->DataOffset) + entry->DataLength > sourceDataSize
            || !srcData.seek(entry->DataOffset)) {
            // The count grows with each entry left out, while error holds only the latest problem.
            ++result.damaged;
            result.error = fail(nullptr, QStringLiteral("Archive: text at %1 (%2 bytes) lies outside \"%3\"; "
                                                        "entry not copied")
                                             .arg(entry->DataOffset)
                                             .arg(entry->DataLength)
                                             .arg(srcDataPath));
            continue;
        }
        // The entry keeps every byte it had; only its position changes.
        const qint32 newOffset = static_cast<qint32>(destData.pos());
        // DataOffset is the first field of the record, so its four bytes are overwritten in place.
        // Two copied texts of 300 and 200 bytes get offsets 0 and 300, wherever they lay in the
        // source.
        qToLittleEndian(newOffset, record.data());
        writeOk = destIndex.write(record) == kEntrySize;
        for (qint64 left = entry->DataLength; writeOk && left > 0;) {
            const QByteArray chunk = srcData.read(std::min(left, kCopyChunk));
            // The range was checked against the source size, so running out of bytes here is a
            // read failure. It ends the whole copy, since the index record for this text has
            // already been written.
            if (chunk.isEmpty()) {
                writeOk = false;
                break;
            }
            writeOk = destData.write(chunk) == chunk.size();
            left -= chunk.size();
        }
        if (!writeOk)
            break;
        ++result.copied;
    }
    // Skipped entries do not prevent the commit, but a failed write does. The data file is
    // committed first, so a new index is not put in place when its texts could not be.
    if (!writeOk || !destData.commit() || !destIndex.commit()) {
        destData.cancelWriting();
        destIndex.cancelWriting();
        result.error = fail(nullptr, QStringLiteral("Archive: cannot write the copy \"%1\": %2")
                                         .arg(destBase, destData.errorString().isEmpty() ? destIndex.errorString()
                                                                                          : destData.errorString()));
        result.copied = 0;
        return result;
    }
    result.written = true;
    return result;
}

// A file that does not exist counts as deleted, and the second file is tried even when the first
// cannot be removed.
bool ClearArchive(const QString &base)
{
    bool ok = true;
    for (const QString &path : {indexPath(base), dataPath(base)}) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            core::logText(QStringLiteral("Archive: cannot delete \"%1\"").arg(path));
            ok = false;
        }
    }
    core::logLine("Archive cleared");
    return ok;
}

bool AutoCleanArchive(bool enabled, int days, const QDateTime &now, const QString &base)
{
    const QFileInfo index(indexPath(base));
    if (!enabled || !index.exists())
        return false;
    // Division drops the started day: 3 days and 23 hours give 3, which is too young for a limit
    // of 4. The absolute value makes an index dated after now count by its distance, and a limit
    // of 0 is met at once.
    const qint64 age = std::abs(index.lastModified().msecsTo(now)) / kMsPerDay;
    if (age < days)
        return false;
    ClearArchive(base);
    core::logLine("Archive auto-cleared");
    return true;
}

} // namespace qv::archive
