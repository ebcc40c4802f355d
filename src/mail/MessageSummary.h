#pragma once

#include "mail/MailHeader.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace qv::mail {

class TMailMessage2000;

struct AttachmentSummary {
    QByteArray FileName;    // Windows-1251
    QByteArray ContentType; // lower case
    qint64 Size = 0;        // decoded bytes
    QByteArray ContentID;
};

// What the check task and the command line show of one message. Every text
// is Windows-1251.
struct MessageSummary {
    QByteArray From;          // "display name <address>", or the address
    QByteArray SenderName;
    QByteArray SenderAddress;
    QList<QByteArray> To;
    QByteArray Subject;
    QByteArray Date;          // "dd.mm.yyyy"; empty without a readable Date header
    QDateTime SentDate;       // local; invalid when unreadable
    double SentDateOle = 0;   // the same as an OLE Automation date, 0 when unreadable
    qint64 Size = 0;          // own headers and text plus every attachment
    QByteArray PlainText;
    QByteArray HtmlText;
    QByteArray JudgedText;    // the HTML text when there is one, else the plain text
    QList<AttachmentSummary> Attachments;
    QList<QByteArray> Warnings;
    QList<QByteArray> HeaderLines; // the message's own header lines, unfolded, as received
};

// Summarizes a parsed message; runs LocateParts and decodes every attachment.
MessageSummary summarizeMessage(TMailMessage2000 &message);
// Parses `raw` (CR LF or LF line ends) and summarizes it.
MessageSummary summarizeMessage(const QByteArray &raw);

// The character set the message declares for its subject: the label of the
// subject's first encoded word when the subject starts with one, else the
// Content-Type charset; empty when neither is given.
QByteArray declaredSubjectCharset(const TMailMessage2000 &message);

// Header text to Windows-1251: each encoded word from its own charset, the
// text around the words from `outsideCharset`.
QByteArray decodeHeaderToCp1251(QByteArrayView text, QByteArrayView outsideCharset);

// Bytes in a declared charset to Windows-1251, where the charset is one that
// is safe to convert: Windows-1251 and a UTF-8 label on bytes that are not
// UTF-8 leave the bytes unchanged; under an empty label, Latin-1 and ASCII
// (much Russian mail labels its text so) well-formed non-ASCII UTF-8 is
// converted as UTF-8 and anything else goes through code-page recognition,
// which leaves Windows-1251 and Latin text unchanged.
QByteArray declaredToCp1251(QByteArrayView bytes, QByteArrayView charset);

// An encoded-word converter that uses declaredToCp1251.
EncodedWordConverter cp1251WordConverter();

} // namespace qv::mail
