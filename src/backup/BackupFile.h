#pragma once

#include "core/Bzip2.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace qv::core {
class TTempFilesStack;
}

// One backup file holding the data files of the program, each packed as one
// bzip2 stream:
//   header, 34 bytes: 0 signature "SPMBK" 0x1E, 6 notice (25 bytes, written as
//   zeros, not checked), 31 reserved 0, 32 uint16 version 400
//   items to the end: 0 name (length byte + 50), 51 reserved, 52 int32 size,
//   56 kind 1..7, 57 reserved x3, then `size` bytes of bzip2 data.
namespace qv::backup {

inline constexpr int kHeaderSize = 34;
inline constexpr int kItemHeaderSize = 60;
inline constexpr int kMaxNameLength = 50;
inline constexpr quint16 kVersion = 400;
inline constexpr int kBlockSize = 5;
inline constexpr char kSignature[] = "SPMBK\x1E";

inline constexpr char kMsgNotFound[] = "Error! Backup file not found!";
inline constexpr char kMsgBadHeader[] = "Error! Backup file CRC invalid";
inline constexpr char kMsgUnknownKind[] = "Error! Unknown backup-item type id.";
inline constexpr char kMsgRunError[] = "Error while backup!!!";

enum Kind : quint8 {
    KindAccounts = 1,
    KindBases = 2,
    KindStatistics = 3,
    KindArchive = 4,
    KindSettings = 5,
    KindRules = 6,
    KindWhiteList = 7,
};

// The seven kinds chosen for a backup or a restore.
struct BackupKinds {
    bool accounts = false;
    bool bases = false;
    bool statistics = false;
    bool archive = false;
    bool settings = false;
    bool rules = false;
    bool whiteList = false;

    bool has(int kind) const;
    void set(int kind, bool on);
    bool any() const;
    static BackupKinds all();
};

// The kinds a restore has replaced on disk. The owner of the in-memory data
// keeps it until exit and skips saving these kinds, so the restored files are
// not overwritten by the stale state.
struct RestoreFlags {
    BackupKinds restored;
    bool skipSaving(int kind) const { return restored.has(kind); }
};

// The progress text of a kind (msg_now_backupN).
QString progressText(int kind);

// Whether `name` may be written into the target folder: no folder separators,
// no drive, not "." or "..", not empty.
bool isPlainFileName(const QString &name);

struct WriteOptions {
    BackupKinds kinds;
    // For the archive: only the entries archived in from..to (both valid).
    bool useArchiveRange = false;
    QDate archiveFrom;
    QDate archiveTo;
    // Receives the temporary archive pair for deletion at exit when given.
    core::TTempFilesStack *tempFiles = nullptr;
    // Called before each item with its kind and file; returning false stops
    // the run as failed (the window's cancel).
    std::function<bool(int kind, const QString &file)> beforeItem;
};

struct WriteResult {
    bool ok = false;
    int items = 0;
    QString error; // detail; the window shows kMsgRunError
};

WriteResult WriteBackup(const QString &path, const WriteOptions &options);

// The most a restored item may unpack to, by kind. The program's own files
// of each kind stay far below these; they keep a crafted backup of a few
// kilobytes from writing gigabytes.
inline constexpr qint64 kMaxSmallItemSize = qint64(16) << 20;     // accounts, settings, rules, white list
inline constexpr qint64 kMaxAnalyzerItemSize = qint64(512) << 20; // bases, word counts, statistics
// The archive: as large as a backup can carry a file at all (the writer
// reads each file whole, up to this).
inline constexpr qint64 kMaxArchiveItemSize = core::kMaxUnpackedSize;
// Left free on the data folder's file system by a restore, for the saves
// that follow it.
inline constexpr qint64 kFreeSpaceReserve = qint64(64) << 20;

struct RestoreLimits {
    qint64 smallItem = kMaxSmallItemSize;
    qint64 analyzerItem = kMaxAnalyzerItemSize;
    qint64 archiveItem = kMaxArchiveItemSize;
    // What all restored files together may take; negative: the free space of
    // the data folder's file system less kFreeSpaceReserve.
    qint64 totalSize = -1;

    qint64 itemSize(int kind) const;
};

struct RestoreResult {
    enum class Status {
        Done,
        NotFound,   // kMsgNotFound, nothing written
        BadHeader,  // kMsgBadHeader, nothing written
        BadVersion, // msg_backup_ver, nothing written
        Failed,     // an error during the run; the items before it stay
    };
    Status status = Status::Failed;
    int itemCount = 0; // items counted in the file
    int restored = 0;  // items written
    QString message;   // what to show the user; empty on success
    QString error;     // detail of a run error
    RestoreFlags flags; // the chosen kinds once a file has been replaced
    // Chosen items left out, each "name: why" (a name the program does not
    // write for the kind, more than the kind's limit or the free space).
    QStringList refused;
    bool ok() const { return status == Status::Done; }
};

// Restores the chosen kinds. The whole backup is read and unpacked before
// any file is replaced: a damaged or truncated backup changes nothing.
// Items are restored only under the names the program writes for their kind
// (bases and statistics: a valid mailbox name with .sdb/.swc or .sta) and
// within `limits`; any other item is left out and listed in `refused`, and
// the others restore. `onItem` is told of each item (its number from 0, the
// number of items in the file and its kind) before it is read.
RestoreResult RestoreBackup(const QString &path, const BackupKinds &kinds,
                            const std::function<void(int index, int count, int kind)> &onItem = {},
                            const RestoreLimits &limits = {});

} // namespace qv::backup
