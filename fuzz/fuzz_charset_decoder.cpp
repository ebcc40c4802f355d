// The charset decoding service on arbitrary bytes under arbitrary labels.
// The input is "label\ntext"; without a newline the first byte picks one of
// the labels mail really carries. Checks, besides the sanitizers: the UTF-8
// validator agrees with the platform's UTF-8 decoder, and an unknown label
// leaves the bytes alone.
#include "mail/CharsetDecoder.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qv::mail;

namespace {

const char *const kLabels[] = {
    "utf-8", "koi8-r", "iso-8859-5", "ibm866", "koi8-u", "windows-1251", "us-ascii", "iso-8859-1",
    "windows-1252", "gb2312", "big5", "shift_jis", "iso-2022-jp", "euc-kr", "utf-16", "utf-7",
    "x-no-such-charset", "", "\"KOI8-R\"", " cp866 ",
};

bool qtSaysNonAsciiUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *begin = reinterpret_cast<const char *>(data);
    QByteArrayView label;
    QByteArrayView text(begin, static_cast<qsizetype>(size));
    const void *newline = size ? std::memchr(data, '\n', size) : nullptr;
    if (newline && static_cast<const char *>(newline) - begin <= 64) {
        label = QByteArrayView(begin, static_cast<const char *>(newline) - begin);
        text = text.sliced(label.size() + 1);
    } else if (size > 0) {
        label = QByteArrayView(kLabels[data[0] % std::size(kLabels)]);
        text = text.sliced(1);
    }

    bool known = false;
    const QByteArray converted = charsetToCp1251(text, label, &known);
    if (!known && converted != text)
        std::abort();
    (void)textPartToCp1251(text, label);

    if (isNonAsciiUtf8(text) != qtSaysNonAsciiUtf8(text))
        std::abort();
    return 0;
}
