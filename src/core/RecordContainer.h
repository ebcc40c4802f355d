#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qv::core {

// A container of named bzip2 blobs (log.rdb and skin files):
//   16 bytes tag (length byte + "DBRec", zero padded; not checked on reading)
//   int32 count
//   count x { int32 packed size, 65 bytes key (length byte + 64), data }
// All little-endian. The container is read and written whole.
class RecordContainer
{
public:
    struct Record {
        QByteArray key;    // Windows-1251, at most kMaxKeyLength bytes
        QByteArray packed; // one bzip2 stream
    };

    static constexpr int kMaxKeyLength = 64;
    static constexpr int kHeaderSize = 20;
    static constexpr int kRecordHeaderSize = 69;

    // Loads `path`. Returns false when the file is missing or damaged; the
    // records read completely before the damage are kept, and `error` says
    // what was wrong.
    bool load(const QString &path, QString *error = nullptr);
    bool parse(QByteArrayView bytes, QString *error = nullptr);
    QByteArray serialize() const;
    // Written through a temporary file and a rename.
    bool save(const QString &path, QString *error = nullptr) const;

    // Exact, case-sensitive; -1 when absent.
    int find(QByteArrayView key) const;
    // Packs `content` (block size 9) and replaces the record with that key,
    // or appends one. Returns false (nothing changed) for a key that does not
    // fit the field or when packing fails. The container grows past the
    // 51 records that the first version of the format held: the layout
    // carries a 32-bit count and readers take any count.
    bool put(QByteArrayView key, QByteArrayView content, QString *error = nullptr);
    // The unpacked content of record `index`.
    std::optional<QByteArray> unpack(int index) const;
    // Unpacks record `index` into `targetPath`; an empty path means
    // temp/Rec.mht of the data directory.
    bool extract(int index, const QString &targetPath) const;

    const QList<Record> &records() const { return m_records; }
    void clear() { m_records.clear(); }

private:
    QList<Record> m_records;
};

} // namespace qv::core
