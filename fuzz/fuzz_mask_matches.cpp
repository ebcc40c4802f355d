// fuzz-libs: qv_store
// MaskMatches against a direct backtracking reading of the matching rules on
// small inputs (the first byte splits the input into text and mask).
#include "store/MaskMatches.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Folds ASCII letters only; bytes from 0x80 up are compared as they are.
unsigned char up(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// -1: invalid set; 0: no match; 1: match.
int reference(QByteArrayView t, qsizetype ti, QByteArrayView m, qsizetype mi, bool afterStar)
{
    // A used-up mask matches only when the text is used up too, so the mask has to cover the whole
    // text.
    if (mi == m.size())
        return ti == t.size() ? 1 : 0;
    const auto c = static_cast<unsigned char>(m[mi]);
    if (c == '*') {
        // k runs up to t.size(), so the star may take nothing or all the rest. Both 1 and -1 end
        // the search; only 0 tries a longer run.
        for (qsizetype k = ti; k <= t.size(); ++k) {
            const int r = reference(t, k, m, mi + 1, true);
            if (r != 0)
                return r;
        }
        return 0;
    }
    if (c == '?') {
        // Right after a star a question mark takes no character, so "*?" also matches an empty
        // text; elsewhere it takes exactly one.
        if (afterStar)
            return reference(t, ti, m, mi + 1, true);
        return ti == t.size() ? 0 : reference(t, ti + 1, m, mi + 1, false);
    }
    if (c == '[') {
        qsizetype j = mi + 1;
        bool negate = false;
        if (j < m.size() && m[j] == '!') {
            negate = true;
            ++j;
        }
        // At the end of the text the set is still parsed, with 0 as a dummy, so a malformed set
        // gives -1 before the end check below gives 0.
        const unsigned char x = ti < t.size() ? up(static_cast<unsigned char>(t[ti])) : 0;
        bool in = false, haveLast = false;
        unsigned char last = 0;
        while (true) {
            if (j >= m.size())
                return -1;
            const auto d = static_cast<unsigned char>(m[j]);
            if (d == ']')
                break;
            if (d == '-') {
                // A range needs a start that no other range has used and an end before the
                // bracket: "[-a]", "[a-]" and "[a-c-e]" are invalid.
                if (!haveLast || j + 1 >= m.size() || m[j + 1] == ']')
                    return -1;
                if (x >= up(last) && x <= up(static_cast<unsigned char>(m[j + 1])))
                    in = true;
                haveLast = false;
                j += 2;
                continue;
            }
            in = in || up(d) == x;
            last = d;
            haveLast = true;
            ++j;
        }
        if (ti == t.size() || in == negate)
            return 0;
        return reference(t, ti + 1, m, j + 1, false);
    }
    if (ti == t.size() || up(static_cast<unsigned char>(t[ti])) != up(c))
        return 0;
    return reference(t, ti + 1, m, mi + 1, false);
}

// Checks the sets without the text. With text "b" and mask "a[" the matcher stops at the "a" and
// never reaches the open set; this walk does.
bool valid(QByteArrayView m)
{
    for (qsizetype i = 0; i < m.size(); ++i) {
        if (m[i] != '[')
            continue;
        qsizetype j = i + 1;
        if (j < m.size() && m[j] == '!')
            ++j;
        bool haveLast = false;
        while (true) {
            if (j >= m.size())
                return false;
            if (m[j] == ']')
                break;
            if (m[j] == '-') {
                if (!haveLast || j + 1 >= m.size() || m[j + 1] == ']')
                    return false;
                haveLast = false;
                j += 2;
                continue;
            }
            haveLast = true;
            ++j;
        }
        i = j;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 24)
        return 0;
    const QByteArrayView all(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    // With 6 input bytes, 5 are left to split: a first byte of 26 gives 2 of text and 3 of mask,
    // while 30 gives 6, capped at 5, and an empty mask.
    const qsizetype split = qMin(qsizetype(data[0] % 24), all.size());
    const QByteArrayView text = all.first(split);
    const QByteArrayView mask = all.sliced(split);
    const bool expected = valid(mask) && reference(text, 0, mask, 0, false) == 1;
    if (qv::store::MaskMatches(text, mask) != expected)
        std::abort();
    return 0;
}
