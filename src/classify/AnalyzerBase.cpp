/*
 * Converts an analyzer base between its two word arrays in memory and its compressed file, and
 * looks words up in those arrays. Loading goes from the file's bytes through the header counts and
 * the unpacked stream to readWords; saving goes the opposite way. Two locks work together: the
 * mutex from baseFileLock covers a single read or write, while the file lock from
 * lockBaseForUpdate spans a whole load, change and save. An update takes the file lock first and
 * the mutex inside it.
 */
#include "classify/AnalyzerBase.h"

#include "core/AtomicFile.h"
#include "core/Bzip2.h"
#include "core/FileLock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QtEndian>

#include <memory>

namespace qv::classify {
namespace {

// The good count, the last fixed field, starts at 32 and takes 4 bytes, so the bzip2 stream begins
// at 36.
constexpr int kHeaderSize = 36;

} // namespace

// The registry mutex guards just the table lookup; locking the returned mutex is up to the caller.
// Entries are not removed and the table holds pointers, so the reference stays valid when the
// table grows.
QMutex &baseFileLock(const QString &path)
{
    static QMutex registryMutex;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    QMutexLocker lock(&registryMutex);
    auto &slot = locks[QFileInfo(path).absoluteFilePath()];
    if (!slot)
        slot = std::make_shared<QMutex>();
    return *slot;
}

namespace {

// Unsigned bytes, a prefix before the longer text.
int compareBytes(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b);
}

// Reads `count` words from `pos` on and leaves `pos` behind the last one, so that a second call
// continues with the next list. With the bytes 3, 'a', 'b', 'c' at `pos` 0 the word is "abc" and
// `pos` becomes 4.
bool readWords(QByteArrayView content, qsizetype &pos, qint32 count, TStringsArray &out)
{
    out.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        if (pos >= content.size())
            return false;
        // Unsigned, since a length above 127 would come out negative where char is signed.
        const int length = static_cast<unsigned char>(content[pos]);
        if (content.size() - pos - 1 < length)
            return false;
        // A zero-length word matches nothing and could never be saved again:
        // keeping it would make every later save of the base fail.
        if (length > 0)
            out.append(content.sliced(pos + 1, length).toByteArray());
        pos += 1 + length;
    }
    return true;
}

} // namespace

AnalyzerBaseLoad parseAnalyzerBase(QByteArrayView bytes)
{
    AnalyzerBaseLoad result;
    if (bytes.size() < kHeaderSize) {
        result.error = QStringLiteral("analyzer base shorter than its header");
        return result;
    }
    const qint32 spamCount = qFromLittleEndian<qint32>(bytes.data() + 28);
    const qint32 goodCount = qFromLittleEndian<qint32>(bytes.data() + 32);
    if (spamCount < 0 || goodCount < 0) {
        result.error = QStringLiteral("analyzer base has a negative word count");
        return result;
    }
    QByteArray stream = bytes.sliced(kHeaderSize).toByteArray();
    if (stream.size() >= 2) {
        stream[0] = 'B';
        stream[1] = 'Z';
    }
    const auto content = core::bzip2Unpack(stream);
    if (!content) {
        result.error = QStringLiteral("analyzer base word stream is not valid bzip2 data");
        return result;
    }
    qsizetype pos = 0;
    // Filled apart from `result`, so spam words already read are dropped when the good words turn
    // out short.
    AnalyzerBase base;
    if (!readWords(*content, pos, spamCount, base.SpamWords)
        || !readWords(*content, pos, goodCount, base.GoodWords)) {
        result.error = QStringLiteral("analyzer base ends before its counted words");
        return result;
    }
    result.base = std::move(base);
    return result;
}

AnalyzerBaseLoad LoadAnalyzerBase(const QString &path)
{
    QMutexLocker lock(&baseFileLock(path));
    // The error stays empty here, so ok() holds and a first UpdateAnalyzerBase can start from
    // nothing.
    if (!QFileInfo::exists(path))
        return {};
    QByteArray bytes;
    if (!core::readWholeFile(path, bytes)) {
        AnalyzerBaseLoad result;
        result.error = QStringLiteral("cannot read %1").arg(path);
        return result;
    }
    return parseAnalyzerBase(bytes);
}

QByteArray serializeAnalyzerBase(const AnalyzerBase &base)
{
    if (base.SpamWords.isEmpty() && base.GoodWords.isEmpty())
        return {};
    QByteArray content;
    for (const auto *words : {&base.SpamWords, &base.GoodWords}) {
        for (const QByteArray &word : *words) {
            // The length has to fit the single byte written next. SaveAnalyzerBase checks this
            // beforehand; the assertion itself does nothing in release builds.
            Q_ASSERT(!word.isEmpty() && word.size() <= 255);
            content.append(static_cast<char>(word.size()));
            content.append(word);
        }
    }
    auto stream = core::bzip2Pack(content, 9);
    if (!stream || stream->size() < 2)
        return {};
    (*stream)[0] = '\0';
    (*stream)[1] = '\0';

    QByteArray file(kHeaderSize, '\0');
    std::memcpy(file.data(), "SPMDBL\x1E", 7);
    qToLittleEndian(static_cast<qint32>(base.SpamWords.size()), file.data() + 28);
    qToLittleEndian(static_cast<qint32>(base.GoodWords.size()), file.data() + 32);
    file.append(*stream);
    return file;
}

QString SaveAnalyzerBase(const QString &path, const AnalyzerBase &base)
{
    if (base.SpamWords.isEmpty() && base.GoodWords.isEmpty())
        return {};
    for (const auto *words : {&base.SpamWords, &base.GoodWords}) {
        for (const QByteArray &word : *words) {
            if (word.isEmpty() || word.size() > 255)
                return QStringLiteral("a word of %1 bytes cannot be stored").arg(word.size());
        }
    }
    const QByteArray file = serializeAnalyzerBase(base);
    // Two empty arrays were turned away above, so an empty result here means that compression
    // failed.
    if (file.isEmpty())
        return QStringLiteral("cannot compress the analyzer base");
    QMutexLocker lock(&baseFileLock(path));
    QString error;
    if (!core::writeFileAtomically(path, file, &error))
        return error;
    return {};
}

std::unique_ptr<core::FileLock> lockBaseForUpdate(const QString &path, QString *error)
{
    // The lock file lies beside the base, so the folder has to exist before the lock is taken.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<core::FileLock>(core::FileLock::lockFileFor(path));
    if (!lock->lock(error))
        return nullptr;
    return lock;
}

// The file lock is a local that lives until the return, so the save still happens under it. Do not
// hold baseFileLock here: the load and the save each take that mutex, and a QMutex locked twice by
// one thread deadlocks.
QString UpdateAnalyzerBase(const QString &path, const std::function<AnalyzerBase(const AnalyzerBase &)> &change,
                           QString *loadError)
{
    QString error;
    const auto lock = lockBaseForUpdate(path, &error);
    AnalyzerBaseLoad loaded;
    if (lock)
        loaded = LoadAnalyzerBase(path);
    else
        loaded.error = error;
    if (loadError)
        *loadError = loaded.error;
    if (!loaded.ok())
        return loaded.error;
    return SaveAnalyzerBase(path, change(loaded.base));
}

int FindWord(const TStringsArray &words, QByteArrayView word)
{
    if (words.isEmpty())
        return -1;
    // In a descending array the halves swap roles. Looking for "a" in {"d", "b", "a"}, the middle
    // "b" is greater, yet the search moves right and finds index 2.
    const bool descending = words.size() >= 2 && compareBytes(words[0], words[1]) > 0;
    qsizetype lo = 0;
    qsizetype hi = words.size() - 1;
    while (lo <= hi) {
        const qsizetype mid = (lo + hi) / 2;
        const int c = compareBytes(word, words[mid]);
        if (c == 0)
            return static_cast<int>(mid);
        if ((c < 0) != descending)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

} // namespace qv::classify
