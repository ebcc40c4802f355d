#pragma once

#include <QByteArray>

// Turning text in a declared character set into the Windows-1251 bytes the
// program works with. One service for every place that decodes a declared
// charset (header words, display names, text parts, the preview).
namespace qv::mail {

// Converts `bytes` from `charset` (a MIME charset name, any letter case,
// surrounding blanks and quotes ignored) to Windows-1251. The Cyrillic code
// pages (koi8-r, iso-8859-5, ibm866 / cp866, koi8-u) use the program's own
// tables (CyrillicCodePages.h; ibm866 and koi8-u end at a zero byte);
// windows-1251, us-ascii and iso-8859-1 are taken as they are (the last two
// are what Russian mail is commonly mislabelled with); utf-8 and every other
// charset the platform converter knows are decoded and re-encoded, characters
// Windows-1251 lacks becoming "?". An empty or unknown charset returns the
// bytes unchanged and sets *known to false; otherwise *known is true.
// Thread-safe.
QByteArray charsetToCp1251(QByteArrayView bytes, QByteArrayView charset, bool *known = nullptr);

// True when `bytes` is well-formed UTF-8 and holds at least one non-ASCII
// byte (a text that declares no charset but is UTF-8).
bool isNonAsciiUtf8(QByteArrayView bytes);

// The text of a text part as the analyzer and the screen get it: a declared
// UTF-8 (or other non-Cyrillic charset the platform knows) is converted
// (except a "UTF-8" part whose bytes are mostly not UTF-8); no declared
// charset (or an unknown one, us-ascii, iso-8859-1) with valid non-ASCII
// UTF-8 is converted as UTF-8; a declared Cyrillic code page is converted as
// declared unless recognition finds the text clearly in another one; any
// other text goes through RecognizeCyrillic. Thread-safe.
QByteArray textPartToCp1251(QByteArrayView bytes, QByteArrayView declaredCharset);

} // namespace qv::mail
