#pragma once

#include <QByteArray>

namespace qv::store {

// The wildcard matcher of white-list patterns, rule lists and virus
// attachment names: the mask must match the whole text. "*" any run, "?" one
// byte, "[...]" a set with ranges and "!" negation; Latin letter case is
// ignored. A mask that is not valid (an unclosed "[") matches nothing.
// Both are Windows-1251 bytes.
bool MaskMatches(QByteArrayView text, QByteArrayView mask);

} // namespace qv::store
