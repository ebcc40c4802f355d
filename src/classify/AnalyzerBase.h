#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QMutex;

namespace qv::core {
class FileLock;
}

namespace qv::classify {

// A dynamic array of words (Windows-1251 bytes, 1..255 bytes each).
using TStringsArray = QList<QByteArray>;

// The analyzer base of one mailbox: words seen only in spam and words seen
// only in good mail, each array sorted by unsigned byte value (ascending as
// written by learning; descending arrays are accepted by FindWord).
struct AnalyzerBase {
    TStringsArray SpamWords;
    TStringsArray GoodWords;

    bool operator==(const AnalyzerBase &) const = default;
};

// The result of LoadAnalyzerBase: the base, or an error text (no partly read
// arrays are ever returned).
struct AnalyzerBaseLoad {
    AnalyzerBase base;
    QString error; // empty on success

    bool ok() const { return error.isEmpty(); }
};

// Reads an .sdb file:
//   0  "SPMDBL", 6: 0x1E, 27: reserved, 28: int32 spam count, 32: int32 good count,
//   36: a bzip2 stream whose leading "BZ" is stored as two zero bytes, holding
//       the spam words then the good words, each as a length byte + bytes.
// A missing file gives two empty arrays. Loading and saving of one file never
// overlap (a lock per file path).
AnalyzerBaseLoad LoadAnalyzerBase(const QString &path);

// Writes the file through a temporary file and a rename. Two empty arrays
// write nothing (an existing file stays). Returns an error text, empty on
// success. Every word must be 1..255 bytes.
QString SaveAnalyzerBase(const QString &path, const AnalyzerBase &base);

// The file content that SaveAnalyzerBase writes (empty for two empty arrays).
QByteArray serializeAnalyzerBase(const AnalyzerBase &base);
AnalyzerBaseLoad parseAnalyzerBase(QByteArrayView bytes);

// One lock per base file (by absolute path), so that a check task never reads
// a base that the processing pass is half-way through replacing.
QMutex &baseFileLock(const QString &path);

// The lock held while a base file (.sdb or .swc) is loaded, changed and
// saved back: the flock on "<path>.lock" (core::FileLock), which keeps both
// other programs and other threads out, with the default bounded wait. The
// base's folder is made when missing. Null, with `error`, when the lock
// cannot be had.
std::unique_ptr<core::FileLock> lockBaseForUpdate(const QString &path, QString *error);

// Loads the base at `path`, hands it to `change` and saves what it returns,
// under lockBaseForUpdate, so that two learning runs never both start from
// the same base (the later save would drop the other's words). When the
// lock cannot be had or a base is there but cannot be loaded, nothing
// changes: `loadError` says why and is also returned. Otherwise the return
// value is the save error (empty on success).
QString UpdateAnalyzerBase(const QString &path, const std::function<AnalyzerBase(const AnalyzerBase &)> &change,
                           QString *loadError = nullptr);

// Binary search in an array sorted ascending or descending (the direction is
// told by its first two entries). Returns the index or -1.
int FindWord(const TStringsArray &words, QByteArrayView word);

} // namespace qv::classify
