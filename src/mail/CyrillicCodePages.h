#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// Byte-for-byte conversions of the Cyrillic single-byte code pages that
// Russian mail arrives in (KOI8-R, ISO-8859-5, IBM866, KOI8-U) to the
// Windows-1251 bytes the program works with, and the automatic recognition
// that picks the conversion under which a text looks most like Russian.
// All functions are pure and may be called from any thread.
namespace qv::mail {

// The four letter alphabets. Each lists the 64 Russian letters in the order
// А а Б б … Я я (capital, then small) as bytes:
//   0 Windows-1251 codes;
//   1 the Windows-1251 image of the character KOI8-R places at the byte of
//     alphabet 0 (so translating 0 -> 1 turns KOI8-R into Windows-1251);
//   2 likewise for ISO-8859-5;
//   3 IBM866 codes.
enum CyrillicAlphabet : int {
    kAlphabetWin1251 = 0,
    kAlphabetKoi8R = 1,
    kAlphabetIso88595 = 2,
    kAlphabetIbm866 = 3,
};
constexpr int kCyrillicAlphabetCount = 4;
constexpr int kCyrillicLetterCount = 64;

using CyrillicAlphabetTable = std::array<std::array<std::uint8_t, kCyrillicLetterCount>, kCyrillicAlphabetCount>;
extern const CyrillicAlphabetTable kCyrillicAlphabets;

// Full byte tables to Windows-1251. Characters Windows-1251 has map to their
// code; box drawing and the other missing characters map to look-alikes.
extern const std::array<std::uint8_t, 256> kIbm866ToWin1251;
extern const std::array<std::uint8_t, 256> kKoi8UToWin1251;
extern const std::array<std::uint8_t, 256> kKoi8RToWin1251;
extern const std::array<std::uint8_t, 256> kIso88595ToWin1251;

// The code pages recognition chooses between.
enum class CyrillicCodePage {
    Win1251,
    Koi8R,
    Iso88595,
    Ibm866,
    Koi8U,
};

// The 64-letter translation: bytes that are letters of alphabet `source`
// become the letter at the same position of alphabet `target`; every other
// byte stays. The result has the length of `text`. Alphabet numbers outside
// 0..3 leave the text unchanged.
QByteArray ConvertLetters(QByteArrayView text, int source, int target);

// IBM866 (DOS) to Windows-1251 with the full table. The result ends at the
// first zero byte of `text`.
QByteArray DosToWin(QByteArrayView text);

// KOI8-U to Windows-1251 with the full table. The result ends at the first
// zero byte of `text`.
QByteArray KoiUToWin(QByteArrayView text);

// KOI8-R and ISO-8859-5 to Windows-1251 with the full tables: unlike the
// letter translation they also convert Ё ё (and ISO-8859-5's capitals А..П
// and Ukrainian letters). The result keeps the length of `text`.
QByteArray KoiToWin(QByteArrayView text);
QByteArray IsoToWin(QByteArrayView text);

// `text` read as `page`, in Windows-1251 (the full table of that page;
// Windows-1251 returns the text unchanged).
QByteArray CyrillicToWin1251(QByteArrayView text, CyrillicCodePage page);

// The code page `text` is most likely written in, judged by how Russian or
// Ukrainian its letter pairs look under each reading (CyrillicRecognizer.cpp).
// `likely` (Windows-1251, or the code page a message declares) unless another
// reading is clearly better, so a correct text in it is never converted;
// short texts, capitals only and Cyrillic mixed with Latin are recognised.
CyrillicCodePage RecognizeCyrillicCodePage(QByteArrayView text,
                                           CyrillicCodePage likely = CyrillicCodePage::Win1251);

// `text` converted from the code page RecognizeCyrillicCodePage finds. IBM866
// and KOI8-U verdicts end at a zero byte, as DosToWin and KoiUToWin do.
QByteArray RecognizeCyrillic(QByteArrayView text);

} // namespace qv::mail
