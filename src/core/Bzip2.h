#pragma once

#include <QByteArray>

#include <optional>

// Whole-buffer bzip2, one complete stream per packed item.
namespace qv::core {

// Large enough for any analyzer base, journal copy or backup item the program
// writes itself; a bigger claim is treated as damage.
inline constexpr qsizetype kMaxUnpackedSize = qsizetype(1) << 31;

// blockSize 1..9 (the "-1".."-9" of bzip2). Empty input packs to a valid
// (small) stream. nullopt only when libbz2 reports an error.
std::optional<QByteArray> bzip2Pack(QByteArrayView data, int blockSize);

// Unpacks exactly one stream. nullopt on damaged or truncated data, or when
// the result would exceed `maxSize` bytes (protects against decompression
// bombs in files that come from outside).
std::optional<QByteArray> bzip2Unpack(QByteArrayView packed, qsizetype maxSize = kMaxUnpackedSize);


} // namespace qv::core
