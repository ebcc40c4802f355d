/*
 * Parses, decodes and writes single mail header lines as raw bytes. Lookups work on views: a line
 * is cut at its colon, the text after it is split at semicolons outside double quotes, and a
 * parameter's value is unquoted into a new array. Encoded words are decoded separately, each going
 * through the base64, uuencode or quoted-printable decoder and then the caller's charset
 * converter. Folding and file-name cleaning are independent of that path. The functions keep no
 * state between calls apart from a constant base64 table, but returned views are valid only while
 * the caller's bytes are.
 */
#include "mail/MailHeader.h"

#include "mail/QuotedPrintable.h"
#include "mail/Uucode.h"

#include <array>

namespace qv::mail {
namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Narrows the view without copying, so the result points into the caller's bytes. Blank input
// gives an empty view.
QByteArrayView trimmedView(QByteArrayView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (b < e && space(v[b]))
        ++b;
    while (e > b && space(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

// Appends `value` with runs of spaces outside double quotes collapsed.
void appendCollapsed(QByteArray &out, QByteArrayView value)
{
    // Only the space character is collapsed; a tab is copied and ends the run. For example, a  "b
    // c" becomes a "b  c", because spaces inside the quotes never set lastSpace.
    bool quoted = false;
    bool lastSpace = false;
    for (const char c : value) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && c == ' ') {
            if (lastSpace)
                continue;
            lastSpace = true;
        } else {
            lastSpace = false;
        }
        out.append(c);
    }
}

const std::array<signed char, 256> &base64Table()
{
    // Built once, on first use. Bytes outside the alphabet, "=" among them, map to -1, which
    // decodeBase64Line treats as an error.
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    return table;
}

// The decoded bytes of one encoded word's text.
QByteArray decodeWordText(char letter, QByteArrayView text)
{
    // A base64 or uuencoded word that fails to decode yields empty bytes, so it disappears from
    // the header rather than showing its encoded form.
    switch (letter) {
    case 'B': {
        QByteArray out;
        if (!decodeBase64Line(trimmedView(text), out))
            return {};
        return out;
    }
    case 'U': {
        QByteArray out;
        if (!uudecodeLine(trimmedView(text), out))
            return {};
        return out;
    }
    default: {
        QByteArray spaced = text.toByteArray();
        // Underscores must become spaces before decoding: an underscore that was written as "=5F"
        // appears only afterwards and so survives.
        spaced.replace('_', ' ');
        return qpDecode(spaced);
    }
    }
}

// Re-scanning decoded text for encoded words is bounded so that words that
// decode to further words cannot make decoding quadratic.
constexpr int kMaxHeaderRescans = 64;

} // namespace

QByteArray normalizeHeaderLine(QByteArrayView line)
{
    QByteArray out;
    out.reserve(line.size() + 1);
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) {
        appendCollapsed(out, trimmedView(line));
        return out;
    }
    const QByteArrayView name = trimmedView(line.first(colon));
    // A capital is due at the start and right after "-", so "CONTENT-TYPE:text/html" becomes
    // "Content-Type: text/html". A digit clears the flag, which leaves the letter after it in
    // lower case.
    bool upperNext = true;
    for (const char c : name) {
        if (isAsciiLetter(c)) {
            out.append(upperNext ? asciiUpper(c) : asciiLower(c));
            upperNext = false;
        } else {
            out.append(c);
            upperNext = c == '-';
        }
    }
    // "-ID" keeps its capital D (Message-ID, Content-ID).
    if (out.size() >= 3 && out.endsWith("-Id"))
        out[out.size() - 1] = 'D';
    out.append(": ");
    appendCollapsed(out, trimmedView(line.sliced(colon + 1)));
    return out;
}

// The colon must follow the name directly, so "Subject : x" does not match "subject". The size
// test comes first because it makes the index of the colon valid.
bool headerLineHasName(QByteArrayView line, QByteArrayView name)
{
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (asciiLower(line[i]) != asciiLower(name[i]))
            return false;
    }
    return true;
}

// Returns the untrimmed view after the first colon outside double quotes, or an empty view if
// there is none.
QByteArrayView headerLineText(QByteArrayView line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return line.sliced(i + 1);
    }
    return {};
}

// An unclosed double quote hides the semicolons after it, and the whole text comes back.
QByteArrayView cutAtSemicolon(QByteArrayView text)
{
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ';' && !quoted)
            return text.first(i);
    }
    return text;
}

// Removes up to two layers of quotes: first a double pair, then a pair of either kind, so "'a'" in
// double quotes ends up as a. Backslashes are kept as they are, and the result is a copy.
QByteArray unquoteHeaderText(QByteArrayView text)
{
    QByteArrayView v = trimmedView(text);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.sliced(1, v.size() - 2);
    auto quote = [](char c) { return c == '"' || c == '\''; };
    // The two ends need not be the same kind of quote. A bare pair of single quotes is too short
    // for this test and stays.
    if (v.size() > 2 && quote(v.front()) && quote(v.back()))
        v = v.sliced(1, v.size() - 2);
    return v.toByteArray();
}

// There is always at least one item, and empty ones are kept: "a;;b" split at ";" gives "a", ""
// and "b". The items are views into text.
QList<QByteArrayView> splitOutsideQuotes(QByteArrayView text, QByteArrayView separators)
{
    QList<QByteArrayView> items;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && separators.contains(c)) {
            items.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    items.append(text.sliced(start));
    return items;
}

QByteArray headerParamOfText(QByteArrayView text, QByteArrayView param, bool *found)
{
    if (found)
        *found = false;
    const QByteArrayView wanted = trimmedView(param);
    const auto items = splitOutsideQuotes(text, ";");
    // Item 0 is the main value, such as "text/plain", so parameters start at 1. The first match
    // wins, and found tells an empty parameter from an absent one.
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QByteArrayView item = items[i];
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            continue;
        if (trimmedView(item.first(eq)).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            *found = true;
        return unquoteHeaderText(item.sliced(eq + 1));
    }
    return {};
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it is copied literally: "%41" gives "A", while "%4" and "%zz"
// stay unchanged.
QByteArray percentDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.append(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// Sections beyond this are ignored: no real name needs them, and hostile
// headers must not make the join expensive.
constexpr int kMaxParamSections = 1000;

} // namespace

// Collects the numbered pieces of a parameter in whatever order they come, then joins them by
// number. With param "filename", the items filename*1=b.txt and filename*0*=utf-8''a%20 give
// charset "utf-8" and value "a b.txt". The value remains in that charset; no conversion happens
// here.
std::optional<ExtendedParam> extendedParamOfText(QByteArrayView text, QByteArrayView param)
{
    const QByteArrayView wanted = trimmedView(param);
    struct Section {
        QByteArray raw;
        bool escaped = false;
        bool present = false;
    };
    QList<Section> sections;
    const auto items = splitOutsideQuotes(text, ";");
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QByteArrayView item = items[i];
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArrayView name = trimmedView(item.first(eq));
        if (name.size() <= wanted.size() || name[wanted.size()] != '*'
            || name.first(wanted.size()).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView rest = name.sliced(wanted.size() + 1); // after "param*"
        // The defaults serve the plain "name*" form, which is section 0 and percent-encoded.
        // "name*2*" is section 2, encoded, and "name*2" is section 2, literal.
        int number = 0;
        bool escaped = true;
        if (!rest.isEmpty()) {
            escaped = rest.endsWith('*');
            if (escaped)
                rest.chop(1);
            bool ok = false;
            number = rest.toInt(&ok);
            // "01" is no section number.
            if (!ok || number < 0 || number >= kMaxParamSections || (rest.size() > 1 && rest[0] == '0'))
                continue;
        }
        // Growing the list leaves gaps whose present flag is false; the join below relies on that
        // flag.
        if (sections.size() <= number)
            sections.resize(number + 1);
        if (sections[number].present)
            continue; // the first of duplicates wins, as for plain parameters
        sections[number] = {unquoteHeaderText(item.sliced(eq + 1)), escaped, true};
    }
    // Without section 0 there is nothing to start from, so later sections alone count as no
    // parameter.
    if (sections.isEmpty() || !sections[0].present)
        return std::nullopt;

    ExtendedParam result;
    // The join stops at the first gap: sections 0, 1 and 3 give only 0 and 1. The charset prefix
    // is looked for in section 0 alone, while each section has its own escaped flag.
    for (qsizetype n = 0; n < sections.size() && sections[n].present; ++n) {
        QByteArrayView raw = sections[n].raw;
        if (n == 0 && sections[n].escaped) {
            // charset'language'text; a value without both quotes is all text.
            const qsizetype first = raw.indexOf('\'');
            const qsizetype second = first < 0 ? -1 : raw.indexOf('\'', first + 1);
            if (second >= 0) {
                result.charset = raw.first(first).toByteArray();
                result.language = raw.sliced(first + 1, second - first - 1).toByteArray();
                raw = raw.sliced(second + 1);
            }
        }
        result.value += sections[n].escaped ? percentDecoded(raw) : raw.toByteArray();
    }
    return result;
}

// Appends the decoded bytes to out, so lines can be decoded one after another into the same array.
// On failure out has its former contents. An empty line succeeds and adds nothing.
bool decodeBase64Line(QByteArrayView line, QByteArray &out)
{
    const auto &table = base64Table();
    qsizetype n = line.size();
    // Up to two "=" of padding at the end; nothing after them.
    int padding = 0;
    while (n > 0 && line[n - 1] == '=' && padding < 2) {
        --n;
        ++padding;
    }
    // One leftover character carries 6 bits, too few for a byte. Leftovers of two or three are
    // accepted even without padding, so "QQ" decodes to "A".
    if (n % 4 == 1)
        return false;
    // Padding may be absent, but if present it must complete a group of four: "QQ==" passes and
    // "QQ=" fails.
    if (padding > 0 && (n + padding) % 4 != 0)
        return false;
    const qsizetype start = out.size();
    // At least doubling the capacity keeps repeated appends from reallocating on every line.
    if (out.capacity() < start + n)
        out.reserve(std::max(start + n, out.capacity() * 2));
    // The extra 3 bytes leave room beyond the rounded-down estimate; the final truncate cuts to
    // what was written.
    out.resize(start + n * 3 / 4 + 3);
    char *dst = out.data() + start;
    qsizetype written = 0;
    quint32 acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int v = table[static_cast<unsigned char>(line[i])];
        if (v < 0) {
            out.truncate(start);
            return false;
        }
        // Old bits simply shift out at the top of the unsigned accumulator, since at most the low
        // 12 are still needed. "QUI=" supplies 18 bits: two bytes, "AB", and 2 spare bits that are
        // dropped.
        acc = (acc << 6) | static_cast<quint32>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[written++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    out.truncate(start + written);
    return true;
}

// Only a word at the very start counts, after blanks: "=?utf-8?B?QQ==?=" gives "utf-8", and text
// with anything before the word gives an empty result.
QByteArray firstEncodedWordCharset(QByteArrayView text)
{
    const QByteArrayView t = trimmedView(text);
    if (!t.startsWith("=?"))
        return {};
    const qsizetype q = t.indexOf('?', 2);
    if (q < 0)
        return {};
    return t.sliced(2, q - 2).toByteArray();
}

QByteArray DecodeHeaderText(QByteArrayView text, const EncodedWordConverter &convert)
{
    // `out` holds the finished text, `work` the part still to scan from `pos`.
    // An encoded word found at p1 is the first "=?" of the whole text, so
    // decoding can carry on after it: the only way the restart from the
    // beginning could find a different word is through the decoded bytes, and
    // then (only when they hold "=" or "?") the scan goes over them again.
    QByteArray out;
    QByteArray work = trimmedView(text).toByteArray();
    qsizetype pos = 0;
    int rescans = 0;
    out.reserve(work.size());
    while (true) {
        const qsizetype p1 = work.indexOf("=?", pos);
        if (p1 < 0)
            break;
        const qsizetype p2 = work.indexOf('?', p1 + 2);
        if (p2 < 0)
            break;
        qsizetype p3 = work.indexOf("?=", p2 + 1);
        // A "?=" right behind the encoding letter is the separator followed by text that begins
        // with "=", as in "=?utf-8?Q?=41?=". The real end is the next "?=".
        if (p3 == p2 + 2)
            p3 = work.indexOf("?=", p3 + 1);
        if (p3 < 0)
            break;
        // charset and segment point into work, so they must be used before work is replaced
        // further down.
        const QByteArrayView charset = QByteArrayView(work).sliced(p1 + 2, p2 - p1 - 2);
        QByteArrayView segment = QByteArrayView(work).sliced(p2 + 1, p3 - p2 - 1);
        char letter = 'Q';
        QByteArrayView encoded;
        if (!segment.isEmpty()) {
            letter = asciiUpper(segment.front());
            encoded = segment.sliced(1);
            if (encoded.startsWith('?'))
                encoded = encoded.sliced(1);
        }
        // A missing or unknown encoding letter is handled as quoted-printable, so such a word is
        // still decoded.
        if (letter != 'B' && letter != 'U')
            letter = 'Q';
        QByteArray decoded = decodeWordText(letter, encoded);
        if (convert)
            decoded = convert(std::move(decoded), charset);
        out.append(QByteArrayView(work).sliced(pos, p1 - pos));
        const qsizetype after = p3 + 2;
        const bool mayFormWord = decoded.contains('=') || decoded.contains('?');
        // Each rescan copies the remaining text. Once the limit is reached, decoded text is final
        // and pos only moves forward, which guarantees that the loop ends.
        if (mayFormWord && rescans < kMaxHeaderRescans) {
            ++rescans;
            QByteArray next;
            // A "=" already written may pair with a "?" of the decoded text.
            if (out.endsWith('=')) {
                out.chop(1);
                next.append('=');
            }
            next.append(decoded);
            next.append(QByteArrayView(work).sliced(after));
            work = std::move(next);
            pos = 0;
        } else {
            out.append(decoded);
            pos = after;
            // A decoded "=" right before a "?" of the rest is a new "=?".
            if (out.endsWith('=') && after < work.size() && work[after] == '?'
                && rescans < kMaxHeaderRescans) {
                ++rescans;
                out.chop(1);
                work = "=" + QByteArrayView(work).sliced(after).toByteArray();
                pos = 0;
            }
        }
    }
    // Everything from pos on is copied unchanged, including an encoded word that was never closed.
    out.append(QByteArrayView(work).sliced(pos));
    return out;
}

// Breaks a long line at the last space, comma or semicolon outside quotes within the first 72
// bytes, and repeats this on the rest behind a tab. The result has no line break at its end.
QByteArray foldHeaderLine(QByteArrayView line)
{
    constexpr qsizetype kWidth = 72;
    constexpr qsizetype kContinuationStart = 36;
    QByteArray out;
    QByteArray current = line.toByteArray();
    // Line breaks inside the value become CR LF; trailing ones go.
    current.replace("\r\n", "\n");
    // CR LF pairs were reduced first; otherwise each pair would turn into two breaks here.
    current.replace('\r', '\n');
    while (current.endsWith('\n'))
        current.chop(1);
    current.replace("\n", "\r\n");
    bool first = true;
    while (current.size() > kWidth) {
        qsizetype valueStart = kContinuationStart;
        if (first) {
            const qsizetype colon = current.indexOf(": ");
            // Starting the search behind ": " keeps the header name together with the beginning of
            // its value.
            valueStart = colon < 0 ? 0 : colon + 2;
        }
        // Quote tracking can start afresh for each piece because breaks are made only outside
        // quotes. A single apostrophe also counts as an opening quote and blocks breaks until the
        // next one.
        char quote = 0;
        qsizetype breakAt = -1;
        for (qsizetype i = 0; i < kWidth; ++i) {
            const char c = current[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                continue;
            }
            if (i >= valueStart && (c == ' ' || c == ',' || c == ';'))
                breakAt = i;
        }
        // Without a permitted break the rest is written as it is, even if longer than 72 bytes.
        if (breakAt < 0)
            break;
        // A space is replaced by the line break, whereas a comma or semicolon stays at the end of
        // its line. Breaking 100 bytes at a space at index 70 writes 70 and leaves a tab plus 29.
        const qsizetype keep = current[breakAt] == ' ' ? breakAt : breakAt + 1;
        out.append(QByteArrayView(current).first(keep));
        out.append("\r\n");
        // Continuations break at index 36 or later, so each of them shortens the rest by at least
        // 36 bytes and the loop ends.
        current = "\t" + QByteArrayView(current).sliced(breakAt + 1).toByteArray();
        first = false;
    }
    out.append(current);
    return out;
}

// Trims, cuts to 254 bytes, then replaces unwanted bytes one for one, so the length no longer
// changes: "a/b:c" becomes "a_b_c". An empty name stays empty.
QByteArray safeFileName(QByteArrayView name)
{
    QByteArray out = trimmedView(name).first(std::min<qsizetype>(trimmedView(name).size(), 254)).toByteArray();
    for (char &c : out) {
        // The unsigned cast keeps bytes from 0x80 up out of the control-code test; as negative
        // chars they would all become "_".
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || QByteArrayView(":\\/*?\"<>|'").contains(c))
            c = '_';
    }
    return out;
}

} // namespace qv::mail
