/*
 * Reads and writes the day records of one mailbox's file; each call reads it afresh and keeps
 * nothing for the next. Loading and summing walk the complete records and decode them one by one.
 * Saving reads the file too, replaces or appends a single record in that copy and writes
 * everything back. Bytes left over after the last complete record are never decoded. The QDate
 * overloads convert to OLE day numbers and share the double versions.
 */
#include "stats/StatFile.h"

#include "core/AtomicFile.h"
#include "core/OleDate.h"
#include "core/TLogSession.h"

#include <QFileInfo>

#include <cmath>

namespace qv::stats {
namespace {

// A statistics file grows by one record per day; this is far beyond any
// real one and keeps a wrong file from being read whole into memory.
constexpr qsizetype kMaxFileSize = qsizetype(64) << 20;
// SumStat's start value for MinSpeed, meaning "none yet".
constexpr double kNoMinSpeed = 4294967295.0;

void logCorrupted(const QString &path)
{
    core::logText(QStringLiteral("Error! Statistic file \"") + path + QStringLiteral("\" corrupted."));
}

void logSaveError(const QString &path)
{
    core::logText(QStringLiteral("Error while save statistic file \"") + path + QStringLiteral("\""));
}

// The file's content; nullopt (and the corruption logged) when it exists but
// cannot be read. A missing file reads as empty.
std::optional<QByteArray> readStatFile(const QString &path, bool *exists)
{
    QByteArray content;
    *exists = QFileInfo::exists(path);
    if (!*exists)
        return content;
    if (!core::readWholeFile(path, content, kMaxFileSize)) {
        logCorrupted(path);
        return std::nullopt;
    }
    return content;
}

// Unsigned addition wraps around where a signed overflow would be undefined.
qint32 wrappingAdd(qint32 a, qint32 b)
{
    return static_cast<qint32>(static_cast<quint32>(a) + static_cast<quint32>(b));
}

} // namespace

TStatDay LoadDayStat(const QString &path, double day)
{
    TStatDay result;
    // Whole days are exact in a double, so the plain == below is enough; 45000.75 is looked up as
    // 45000.
    result.Date = std::trunc(day);
    bool exists = false;
    const auto content = readStatFile(path, &exists);
    if (!content)
        return result;
    const qsizetype whole = content->size() - content->size() % TStatDay::kSize;
    for (qsizetype at = 0; at < whole; at += TStatDay::kSize) {
        const auto record = TStatDay::decode(QByteArrayView(*content).sliced(at, TStatDay::kSize));
        if (record && record->Date == result.Date)
            return *record;
    }
    // Reached only when the day was not found: a hit returns earlier and does not report a damaged
    // tail.
    if (whole != content->size())
        logCorrupted(path);
    return result;
}

TStatDay LoadDayStat(const QString &path, QDate day)
{
    return LoadDayStat(path, core::toOleDate(day));
}

bool SaveDayStat(const QString &path, const TStatDay &record, QDate day)
{
    bool exists = false;
    const auto content = readStatFile(path, &exists);
    if (!content) {
        // Rewriting a file we could not read would lose its other days.
        logSaveError(path);
        return false;
    }
    QByteArray data = *content;
    const qsizetype whole = data.size() - data.size() % TStatDay::kSize;
    if (whole != data.size()) {
        logCorrupted(path);
        // Records must start at multiples of 64. 130 bytes are cut to 128, so an appended record
        // starts at 128, where the readers look for it, and not two bytes further on.
        data.truncate(whole);
    }
    TStatDay stored = record;
    // The day argument decides, whatever Date the caller's record holds.
    stored.Date = core::toOleDate(day);
    const QByteArray bytes = stored.encode();
    bool replaced = false;
    for (qsizetype at = 0; at < whole; at += TStatDay::kSize) {
        const auto existing = TStatDay::decode(QByteArrayView(data).sliced(at, TStatDay::kSize));
        if (existing && existing->Date == stored.Date) {
            // Old and new bytes have the same length, so the other records keep their places.
            // Stopping at the first match changes the very record LoadDayStat returns.
            data.replace(at, TStatDay::kSize, bytes);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        data += bytes;
    if (!core::writeFileAtomically(path, data)) {
        logSaveError(path);
        return false;
    }
    return true;
}

TStatDay SumStat(const QString &path, double first, double last)
{
    TStatDay sum;
    // Starting high lets the first ordinary positive speed replace it: speeds of 0, 12.5 and 4
    // give 4. A span without one is set back to 0 at the end.
    sum.MinSpeed = kNoMinSpeed;
    bool exists = false;
    const auto content = readStatFile(path, &exists);
    if (content) {
        const double from = std::trunc(first);
        const double to = std::trunc(last);
        const qsizetype whole = content->size() - content->size() % TStatDay::kSize;
        for (qsizetype at = 0; at < whole; at += TStatDay::kSize) {
            const auto r = TStatDay::decode(QByteArrayView(*content).sliced(at, TStatDay::kSize));
            if (!r || r->Date < from || r->Date > to)
                continue;
            sum.SpamCount = wrappingAdd(sum.SpamCount, r->SpamCount);
            sum.GoodCount = wrappingAdd(sum.GoodCount, r->GoodCount);
            sum.UnknownCount = wrappingAdd(sum.UnknownCount, r->UnknownCount);
            sum.WhiteCount = wrappingAdd(sum.WhiteCount, r->WhiteCount);
            // Volumes are unsigned and wrap by themselves, without wrappingAdd.
            sum.SpamVolume += r->SpamVolume;
            sum.GoodVolume += r->GoodVolume;
            sum.UnknownVolume += r->UnknownVolume;
            sum.ClientCount = wrappingAdd(sum.ClientCount, r->ClientCount);
            if (r->MinSpeed > 0 && r->MinSpeed < sum.MinSpeed)
                sum.MinSpeed = r->MinSpeed;
            if (r->MaxSpeed > sum.MaxSpeed)
                sum.MaxSpeed = r->MaxSpeed;
        }
        if (whole != content->size())
            logCorrupted(path);
    }
    if (sum.MinSpeed == kNoMinSpeed)
        sum.MinSpeed = 0;
    return sum;
}

TStatDay SumStat(const QString &path, QDate first, QDate last)
{
    return SumStat(path, core::toOleDate(first), core::toOleDate(last));
}

} // namespace qv::stats
