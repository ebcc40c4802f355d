#pragma once

#include <QByteArray>
#include <QString>

// What the user reads: mail text decoded to Unicode from the message itself
// by its declared charsets. The program keeps and judges Windows-1251 bytes,
// which lose every character outside that code page ("Müller" would become
// "M?ller"); the screen shows these Unicode copies instead. Where a label
// names a Cyrillic code page, Windows-1251, or nothing at all, the text takes
// the same path as the stored bytes (the Cyrillic tables and recognition), so
// both always agree on Russian mail.
namespace qv::mail {

class TMailMessage2000;

// Bytes in `charset` to Unicode. UTF-8 and every charset the platform
// converter knows beyond the Cyrillic family are decoded as labelled (a
// "UTF-8" text whose bytes are mostly not UTF-8 is taken as Cyrillic); an
// empty, unknown, ASCII or Latin-1 label on well-formed non-ASCII UTF-8 is
// read as UTF-8; everything else is turned into Windows-1251 as the stored
// fields are and shown from there.
QString declaredToUnicode(QByteArrayView bytes, QByteArrayView charset);

// True when `charset` names a character set whose text Windows-1251 cannot
// hold (UTF-8, Latin-2, Chinese, ...), as opposed to the Cyrillic family,
// ASCII and Latin-1, which the program reads as Cyrillic.
bool isBeyondCp1251(QByteArrayView charset);

// A header text with RFC 2047 encoded words: each word decoded from its own
// charset, the text around them from `outsideCharset`.
QString decodeHeaderToUnicode(QByteArrayView text, QByteArrayView outsideCharset);

// From, To and Subject as the message list shows them (the display name, a
// blank and the address in angle brackets, or the bare address; the
// recipients' addresses joined by commas; the decoded subject), in Unicode.
struct UnicodeFields {
    QString From;
    QString To;
    QString Subject;
};
UnicodeFields unicodeFields(const TMailMessage2000 &message);
// The same from a stored message text; only its header is parsed.
UnicodeFields unicodeFields(const QByteArray &storedText);

} // namespace qv::mail
