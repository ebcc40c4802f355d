/*
 * Translates between the container's byte layout and a list of records held in memory. Contents
 * stay packed there: put() compresses on the way in, unpack() and extract() decompress on demand,
 * and parse() and serialize() move the packed bytes untouched. Changes reach the disk only through
 * save().
 */
#include "core/RecordContainer.h"

#include "core/AtomicFile.h"
#include "core/Bzip2.h"
#include "core/DataDir.h"

#include <QtEndian>

namespace qv::core {
namespace {

constexpr char kTag[] = "DBRec";

void appendInt32(QByteArray &out, qint32 value)
{
    char buf[4];
    qToLittleEndian(value, buf);
    out.append(buf, 4);
}

// Writes a length byte and then exactly fieldLength bytes, so the text must not be longer than the
// field. The tag becomes 05, its five letters and ten zeros, 16 bytes in all.
void appendShortString(QByteArray &out, QByteArrayView text, int fieldLength)
{
    out.append(static_cast<char>(text.size()));
    out.append(text.data(), text.size());
    out.append(QByteArray(fieldLength - text.size(), '\0'));
}

} // namespace

bool RecordContainer::load(const QString &path, QString *error)
{
    // Cleared before reading, so a file that cannot be read leaves an empty container and not the
    // previous records.
    m_records.clear();
    QByteArray bytes;
    if (!readWholeFile(path, bytes)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    return parse(bytes, error);
}

bool RecordContainer::parse(QByteArrayView bytes, QString *error)
{
    m_records.clear();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (bytes.size() < kHeaderSize)
        return fail(QStringLiteral("container header truncated"));
    const qint32 count = qFromLittleEndian<qint32>(bytes.data() + 16);
    if (count < 0)
        return fail(QStringLiteral("negative record count"));
    qsizetype pos = kHeaderSize;
    for (qint32 i = 0; i < count; ++i) {
        if (bytes.size() - pos < kRecordHeaderSize)
            return fail(QStringLiteral("record %1 truncated").arg(i));
        const qint32 packedSize = qFromLittleEndian<qint32>(bytes.data() + pos);
        // Read as unsigned: a length byte of 200 taken as a signed char would be negative and slip
        // past the limit check below.
        const int keyLength = static_cast<unsigned char>(bytes[pos + 4]);
        if (packedSize < 0 || keyLength > kMaxKeyLength)
            return fail(QStringLiteral("record %1 damaged").arg(i));
        // Compares with the bytes that remain instead of adding packedSize to pos, so a huge size
        // in the file cannot overflow the sum.
        if (bytes.size() - pos - kRecordHeaderSize < packedSize)
            return fail(QStringLiteral("record %1 truncated").arg(i));
        Record record;
        // Key and data are copied out, so the records stay valid after the caller's buffer is
        // gone.
        record.key = bytes.sliced(pos + 5, keyLength).toByteArray();
        record.packed = bytes.sliced(pos + kRecordHeaderSize, packedSize).toByteArray();
        m_records.append(std::move(record));
        // A packed size of 100 moves pos on by 169.
        pos += kRecordHeaderSize + packedSize;
    }
    // Bytes after the last counted record are ignored, and the next serialize() drops them.
    return true;
}

QByteArray RecordContainer::serialize() const
{
    QByteArray out;
    appendShortString(out, kTag, 15);
    appendInt32(out, static_cast<qint32>(m_records.size()));
    for (const Record &record : m_records) {
        appendInt32(out, static_cast<qint32>(record.packed.size()));
        appendShortString(out, record.key, kMaxKeyLength);
        out.append(record.packed);
    }
    return out;
}

bool RecordContainer::save(const QString &path, QString *error) const
{
    return writeFileAtomically(path, serialize(), error);
}

int RecordContainer::find(QByteArrayView key) const
{
    for (int i = 0; i < m_records.size(); ++i) {
        // The first match wins; parse() accepts duplicate keys, and a later duplicate can be
        // reached only by its index.
        if (m_records[i].key == key)
            return i;
    }
    return -1;
}

bool RecordContainer::put(QByteArrayView key, QByteArrayView content, QString *error)
{
    if (key.size() > kMaxKeyLength) {
        if (error)
            *error = QStringLiteral("key longer than %1 bytes").arg(kMaxKeyLength);
        return false;
    }
    auto packed = bzip2Pack(content, 9);
    // The packed size is stored as an int32, so anything larger could not be written.
    if (!packed || packed->size() > std::numeric_limits<qint32>::max()) {
        if (error)
            *error = QStringLiteral("cannot pack the content");
        return false;
    }
    const int index = find(key);
    if (index >= 0) {
        // Replacing in place keeps the order and the indexes of all records.
        m_records[index].packed = std::move(*packed);
    } else {
        m_records.append(Record{key.toByteArray(), std::move(*packed)});
    }
    return true;
}

std::optional<QByteArray> RecordContainer::unpack(int index) const
{
    if (index < 0 || index >= m_records.size())
        return std::nullopt;
    return bzip2Unpack(m_records[index].packed);
}

bool RecordContainer::extract(int index, const QString &targetPath) const
{
    const auto content = unpack(index);
    // The whole record is unpacked before the target is touched, so damaged data leaves an
    // existing file as it was.
    if (!content)
        return false;
    const QString target = targetPath.isEmpty()
                               ? DataDir::tempDir() + QStringLiteral("/Rec.mht")
                               : targetPath;
    return writeFileAtomically(target, *content);
}

} // namespace qv::core
