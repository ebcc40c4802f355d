// Recognition and the code-page conversions on arbitrary bytes: no crash, no
// undefined behaviour, and the length rules hold (letter translations and the
// KOI8-R and ISO-8859-5 tables keep the length, the IBM866 and KOI8-U tables
// end at the first zero byte).
#include "mail/CyrillicCodePages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qv::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView text(data, static_cast<qsizetype>(size));
    const void *zero = size ? std::memchr(data, 0, size) : nullptr;
    const qsizetype untilZero = zero ? static_cast<const std::uint8_t *>(zero) - data : text.size();

    const QByteArray recognized = RecognizeCyrillic(text);
    if (recognized.size() != text.size() && recognized.size() != untilZero)
        std::abort();
    // Recognizing Windows-1251 output again must not fail either.
    (void)RecognizeCyrillic(recognized);

    if (DosToWin(text).size() != untilZero || KoiUToWin(text).size() != untilZero)
        std::abort();
    if (KoiToWin(text).size() != text.size() || IsoToWin(text).size() != text.size())
        std::abort();
    // A declared code page only moves the starting point of the same choice.
    const auto declared = static_cast<CyrillicCodePage>(size > 2 ? data[2] % 5 : 0);
    const QByteArray converted = CyrillicToWin1251(text, RecognizeCyrillicCodePage(text, declared));
    if (converted.size() != text.size() && converted.size() != untilZero)
        std::abort();

    const int source = size > 0 ? data[0] % kCyrillicAlphabetCount : 0;
    const int target = size > 1 ? data[1] % kCyrillicAlphabetCount : 1;
    if (ConvertLetters(text, source, target).size() != text.size())
        std::abort();
    return 0;
}
