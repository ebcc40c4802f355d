// Recognition and the code-page conversions on arbitrary bytes: no crash, no
// undefined behaviour, and the length rules hold (letter translations keep
// the length, full-table conversions end at the first zero byte).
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

    const int source = size > 0 ? data[0] % kCyrillicAlphabetCount : 0;
    const int target = size > 1 ? data[1] % kCyrillicAlphabetCount : 1;
    const QByteArray converted = ConvertLetters(text, source, target);
    if (converted.size() != text.size())
        std::abort();
    return 0;
}
