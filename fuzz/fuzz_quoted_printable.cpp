// Quoted-printable and base64 decoding; encoding must round-trip.
#include "mail/MailHeader.h"
#include "mail/QuotedPrintable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QByteArray decoded = qv::mail::qpDecode(bytes);
    // Decoding may drop or shorten escapes but must not produce more bytes than it was given.
    if (decoded.size() > bytes.size())
        std::abort();
    for (const auto mode : {qv::mail::QpMode::Body, qv::mail::QpMode::Header}) {
        // Both modes have to restore arbitrary bytes exactly, zero bytes, line ends and equals
        // signs included.
        if (qv::mail::qpDecode(qv::mail::qpEncode(bytes, mode)) != bytes)
            std::abort();
    }
    QByteArray out;
    (void)qv::mail::decodeBase64Line(bytes, out);
    return 0;
}
