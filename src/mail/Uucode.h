#pragma once

#include <QByteArray>

namespace qv::mail {

// Decodes one uuencoded line and appends the bytes to `out`. The first
// character is the byte count n; for n = 45 the next 60 characters carry the
// data, otherwise all the rest. "`" and space are 0, "!".."_" are 1..63.
// Characters missing at the end of the line (trailing spaces are often
// trimmed away in transit) count as zero, so exactly n bytes are appended.
// Returns false, appending nothing, when a character is outside the alphabet.
bool uudecodeLine(QByteArrayView line, QByteArray &out);

// As above, but raises TMailError("UUCODE message format error").
QByteArray uudecodeLineOrThrow(QByteArrayView line);

} // namespace qv::mail
