// Code-page recognition by letter pairs. Every candidate reading of the bytes
// is scored by how Russian or Ukrainian its letter pairs are; a wrong reading
// turns common pairs into rare ones (and usually brings in signs no text
// uses), so even a two-word subject tells the readings apart, where the
// letter frequencies of a whole text need many sentences.
#include "mail/CyrillicCodePages.h"
#include "mail/CyrillicLetterPairs.h"

#include <array>
#include <iterator>

namespace qv::mail {
namespace {

using detail::kBoundaryClass;
using detail::kLetterPairWeights;

// What a byte is under one reading.
enum class Kind : std::uint8_t {
    Boundary, // ASCII punctuation, digits, blanks, common typographic signs
    Latin,    // an ASCII letter
    Letter,   // a Cyrillic letter (class and case below)
    Odd,      // box drawing, control codes, signs hardly any mail text uses
};

struct ByteClass {
    Kind kind = Kind::Boundary;
    std::uint8_t letter = kBoundaryClass;
    bool capital = false;
};

using ReadingTable = std::array<ByteClass, 256>;

// Weights in the table's unit (eighths of a bit).
constexpr int kOddSign = -24;          // per odd sign (a run of the same sign counts once)
constexpr int kCapitalInsideWord = -24; // "пРИВЕТ": KOI8-R read as Windows-1251 and back
constexpr int kLatinTouchesCyrillic = -16;
constexpr int kOddSignTouchesLetter = -24; // a box corner inside a word is a letter misread
constexpr int kTripleLetter = -40;      // "ННН": no word has three equal letters in a row
// What another reading must gain over the likely one (Windows-1251 or the
// declared page) before it is chosen: about one common letter pair, so a
// text that gives no clear evidence is left as it is.
constexpr int kConversionMargin = 24;

// Letter class of a Windows-1251 byte, or kBoundaryClass.
int cp1251LetterClass(std::uint8_t b, bool *capital)
{
    *capital = false;
    if (b >= 0xC0) {
        *capital = b < 0xE0;
        return (b - 0xC0) % 32;
    }
    struct Extra {
        std::uint8_t capital, small;
        int letter;
    };
    static constexpr Extra extras[] = {
        {0xA8, 0xB8, 32}, // Ё ё
        {0xAA, 0xBA, 33}, // Є є
        {0xB2, 0xB3, 34}, // І і
        {0xAF, 0xBF, 35}, // Ї ї
        {0xA5, 0xB4, 36}, // Ґ ґ
        {0xA1, 0xA2, 37}, // Ў ў
    };
    for (const Extra &e : extras) {
        if (b == e.capital || b == e.small) {
            *capital = b == e.capital;
            return e.letter;
        }
    }
    return kBoundaryClass;
}

// Signs of Windows-1251 that ordinary Russian text uses: quotes, dashes, the
// ellipsis, the bullet, the no-break space, №, °, ©, ®, ™, €, §, ·, soft hyphen.
bool isCommonSign(std::uint8_t b)
{
    switch (b) {
    case 0x84: case 0x85: case 0x88: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95:
    case 0x96: case 0x97: case 0x99: case 0xA0: case 0xA7: case 0xA9: case 0xAB: case 0xAD:
    case 0xAE: case 0xB0: case 0xB7: case 0xB9: case 0xBB:
        return true;
    default:
        return false;
    }
}

bool isBoxDrawing(CyrillicCodePage page, std::uint8_t b)
{
    switch (page) {
    case CyrillicCodePage::Ibm866:
        return b >= 0xB0 && b <= 0xDF;
    case CyrillicCodePage::Koi8R:
    case CyrillicCodePage::Koi8U:
        return b >= 0x80 && b <= 0xBF;
    case CyrillicCodePage::Win1251:
    case CyrillicCodePage::Iso88595:
        break;
    }
    return false;
}

ReadingTable makeReading(CyrillicCodePage page)
{
    const std::array<std::uint8_t, 256> *table = nullptr;
    switch (page) {
    case CyrillicCodePage::Win1251: break;
    case CyrillicCodePage::Koi8R: table = &kKoi8RToWin1251; break;
    case CyrillicCodePage::Iso88595: table = &kIso88595ToWin1251; break;
    case CyrillicCodePage::Ibm866: table = &kIbm866ToWin1251; break;
    case CyrillicCodePage::Koi8U: table = &kKoi8UToWin1251; break;
    }
    ReadingTable reading{};
    for (int b = 0; b < 256; ++b) {
        ByteClass &c = reading[b];
        const auto source = static_cast<std::uint8_t>(b);
        const std::uint8_t out = table ? (*table)[b] : source;
        if (source < 0x80) {
            const bool latin = (source >= 'A' && source <= 'Z') || (source >= 'a' && source <= 'z');
            c.kind = latin ? Kind::Latin : Kind::Boundary;
            continue;
        }
        bool capital = false;
        const int letter = cp1251LetterClass(out, &capital);
        const bool box = isBoxDrawing(page, source);
        // In the box-drawing range only Ё ё and the Ukrainian letters (all
        // below 0xC0 in Windows-1251) are letters; a box corner's look-alike
        // "г" is not.
        if (letter != kBoundaryClass && (!box || out < 0xC0)) {
            c.kind = Kind::Letter;
            c.letter = static_cast<std::uint8_t>(letter);
            c.capital = capital;
        } else if (out == 0x20 || (!box && isCommonSign(out))) {
            c.kind = Kind::Boundary;
        } else {
            c.kind = Kind::Odd;
        }
    }
    return reading;
}

constexpr CyrillicCodePage kReadings[] = {
    CyrillicCodePage::Win1251, CyrillicCodePage::Koi8R, CyrillicCodePage::Koi8U,
    CyrillicCodePage::Iso88595, CyrillicCodePage::Ibm866,
};
constexpr int kReadingCount = static_cast<int>(std::size(kReadings));

const ReadingTable &readingOf(int index)
{
    static const auto tables = [] {
        std::array<ReadingTable, kReadingCount> all{};
        for (int i = 0; i < kReadingCount; ++i)
            all[i] = makeReading(kReadings[i]);
        return all;
    }();
    return tables[index];
}

long long score(QByteArrayView text, const ReadingTable &reading)
{
    long long total = 0;
    int previous = kBoundaryClass;   // letter class of the previous byte, or boundary
    int beforePrevious = kBoundaryClass;
    bool previousCapital = false;
    Kind previousKind = Kind::Boundary;
    int previousOdd = -1;
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        const ByteClass &c = reading[b];
        if (c.kind == Kind::Letter) {
            const int letter = c.letter;
            if (previous != kBoundaryClass && letter == previous && letter == beforePrevious)
                total += kTripleLetter;
            else
                total += kLetterPairWeights[previous][letter];
            if (c.capital && previous != kBoundaryClass && !previousCapital)
                total += kCapitalInsideWord;
            if (previousKind == Kind::Latin)
                total += kLatinTouchesCyrillic;
            else if (previousKind == Kind::Odd)
                total += kOddSignTouchesLetter;
            beforePrevious = previous;
            previous = letter;
            previousCapital = c.capital;
            previousOdd = -1;
        } else {
            if (previous != kBoundaryClass)
                total += kLetterPairWeights[previous][kBoundaryClass];
            if (c.kind == Kind::Latin && previousKind == Kind::Letter)
                total += kLatinTouchesCyrillic;
            if (c.kind == Kind::Odd && previousOdd != b)
                total += kOddSign;
            if (c.kind == Kind::Odd && previousKind == Kind::Letter)
                total += kOddSignTouchesLetter;
            previousOdd = c.kind == Kind::Odd ? b : -1;
            beforePrevious = previous = kBoundaryClass;
            previousCapital = false;
        }
        previousKind = c.kind;
    }
    if (previous != kBoundaryClass)
        total += kLetterPairWeights[previous][kBoundaryClass];
    return total;
}

} // namespace

CyrillicCodePage RecognizeCyrillicCodePage(QByteArrayView text, CyrillicCodePage likely)
{
    bool anyHigh = false;
    for (const char ch : text)
        anyHigh = anyHigh || static_cast<std::uint8_t>(ch) >= 0x80;
    if (!anyHigh)
        return likely;

    std::array<long long, kReadingCount> scores{};
    int chosen = 0;
    for (int i = 0; i < kReadingCount; ++i) {
        scores[i] = score(text, readingOf(i));
        if (kReadings[i] == likely)
            chosen = i;
    }
    long long best = scores[chosen] + kConversionMargin;
    // Ties keep the earlier reading: KOI8-R before KOI8-U (they differ only
    // in the Ukrainian letters).
    for (int i = 0; i < kReadingCount; ++i) {
        if (i != chosen && scores[i] > best && scores[i] > 0) {
            best = scores[i];
            chosen = i;
        }
    }
    return kReadings[chosen];
}

} // namespace qv::mail
