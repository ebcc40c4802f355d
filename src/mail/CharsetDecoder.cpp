#include "mail/CharsetDecoder.h"

#include "core/Cp1251.h"
#include "mail/CyrillicCodePages.h"

#include <QStringDecoder>

#include <cstdint>

namespace qv::mail {
namespace {

enum class Handling {
    Unknown,   // no name, or a name nobody knows
    AsIs,      // Windows-1251: the bytes already are what the program keeps
    Mislabel,  // kept as they are too: labels that often hide Cyrillic text
    Koi8R,
    Iso88595,
    Ibm866,
    Koi8U,
    Converter, // the platform converter decodes it
};

QByteArray normalizedName(QByteArrayView charset)
{
    QByteArray name = charset.trimmed().toByteArray();
    // Header parameters sometimes keep their quotes.
    while (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.mid(1, name.size() - 2).trimmed();
    return name.toLower();
}

Handling handlingOfCanonical(QByteArrayView canonical)
{
    // Canonical names as the platform converter reports them.
    const QByteArray name = canonical.toByteArray().toLower();
    if (name == "koi8-r")
        return Handling::Koi8R;
    if (name == "iso-8859-5")
        return Handling::Iso88595;
    if (name == "ibm866")
        return Handling::Ibm866;
    if (name == "koi8-u")
        return Handling::Koi8U;
    // US-ASCII and ISO-8859-1
    // are what mail programs label Russian text with when they do not know
    // better (ISO-8859-1 is also the message model's default), so their
    // bytes are kept for the Cyrillic handling instead of being turned into
    // Latin letters that Windows-1251 lacks.
    if (name == "windows-1251")
        return Handling::AsIs;
    if (name == "us-ascii" || name == "iso-8859-1")
        return Handling::Mislabel;
    return Handling::Converter;
}

Handling handlingOf(const QByteArray &name)
{
    if (name.isEmpty())
        return Handling::Unknown;
    // The common spellings without asking the converter.
    if (name == "koi8-r" || name == "koi8r" || name == "koi8")
        return Handling::Koi8R;
    if (name == "iso-8859-5" || name == "iso8859-5" || name == "iso_8859-5")
        return Handling::Iso88595;
    if (name == "ibm866" || name == "cp866" || name == "866" || name == "csibm866")
        return Handling::Ibm866;
    if (name == "koi8-u" || name == "koi8u" || name == "koi8-ru")
        return Handling::Koi8U;
    if (name == "windows-1251" || name == "cp1251" || name == "x-cp1251" || name == "win-1251")
        return Handling::AsIs;
    if (name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1")
        return Handling::Mislabel;
    if (name == "utf-8" || name == "utf8")
        return Handling::Converter;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return Handling::Unknown;
    return handlingOfCanonical(QByteArrayView(decoder.name()));
}

bool isUtf8Name(const QByteArray &name)
{
    return name == "utf-8" || name == "utf8";
}

QByteArray viaConverter(QByteArrayView bytes, const QByteArray &name)
{
    // Stateless: a sequence cut off at the end of the text becomes a
    // replacement character instead of being held back for more input.
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return core::toCp1251(text, '?');
}

struct Utf8Scan {
    qsizetype sequences = 0; // well-formed multi-byte sequences
    qsizetype invalid = 0;   // bytes that start no well-formed sequence
};

// Well-formed UTF-8 per RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF. After a bad byte the scan goes on with the next byte.
Utf8Scan scanUtf8(QByteArrayView bytes)
{
    Utf8Scan scan;
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0; // overlong
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90; // overlong
            else if (b == 0xF4)
                high = 0x8F; // above U+10FFFF
        }
        bool ok = length > 0 && n - i >= length && p[i + 1] >= low && p[i + 1] <= high;
        for (int k = 2; ok && k < length; ++k)
            ok = p[i + k] >= 0x80 && p[i + k] <= 0xBF;
        if (ok) {
            ++scan.sequences;
            i += length;
        } else {
            ++scan.invalid;
            ++i;
        }
    }
    return scan;
}

// A declared Cyrillic code page holds unless the text is clearly in another
// one (a mislabelled part).
QByteArray recognizeDeclared(QByteArrayView bytes, CyrillicCodePage declared)
{
    return CyrillicToWin1251(bytes, RecognizeCyrillicCodePage(bytes, declared));
}

} // namespace

QByteArray charsetToCp1251(QByteArrayView bytes, QByteArrayView charset, bool *known)
{
    const QByteArray name = normalizedName(charset);
    const Handling handling = handlingOf(name);
    if (known)
        *known = handling != Handling::Unknown;
    switch (handling) {
    case Handling::Unknown:
    case Handling::AsIs:
    case Handling::Mislabel:
        return bytes.toByteArray();
    case Handling::Koi8R:
        return KoiToWin(bytes);
    case Handling::Iso88595:
        return IsoToWin(bytes);
    case Handling::Ibm866:
        return DosToWin(bytes);
    case Handling::Koi8U:
        return KoiUToWin(bytes);
    case Handling::Converter:
        return viaConverter(bytes, name);
    }
    return bytes.toByteArray();
}

bool isNonAsciiUtf8(QByteArrayView bytes)
{
    const Utf8Scan scan = scanUtf8(bytes);
    return scan.invalid == 0 && scan.sequences > 0;
}

QByteArray textPartToCp1251(QByteArrayView bytes, QByteArrayView declaredCharset)
{
    const QByteArray name = normalizedName(declaredCharset);
    switch (handlingOf(name)) {
    case Handling::Converter:
        if (isUtf8Name(name)) {
            // A part labelled UTF-8 whose bytes are mostly not UTF-8 is an
            // old Cyrillic text under a wrong label; converting it would
            // leave only "?". A few bad bytes (a cut-off character) do not
            // change the verdict.
            const Utf8Scan scan = scanUtf8(bytes);
            if (scan.invalid > scan.sequences)
                return RecognizeCyrillic(bytes);
        }
        return viaConverter(bytes, name);
    case Handling::Unknown:
    case Handling::Mislabel:
        // Well-formed non-ASCII UTF-8 practically never happens by chance in
        // a single-byte Cyrillic text (there a letter byte is mostly followed
        // by another letter, never a valid continuation), so it is taken as
        // UTF-8.
        if (isNonAsciiUtf8(bytes))
            return viaConverter(bytes, QByteArrayLiteral("utf-8"));
        break;
    case Handling::AsIs:
        break;
    case Handling::Koi8R:
        return recognizeDeclared(bytes, CyrillicCodePage::Koi8R);
    case Handling::Iso88595:
        return recognizeDeclared(bytes, CyrillicCodePage::Iso88595);
    case Handling::Ibm866:
        return recognizeDeclared(bytes, CyrillicCodePage::Ibm866);
    case Handling::Koi8U:
        return recognizeDeclared(bytes, CyrillicCodePage::Koi8U);
    }
    return RecognizeCyrillic(bytes);
}

} // namespace qv::mail
