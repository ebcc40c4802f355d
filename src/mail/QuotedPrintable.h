#pragma once

#include <QByteArray>

namespace qv::mail {

// Quoted-printable (RFC 2045 6.7) as mail really comes: "=XX" in either case
// becomes the byte, "=" before CR LF / LF CR / a lone CR or LF is a soft line
// break, any other "=" is kept, except a final "=" which is dropped.
QByteArray qpDecode(QByteArrayView text);

enum class QpMode {
    Body,   // soft line breaks after 71 characters of a line
    Header, // no line breaks; also escapes controls, space, '"' and '_'
};

// Escapes bytes >= 128 and "=" (and in header mode bytes < 33, '"', '_') as
// "=XX" with upper-case digits.
QByteArray qpEncode(QByteArrayView bytes, QpMode mode);

} // namespace qv::mail
