#pragma once

#include <QByteArray>

namespace qv::mail {

// POP3 (RFC 1939, 3) and SMTP (RFC 5321, 4.5.2) carry a message as lines
// ended by a line holding a lone "."; a line of the message that begins with
// "." is sent with one more "." in front.

// The message's text as it goes on the wire, without the terminating line:
// every line that begins with "." gets a second one. A line start is the
// first byte and every byte after LF.
QByteArray dotStuff(QByteArrayView text);

// The inverse for received text: a line that begins with ".." loses its
// first ".". Other lines are kept as they are.
QByteArray dotUnstuff(QByteArrayView wire);

// A whole multi-line body ready to follow a "+OK" line (or DATA): the text
// stuffed, a CR LF added when it does not end with one, then "." CR LF.
QByteArray dotTerminatedBody(QByteArrayView text);

} // namespace qv::mail
