#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qv::archive {

// One entry of archive.spi: 392 bytes, little-endian, strings as a length
// byte followed by at most the field's width of Windows-1251 bytes.
struct ArchiveIndexEntry {
    static constexpr int kSize = 392;
    static constexpr int kFromWidth = 50;
    static constexpr int kToWidth = 50;
    static constexpr int kSubjectWidth = 255;

    qint32 DataOffset = 0;
    qint32 DataLength = 0;
    QByteArray From;
    QByteArray To;
    QByteArray Subject;
    double MessageDate = 0;
    double ArchivedAt = 0;
    quint8 Mark = 0;           // 0 not spam, 1 spam, anything else undetermined
    quint8 HasAttachments = 0;

    // The 392 bytes as appending writes them: texts cut to their widths,
    // every unused byte zero.
    QByteArray encode() const;
    // Reads the fields of one record; nullopt when `record` is not 392 bytes.
    // A length byte larger than its field is taken as the field's width, so
    // a damaged record never reads into the next field.
    static std::optional<ArchiveIndexEntry> decode(QByteArrayView record);

    bool operator==(const ArchiveIndexEntry &) const = default;
};

} // namespace qv::archive
