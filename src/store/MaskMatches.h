#pragma once

#include <QByteArray>

#include <bitset>
#include <vector>

namespace qv::store {

// The wildcard matcher of white-list patterns, rule lists and virus
// attachment names: the mask must match the whole text. "*" any run, "?" one
// byte, "[...]" a set with ranges and "!" negation; Latin letter case is
// ignored. A mask that is not valid (an unclosed "[") matches nothing.
// Both are Windows-1251 bytes.
bool MaskMatches(QByteArrayView text, QByteArrayView mask);

// The same matcher with the mask read once, for trying one mask against many
// texts (a rule entry against every word of a message).
class WildcardMask
{
public:
    explicit WildcardMask(QByteArrayView mask);
    bool matches(QByteArrayView text) const;

private:
    // One position of a segment: the set of (upper-cased) bytes it accepts.
    using ByteSet = std::bitset<256>;
    using Segment = std::vector<ByteSet>;

    bool compile(QByteArrayView mask);

    // Segments of fixed-width positions separated by "*". A mask without "*"
    // is one segment that must cover the whole text.
    std::vector<Segment> m_segments;
    bool m_valid = false;
};

} // namespace qv::store
