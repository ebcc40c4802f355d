#include "store/MaskMatches.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace qv::store {
namespace {

// Latin letters only: the matcher never folds Cyrillic; callers that want
// that upper-case both sides with the Windows-1251 table first.
constexpr unsigned char latinUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

using ByteSet = std::bitset<256>;
using Segment = std::vector<ByteSet>;

ByteSet literalSet(unsigned char c)
{
    ByteSet set;
    set.set(latinUpper(c));
    return set;
}

// Parses "[...]" starting after the "[". Returns false for a set that is not
// valid: no closing "]", or a "-" that lacks the first or the last character
// of its range.
bool parseSet(QByteArrayView mask, qsizetype &i, ByteSet &out)
{
    ByteSet set;
    bool negate = false;
    if (i < mask.size() && mask[i] == '!') {
        negate = true;
        ++i;
    }
    bool haveLast = false;
    unsigned char last = 0;
    while (true) {
        if (i >= mask.size())
            return false;
        const auto c = static_cast<unsigned char>(mask[i]);
        if (c == ']')
            break;
        if (c == '-') {
            if (!haveLast || i + 1 >= mask.size() || mask[i + 1] == ']')
                return false;
            const unsigned char first = latinUpper(last);
            const unsigned char to = latinUpper(static_cast<unsigned char>(mask[i + 1]));
            for (int b = first; b <= to; ++b)
                set.set(static_cast<std::size_t>(b));
            haveLast = false;
            i += 2;
            continue;
        }
        set.set(latinUpper(c));
        last = c;
        haveLast = true;
        ++i;
    }
    ++i; // the "]"
    out = negate ? ~set : set;
    return true;
}

constexpr qsizetype kShiftAndMinText = 256;

bool matchesAt(const Segment &segment, const unsigned char *text, qsizetype pos)
{
    for (std::size_t k = 0; k < segment.size(); ++k) {
        if (!segment[k].test(latinUpper(text[pos + qsizetype(k)])))
            return false;
    }
    return true;
}

// The leftmost start >= from at which the segment matches, or -1. Segments
// of up to 64 positions in a long text use the bit-parallel shift-and
// search, which is linear in the text; short texts (where building its table
// costs more than it saves) and longer segments use the direct search.
qsizetype findSegment(const Segment &segment, const unsigned char *text, qsizetype size,
                      qsizetype from)
{
    const auto k = qsizetype(segment.size());
    if (k == 0)
        return from <= size ? from : -1;
    if (size - from < k)
        return -1;
    if (k <= 64 && size - from > kShiftAndMinText) {
        std::array<std::uint64_t, 256> accepts{};
        for (qsizetype p = 0; p < k; ++p) {
            for (int b = 0; b < 256; ++b) {
                if (segment[std::size_t(p)].test(static_cast<std::size_t>(b)))
                    accepts[static_cast<std::size_t>(b)] |= std::uint64_t(1) << p;
            }
        }
        const std::uint64_t done = std::uint64_t(1) << (k - 1);
        std::uint64_t state = 0;
        for (qsizetype i = from; i < size; ++i) {
            state = ((state << 1) | 1) & accepts[latinUpper(text[i])];
            if (state & done)
                return i - k + 1;
        }
        return -1;
    }
    for (qsizetype start = from; start + k <= size; ++start) {
        if (matchesAt(segment, text, start))
            return start;
    }
    return -1;
}

} // namespace

bool MaskMatches(QByteArrayView text, QByteArrayView mask)
{
    return WildcardMask(mask).matches(text);
}

WildcardMask::WildcardMask(QByteArrayView mask)
{
    m_valid = compile(mask);
}

bool WildcardMask::compile(QByteArrayView mask)
{
    bool leadingStar = false;
    m_segments.emplace_back();
    bool afterStar = false; // a "?" here is absorbed into the preceding "*"
    for (qsizetype i = 0; i < mask.size();) {
        const auto c = static_cast<unsigned char>(mask[i]);
        if (c == '*') {
            if (i == 0)
                leadingStar = true;
            else if (!afterStar)
                m_segments.emplace_back();
            afterStar = true;
            ++i;
            continue;
        }
        if (c == '?') {
            ++i;
            if (afterStar)
                continue;
            m_segments.back().push_back(ByteSet().set());
            continue;
        }
        afterStar = false;
        if (c == '[') {
            ++i;
            ByteSet set;
            if (!parseSet(mask, i, set))
                return false;
            m_segments.back().push_back(set);
            continue;
        }
        m_segments.back().push_back(literalSet(c));
        ++i;
    }
    // A leading "*" opens the mask with an empty first segment; keep the
    // shape "segment (* segment)*" by inserting it.
    if (leadingStar)
        m_segments.insert(m_segments.begin(), Segment());
    return true;
}

bool WildcardMask::matches(QByteArrayView text) const
{
    if (!m_valid)
        return false;
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype n = text.size();
    const auto &segments = m_segments;

    if (segments.size() == 1) // no "*": the one segment is the whole text
        return qsizetype(segments[0].size()) == n && matchesAt(segments[0], t, 0);

    // The first segment is anchored at the start, the last at the end; the
    // ones between are placed leftmost, one after the other. Leftmost
    // placement never loses a match that a later placement would find, so
    // there is no backtracking.
    const Segment &first = segments.front();
    const Segment &last = segments.back();
    const auto firstSize = qsizetype(first.size());
    const auto lastSize = qsizetype(last.size());
    if (firstSize + lastSize > n)
        return false;
    if (!matchesAt(first, t, 0))
        return false;
    const qsizetype lastStart = n - lastSize;
    if (!matchesAt(last, t, lastStart))
        return false;
    qsizetype pos = firstSize;
    for (std::size_t s = 1; s + 1 < segments.size(); ++s) {
        const qsizetype found = findSegment(segments[s], t, lastStart, pos);
        if (found < 0)
            return false;
        pos = found + qsizetype(segments[s].size());
    }
    return true;
}

} // namespace qv::store
