#pragma once

#include <QByteArray>
#include <QString>

// The 2-byte check trailer of accounts.dat, settings.dat and rules.dat: the
// one's-complement sum of RFC 1071 over little-endian 16-bit words, started
// at the length's parity.
namespace qv::core {

quint16 CheckValue(QByteArrayView bytes);

// Appends the check value of the file's content (low byte first) unless it is
// 0 or 0xFFFF. `name` is relative to the data directory. Returns whether the
// file existed. The rewrite is atomic.
bool StampFile(const QString &name);

// True when the file exists and the check value over all its bytes, trailer
// included, is 0.
bool VerifyFile(const QString &name);

} // namespace qv::core
