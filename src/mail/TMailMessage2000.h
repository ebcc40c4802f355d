#pragma once

#include "mail/MailHeader.h"
#include "mail/TMailPart.h"
#include "mail/TMailRecipients.h"

#include <QDateTime>

#include <functional>

namespace qv::mail {

using TProgressEvent = std::function<void(qint64 total, qint64 position)>;

// A parsed mail message: the top part of the tree, plus the text parts and
// attachments that LocateParts picks, the recipients and the sender.
// Reused: Clear, ParseText, then LocateParts when text or attachments are
// needed. Not thread-safe.
class TMailMessage2000 : public TMailPart
{
public:
    TMailMessage2000();
    ~TMailMessage2000() override;

    // Default charset of text parts made from a plain uuencoded body.
    QByteArray Charset = "iso-8859-1";
    TEncodingType TextEncoding = etQuotedPrintable;
    // Called after every line while parsing with (text length, position).
    TProgressEvent OnProgress;

    const TMailPartList &AttachedParts() const { return m_attached; }
    // Decoded bodies of the chosen text parts (raw bytes, lines as received).
    const QByteArray &PlainText() const { return m_plainText; }
    const QByteArray &HtmlText() const { return m_htmlText; }
    TMailPart *PlainTextPart() const { return m_plainTextPart; }
    TMailPart *HtmlTextPart() const { return m_htmlTextPart; }
    TMailPart *MixedPart() const { return m_mixedPart; }
    TMailPart *RelatedPart() const { return m_relatedPart; }
    TMailPart *AlternativePart() const { return m_alternativePart; }
    const TMailRecipients &ToRecipients() const { return m_to; }
    const TMailRecipients &CcRecipients() const { return m_cc; }
    const TMailRecipients &BccRecipients() const { return m_bcc; }

    bool NeedLocateParts = false;
    // Set by a check that skipped every message as already seen; Clear keeps it.
    bool NothingNew = false;

    // What was wrong with the text last parsed (limits hit, bad uuencode...).
    const QList<QByteArray> &Warnings() const { return m_warnings; }

    void Clear();
    void LocateParts();

    // Display name of the first From address (encoded words decoded, raw
    // bytes); empty when that address has no "<".
    QByteArray SenderName(const EncodedWordConverter &convert = {}) const;
    QByteArray SenderAddress() const;
    QByteArray SubjectText(const EncodedWordConverter &convert = {}) const;
    // The charset of the chosen HTML part: its Content-Type charset, else the
    // one its own <meta> tag names; empty when neither does.
    QByteArray HtmlCharset() const;
    // The Date header in local time as an OLE Automation date; 0 when it
    // cannot be read.
    double SentDate() const;
    // The same as a local QDateTime; invalid when it cannot be read.
    QDateTime SentDateTime() const;

private:
    friend class TMailPart;
    void locate(TMailPart *part);
    // Whether the parts directly inside `container` may be the text.
    bool offersText(const TMailPart *container) const;
    void offerAsText(TMailPart *part, bool &taken);
    void resetLocated();

    TMailPartList m_attached;
    QByteArray m_plainText;
    QByteArray m_htmlText;
    TMailPart *m_plainTextPart = nullptr;
    TMailPart *m_htmlTextPart = nullptr;
    TMailPart *m_mixedPart = nullptr;
    TMailPart *m_relatedPart = nullptr;
    TMailPart *m_alternativePart = nullptr;
    TMailRecipients m_to;
    TMailRecipients m_cc;
    TMailRecipients m_bcc;
    QList<QByteArray> m_warnings;
    int m_partCount = 0;
    bool m_partLimitWarned = false;
    qint64 m_progressTotal = 0;
};

// The charset an HTML text declares in a <meta> tag, either
// <meta charset="..."> or <meta http-equiv="Content-Type" content="...;
// charset=...">, in lower case; empty when no meta tag names one.
QByteArray HtmlMetaCharset(QByteArrayView html);

// Date header text to local time; invalid when it cannot be read.
QDateTime parseMailDate(QByteArrayView value);
// Local date-time to an OLE Automation date (days since 30.12.1899).
double toOleDate(const QDateTime &local);

} // namespace qv::mail
