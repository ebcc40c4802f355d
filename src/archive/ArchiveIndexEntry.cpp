/*
 * Converts an archive index entry to and from a binary record of fixed size. Encoding and decoding
 * share the offsets and use paired helpers, so a change on one side needs its counterpart on the
 * other. Numbers wider than a byte are little-endian, and strings carry a length byte in front.
 */
#include "archive/ArchiveIndexEntry.h"

#include <QtEndian>

#include <cstring>

namespace qv::archive {
namespace {

constexpr int kDataOffsetAt = 0;
constexpr int kDataLengthAt = 4;
// The offset of a string is that of its length byte: From has 59 - 8 = 51 bytes up to the next
// field, one for the length and 50 for text.
constexpr int kFromAt = 8;
constexpr int kToAt = 59;
constexpr int kSubjectAt = 110;
constexpr int kMessageDateAt = 368;
constexpr int kArchivedAtAt = 376;
constexpr int kMarkAt = 384;
constexpr int kHasAttachmentsAt = 385;

void putString(char *record, int at, int width, const QByteArray &text)
{
    // Longer text is cut to the width, which must not exceed 255 for the length to fit its byte.
    const int length = static_cast<int>(std::min<qsizetype>(text.size(), width));
    record[at] = static_cast<char>(length);
    std::memcpy(record + at + 1, text.constData(), static_cast<size_t>(length));
}

QByteArray getString(const char *record, int at, int width)
{
    // Capping the stored length at the width keeps a damaged length byte from pulling in the next
    // field.
    const int length = std::min<int>(static_cast<quint8>(record[at]), width);
    return QByteArray(record + at + 1, length);
}

void putDouble(char *record, int at, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, record + at);
}

double getDouble(const char *record, int at)
{
    const quint64 bits = qFromLittleEndian<quint64>(record + at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

QByteArray ArchiveIndexEntry::encode() const
{
    // The zero fill gives the bytes behind a short string a defined value, as putString writes
    // only the length and the text.
    QByteArray out(kSize, '\0');
    char *r = out.data();
    qToLittleEndian(DataOffset, r + kDataOffsetAt);
    qToLittleEndian(DataLength, r + kDataLengthAt);
    putString(r, kFromAt, kFromWidth, From);
    putString(r, kToAt, kToWidth, To);
    putString(r, kSubjectAt, kSubjectWidth, Subject);
    putDouble(r, kMessageDateAt, MessageDate);
    putDouble(r, kArchivedAtAt, ArchivedAt);
    r[kMarkAt] = static_cast<char>(Mark);
    r[kHasAttachmentsAt] = static_cast<char>(HasAttachments);
    return out;
}

std::optional<ArchiveIndexEntry> ArchiveIndexEntry::decode(QByteArrayView record)
{
    // The reads below check no bounds, so the exact size is required first.
    if (record.size() != kSize)
        return std::nullopt;
    const char *r = record.data();
    ArchiveIndexEntry e;
    e.DataOffset = qFromLittleEndian<qint32>(r + kDataOffsetAt);
    e.DataLength = qFromLittleEndian<qint32>(r + kDataLengthAt);
    e.From = getString(r, kFromAt, kFromWidth);
    e.To = getString(r, kToAt, kToWidth);
    e.Subject = getString(r, kSubjectAt, kSubjectWidth);
    e.MessageDate = getDouble(r, kMessageDateAt);
    e.ArchivedAt = getDouble(r, kArchivedAtAt);
    // The cast to quint8 keeps a stored 200 at 200 even where char is signed.
    e.Mark = static_cast<quint8>(r[kMarkAt]);
    e.HasAttachments = static_cast<quint8>(r[kHasAttachmentsAt]);
    return e;
}

} // namespace qv::archive
