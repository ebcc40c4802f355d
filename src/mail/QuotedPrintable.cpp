/*
 * Converts between raw bytes and quoted-printable text in one forward pass each way; neither
 * direction reports an error, since the decoder copies malformed escapes through.
 */
#include "mail/QuotedPrintable.h"

#include <cstring>

namespace qv::mail {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

QByteArray qpDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Copy the run up to the next "=" in one go.
        const void *eq = std::memchr(p + i, '=', static_cast<size_t>(n - i));
        const qsizetype at = eq ? static_cast<const char *>(eq) - p : n;
        out.append(p + i, at - i);
        if (at >= n)
            break;
        i = at;
        if (i == n - 1) { // a final "=" is dropped
            ++i;
            break;
        }
        if (i == n - 2) { // "=" plus one byte: nothing to decode, kept
            out.append(p + i, 2);
            i += 2;
            break;
        }
        // At least two bytes follow the "=" here, because the two tests above took the shorter
        // tails.
        const char a = p[i + 1];
        const char b = p[i + 2];
        const int hi = hexValue(a);
        const int lo = hexValue(b);
        if (hi >= 0 && lo >= 0) {
            out.append(static_cast<char>(hi * 16 + lo));
            i += 3;
        } else if ((a == '\r' && b == '\n') || (a == '\n' && b == '\r')) {
            i += 3;
        } else if (a == '\r' || a == '\n') {
            i += 2;
        } else {
            // Moves past the "=" alone, so the next bytes are examined again: "=G=41" becomes
            // "=GA".
            out.append('=');
            ++i;
        }
    }
    return out;
}

QByteArray qpEncode(QByteArrayView bytes, QpMode mode)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8 + 16);
    const bool header = mode == QpMode::Header;
    int column = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool escape = b >= 128 || b == '='
                            || (header && (b < 33 || b == '"' || b == '_'));
        if (escape) {
            out.append('=');
            out.append(kHexDigits[b >> 4]);
            out.append(kHexDigits[b & 15]);
            column += 3;
        } else {
            out.append(ch);
            ++column;
        }
        if (b == '\r') {
            // A line break in the input starts a new count; the LF of a CR LF pair then counts as
            // column 1.
            column = 0;
        } else if (!header && column > 71) {
            // Tested after a whole escape is written, so a break never splits "=XX". The longest
            // line is 71 + 3 = 74 characters plus this "=".
            out.append("=\r\n");
            column = 0;
        }
    }
    return out;
}

} // namespace qv::mail
