/*
 * Turns a mailbox's token counts into a compressed binary file and back, and guards that file
 * while it is read or rewritten. Serializing and parsing work on bytes in memory only, while
 * loading and saving wrap them in file access under the path's lock. An update chains load, change
 * and save while it holds what lockBaseForUpdate gave it. Errors travel as text, and an empty text
 * means success.
 */
#include "classify/StatisticalBase.h"

#include "classify/AnalyzerBase.h"
#include "core/AtomicFile.h"
#include "core/Bzip2.h"
#include "core/FileLock.h"

#include <QFileInfo>
#include <QMutex>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace qv::classify {
namespace {

constexpr int kHeaderSize = 20;
constexpr char kSignature[] = "QVSWC1\x1E";
constexpr int kCountsSize = 8;

StatisticalBaseLoad failure(const QString &why)
{
    StatisticalBaseLoad result;
    result.error = why;
    return result;
}

} // namespace

QByteArray statisticalBaseKey(QByteArrayView accountName)
{
    return store::AccountList::wordCountsKey(accountName);
}

QString statisticalBaseFile(QByteArrayView accountName)
{
    return store::AccountList::wordCountsFile(accountName);
}

QByteArray serializeStatisticalBase(const StatisticalBase &base)
{
    QList<QByteArray> order;
    order.reserve(base.tokens.size());
    for (auto it = base.tokens.cbegin(); it != base.tokens.cend(); ++it) {
        // The length byte can hold 1 to 255, and the parser rejects a zero length, so other tokens
        // cannot be stored. Tokens with both counts at zero are dropped too, so a base read back
        // may hold fewer tokens than the one saved.
        if (!it.key().isEmpty() && it.key().size() <= 255 && (it->spam > 0 || it->ham > 0))
            order.append(it.key());
    }
    std::sort(order.begin(), order.end());
    QByteArray content;
    content.reserve(order.size() * 20);
    char counts[kCountsSize];
    for (const QByteArray &token : std::as_const(order)) {
        const TokenCounts c = base.tokens.value(token);
        content.append(static_cast<char>(token.size()));
        content.append(token);
        qToLittleEndian(c.spam, counts);
        qToLittleEndian(c.ham, counts + 4);
        content.append(counts, kCountsSize);
    }
    const auto stream = core::bzip2Pack(content, 9);
    // An empty result is the sign of failed compression; a successful one has at least the header.
    if (!stream)
        return {};
    QByteArray file(kHeaderSize, '\0');
    // Copies the seven signature bytes; byte 7 keeps the zero from the fill above, and the parser
    // does not compare it.
    std::memcpy(file.data(), kSignature, 7);
    qToLittleEndian(base.spamMessages, file.data() + 8);
    qToLittleEndian(base.hamMessages, file.data() + 12);
    // Counts the tokens written, not those in the base: the parser demands exactly this many.
    qToLittleEndian(static_cast<quint32>(order.size()), file.data() + 16);
    file.append(*stream);
    return file;
}

StatisticalBaseLoad parseStatisticalBase(QByteArrayView bytes)
{
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kSignature, 7) != 0)
        return failure(QStringLiteral("not a word count file"));
    StatisticalBase base;
    base.spamMessages = qFromLittleEndian<quint32>(bytes.data() + 8);
    base.hamMessages = qFromLittleEndian<quint32>(bytes.data() + 12);
    const quint32 count = qFromLittleEndian<quint32>(bytes.data() + 16);
    const auto content = core::bzip2Unpack(bytes.sliced(kHeaderSize));
    if (!content)
        return failure(QStringLiteral("word count stream is not valid bzip2 data"));
    // The count comes from the file and is not yet checked against the content, so the reservation
    // is capped at 16777216 entries. The loop below still goes by the full count.
    base.tokens.reserve(qsizetype(qMin<quint32>(count, 1u << 24)));
    qsizetype pos = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (pos >= content->size())
            return failure(QStringLiteral("word count file ends before its counted words"));
        const int length = static_cast<unsigned char>(content->at(pos));
        // Ensures that the token and its two counts fit before they are read. A 3-byte token needs
        // 1 + 3 + 8 = 12 bytes: with exactly 12 left, 12 - 1 - 3 = 8 passes, with 11 left it
        // fails.
        if (length == 0 || content->size() - pos - 1 - length < kCountsSize)
            return failure(QStringLiteral("word count file ends before its counted words"));
        const char *at = content->constData() + pos + 1;
        // A token that occurs twice keeps the counts read last.
        TokenCounts &c = base.tokens[QByteArray(at, length)];
        c.spam = qFromLittleEndian<quint32>(at + length);
        c.ham = qFromLittleEndian<quint32>(at + length + 4);
        pos += 1 + length + kCountsSize;
    }
    if (pos != content->size())
        return failure(QStringLiteral("word count file holds more than its counted words"));
    StatisticalBaseLoad result;
    result.base = std::move(base);
    return result;
}

StatisticalBaseLoad LoadStatisticalBase(const QString &path)
{
    QMutexLocker lock(&baseFileLock(path));
    if (!QFileInfo::exists(path))
        return {};
    QByteArray bytes;
    if (!core::readWholeFile(path, bytes))
        return failure(QStringLiteral("cannot read %1").arg(path));
    return parseStatisticalBase(bytes);
}

QString SaveStatisticalBase(const QString &path, const StatisticalBase &base)
{
    // Done before the lock is taken, so other users of the file do not wait for the compression.
    const QByteArray file = serializeStatisticalBase(base);
    if (file.isEmpty())
        return QStringLiteral("cannot compress the word counts");
    QMutexLocker lock(&baseFileLock(path));
    QString error;
    if (!core::writeFileAtomically(path, file, &error))
        return error;
    return {};
}

QString UpdateStatisticalBase(const QString &path, const std::function<void(StatisticalBase &)> &change,
                              QString *loadError)
{
    QString error;
    // Held until the function returns, so the load, the change and the save happen under one
    // holding of the lock.
    const auto lock = lockBaseForUpdate(path, &error);
    StatisticalBaseLoad loaded;
    if (lock)
        loaded = LoadStatisticalBase(path);
    else
        loaded.error = error;
    if (loadError)
        *loadError = loaded.error;
    // Stops before the save: the base is empty after a failed load, and writing it would replace
    // the learnt counts on disk.
    if (!loaded.ok())
        return loaded.error;
    change(loaded.base);
    return SaveStatisticalBase(path, loaded.base);
}

} // namespace qv::classify
