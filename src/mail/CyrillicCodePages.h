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

// Expected share of each Windows-1251 byte 0xC0..0xFF (А..Я, а..я) in a
// Russian text. Single precision on purpose: the recognition compares sums
// of these in float, and ties are decided by that arithmetic.
extern const std::array<float, 64> kCyrillicLetterFrequency;

// Full byte tables to Windows-1251. Characters Windows-1251 has map to their
// code; box drawing and the other missing characters map to look-alikes.
extern const std::array<std::uint8_t, 256> kIbm866ToWin1251;
extern const std::array<std::uint8_t, 256> kKoi8UToWin1251;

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

// Guesses which letter translation makes `text` the most Russian-looking
// Windows-1251 text and returns the converted text; the text unchanged when
// no translation scores strictly better than the text itself. A guess that
// involves IBM866 is converted with DosToWin (so it, too, ends at a zero
// byte).
QByteArray RecognizeCyrillic(QByteArrayView text);

// The distance of a byte histogram from Russian letter frequencies (lower is
// more Russian): sum over 0xC0..0xFF of (count / total - share)^2 in single
// precision. Exposed for tests and tools.
float CyrillicScore(const std::array<std::uint64_t, 256> &counts, std::uint64_t total);

} // namespace qv::mail
