/*
 * Turns one uuencoded line back into bytes: each character becomes a six-bit value, and each group
 * of four values yields up to three bytes.
 */
#include "mail/Uucode.h"

#include "mail/TMailError.h"

namespace qv::mail {
namespace {

// -1 for a character outside the alphabet.
int uuValue(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '`')
        return 0;
    if (b > ' ' && b <= '_')
        return b - ' ';
    return -1;
}

} // namespace

bool uudecodeLine(QByteArrayView line, QByteArray &out)
{
    if (line.isEmpty())
        return true;
    const int n = uuValue(line.front());
    if (n < 0)
        return false;
    QByteArrayView data = line.sliced(1);
    // Cutting here, before the alphabet check, means that extra characters after a full line
    // cannot make it fail.
    if (n == 45 && data.size() > 60)
        data = data.first(60);
    int values[64 * 4 / 3 + 4];
    // Rounded up, so a partial group asks only for the values its bytes use: n = 1 needs 2, n = 2
    // needs 3, n = 3 needs 4. The largest n, 63, needs 84, which fits the 89 slots.
    const qsizetype needed = (n * 4 + 2) / 3;
    qsizetype count = 0;
    for (const char c : data) {
        const int v = uuValue(c);
        if (v < 0)
            return false;
        if (count < needed)
            values[count++] = v;
    }
    while (count < needed)
        values[count++] = 0;
    const qsizetype start = out.size();
    out.resize(start + n);
    char *dst = out.data() + start;
    for (int i = 0, k = 0; i < n; ++i) {
        const int group = i / 3;
        const int *v = values + group * 4;
        switch (i % 3) {
        case 0: dst[k++] = static_cast<char>((v[0] << 2) | (v[1] >> 4)); break;
        case 1: dst[k++] = static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)); break;
        default: dst[k++] = static_cast<char>(((v[2] & 3) << 6) | v[3]); break;
        }
    }
    return true;
}

QByteArray uudecodeLineOrThrow(QByteArrayView line)
{
    QByteArray out;
    if (!uudecodeLine(line, out))
        throw TMailError(kUucodeFormatError);
    return out;
}

} // namespace qv::mail
