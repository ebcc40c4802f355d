#pragma once

#include "archive/ArchiveIndexEntry.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>

#include <functional>
#include <optional>

// The archive of processed messages: an index of 392-byte entries (base +
// ".spi") and the texts back to back (base + ".spd"). Every operation opens,
// uses and closes the files itself; callers own the thread (the user
// interface thread in the desktop program) and must not overlap operations on
// the same pair.
namespace qv::archive {

// DataOffset is a signed 32-bit number, so the data file stops here. An
// append that would pass it is refused whole: nothing is written.
constexpr qint64 kMaxDataSize = 2147483647;

// Log lines of the processing pass around building and appending.
inline constexpr char kLogCreateListError[] = "Error occured while create archive list";
inline constexpr char kLogSaveError[] = "Error occured while save archives";

// The live archive's base path: the data directory + "archive".
QString liveArchiveBase();
QString indexPath(const QString &base);
QString dataPath(const QString &base);

struct ArchiveItem {
    ArchiveIndexEntry entry;
    QByteArray text;
};

// The index entry and the text to store for one message entry (13 fields,
// Windows-1251) and its fetched text. DataOffset and DataLength are set by
// the append. `now` is the local time of archiving.
ArchiveItem BuildArchiveEntry(const QList<QByteArray> &messageEntry, const QByteArray &text,
                              const QDateTime &now = QDateTime::currentDateTime());

// Appends entry i with text i, in list order; both lists have the same
// length. The texts are written and flushed to disk before the index entries,
// so an interruption at any point leaves the earlier entries readable; the
// next append drops the unreferenced bytes an interrupted one left behind.
// Returns false with `error` filled (and the reason logged) when nothing
// was appended.
bool AppendToArchive(const QString &base, const QList<ArchiveIndexEntry> &entries,
                     const QList<QByteArray> &texts, QString *error = nullptr);
bool AppendToArchive(const QString &base, const QList<ArchiveItem> &items, QString *error = nullptr);

struct ArchiveIndex {
    QList<ArchiveIndexEntry> entries; // in file order
    QString error;                    // empty unless the index was damaged or unreadable
};

// The entries of the index; empty when either file is missing. Entries are
// read one at a time; `progress` (when given) gets the byte position in the
// index and its size after each. A damaged index yields the whole entries
// before the damage and a logged error. When `stop` (set from any thread)
// becomes true, reading ends after the current entry with what was read.
ArchiveIndex ReadArchiveIndex(const QString &base,
                              const std::function<void(qint64 position, qint64 size)> &progress = {},
                              const std::atomic<bool> *stop = nullptr);

// The stored text, exactly those bytes; nullopt (reason logged and given in
// `error`) when the range is not inside the data file or it cannot be read.
std::optional<QByteArray> ReadArchiveText(const QString &base, qint32 dataOffset, qint32 dataLength,
                                          QString *error = nullptr);

// Whether an entry archived at `archivedAt` (OLE date) lies in the range of
// days `from`..`to`: from <= archivedAt <= to + 1.
bool InArchiveRange(double archivedAt, QDate from, QDate to);

struct CopyResult {
    bool written = false; // the destination pair was created
    int copied = 0;
    int damaged = 0;      // entries left out because their text could not be read
    QString error;        // empty on complete success
};

// Writes destBase.spi/.spd holding the entries of the source archive that
// lie in the range, with their texts, as a complete archive of its own (each
// file is replaced only once it has been written whole). When the source
// archive does not exist nothing is created.
CopyResult CopyArchiveRange(const QString &destBase, QDate from, QDate to,
                            const QString &sourceBase = liveArchiveBase());

// Deletes both files and logs "Archive cleared". False when a file could not
// be deleted (logged).
bool ClearArchive(const QString &base = liveArchiveBase());

// The clearing at start: when `enabled` (chArchiveClear) and the index exists
// and its last change is `days` (lbArchiveClearDays) whole days or more from
// `now`, clears the archive and logs "Archive auto-cleared". True when it
// cleared.
bool AutoCleanArchive(bool enabled, int days, const QDateTime &now = QDateTime::currentDateTime(),
                      const QString &base = liveArchiveBase());

} // namespace qv::archive
