#pragma once

#include <QByteArray>

// Turning text in a declared character set into the Windows-1251 bytes the
// program works with. One service for every place that decodes a declared
// charset (header words, display names, text parts, the preview).
namespace qv::mail {

// Converts `bytes` from `charset` (a MIME charset name, any letter case) to
// Windows-1251. The Cyrillic code pages (koi8-r, iso-8859-5, ibm866 / cp866,
// koi8-u) use the program's own tables; windows-1251 and us-ascii are taken
// as they are; utf-8 and every other charset the platform converter knows are
// decoded and re-encoded, characters Windows-1251 lacks becoming "?".
// An empty or unknown charset returns the bytes unchanged and sets *known to
// false.
QByteArray charsetToCp1251(QByteArrayView bytes, QByteArrayView charset, bool *known = nullptr);

// True when `bytes` is well-formed UTF-8 and holds at least one non-ASCII
// byte (a text that declares no charset but is UTF-8).
bool isNonAsciiUtf8(QByteArrayView bytes);

// The text of a text part as the analyzer and the screen get it: a declared
// UTF-8 (or other non-Cyrillic charset the platform knows) is converted;
// no declared charset and valid non-ASCII UTF-8 is converted as UTF-8; any
// other text goes through RecognizeCyrillic.
QByteArray textPartToCp1251(QByteArrayView bytes, QByteArrayView declaredCharset);

} // namespace qv::mail
