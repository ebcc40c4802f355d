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

enum class UnpackError {
    Damaged,  // not bzip2 data, damaged or truncated
    TooLarge, // the stream goes on past `maxSize` bytes
};

// Unpacks exactly one stream. nullopt on damaged or truncated data, or when
// the result would exceed `maxSize` bytes (protects against decompression
// bombs in files that come from outside): no more than `maxSize` bytes are
// ever allocated for the result. `error`, when given, says which on nullopt.
std::optional<QByteArray> bzip2Unpack(QByteArrayView packed, qsizetype maxSize = kMaxUnpackedSize,
                                      UnpackError *error = nullptr);


} // namespace qv::core
