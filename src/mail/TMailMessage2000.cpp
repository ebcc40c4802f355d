/*
 * Turns the parsed part tree into what a reader shows: one plain text, one HTML text and the
 * remaining leaves as attachments, plus sender, subject and date taken from the headers. Parsing
 * sets NeedLocateParts; LocateParts then drops the earlier picks and walks the tree depth first,
 * so the order of the parts in the mail decides which text wins. A leaf is offered as text when
 * its container allows that, and goes to the attachment list when it is not taken. The picks are
 * plain pointers into the tree and must be reset whenever parts are cleared or parsed again.
 */
#include "mail/TMailMessage2000.h"

#include "mail/MailHeader.h"

#include <QTimeZone>

namespace qv::mail {
namespace {

// The From header's text after the colon (not cut at ";": ";" separates
// addresses there).
QByteArray fromText(const TMailPart &part)
{
    for (const auto &line : part.HeaderLines()) {
        if (headerLineHasName(line, "From"))
            return headerLineText(line).toByteArray();
    }
    return {};
}

// The result is a view, so callers keep the header text in a local of their own for as long as
// they use the item.
QByteArrayView firstAddressItem(const QByteArray &text)
{
    const auto items = splitOutsideQuotes(text, ",;");
    return items.isEmpty() ? QByteArrayView() : items.front();
}

int toNumber(QByteArrayView field, bool emptyIsZero, bool *ok)
{
    const QByteArrayView t = field.trimmed();
    if (t.isEmpty()) {
        *ok = emptyIsZero;
        return 0;
    }
    bool good = false;
    const int value = t.toInt(&good);
    if (!good)
        *ok = false;
    return value;
}

} // namespace

TMailMessage2000::TMailMessage2000()
    : TMailPart(nullptr, nullptr), m_to(this, "To"), m_cc(this, "Cc"), m_bcc(this, "Bcc")
{
    // The message is its own owner. Parts below it inherit this pointer through addSubPart and use
    // it for warnings, the part count and progress, and ParseText compares it with `this` to
    // recognise the top part.
    m_owner = this;
    SetName(QStringLiteral("TMailMessage2000"));
}

TMailMessage2000::~TMailMessage2000() = default;

// Forgets the picks without deleting a part, since the tree owns them. ParseText on a part deep in
// the tree needs this as well, because it destroys children that these pointers may refer to.
void TMailMessage2000::resetLocated()
{
    m_attached.clear();
    m_plainText.clear();
    m_htmlText.clear();
    m_plainTextPart = m_htmlTextPart = nullptr;
    m_mixedPart = m_relatedPart = m_alternativePart = nullptr;
}

// Settings such as Charset and OnProgress keep their values. The flag goes to false because an
// empty message has nothing to locate.
void TMailMessage2000::Clear()
{
    clearPart();
    resetLocated();
    NeedLocateParts = false;
    m_warnings.clear();
    m_partCount = 0;
    m_partLimitWarned = false;
}

void TMailMessage2000::LocateParts()
{
    if (!NeedLocateParts)
        return;
    // Further calls return at once until the next parse sets the flag again.
    NeedLocateParts = false;
    resetLocated();
    locate(this);
}

void TMailMessage2000::locate(TMailPart *part)
{
    const QByteArray type = part->PartContentType();
    // RFC 2046 5.1.7: every multipart subtype not known otherwise (signed,
    // encrypted, report, digest, parallel, ...) is read as mixed.
    if (type.startsWith("multipart/")) {
        // The first container of each kind is remembered, and before its children are visited:
        // offersText and the SetInRelated step look at these pointers while the children are
        // walked.
        if (type == "multipart/related") {
            if (!m_relatedPart)
                m_relatedPart = part;
        } else if (type == "multipart/alternative") {
            if (!m_alternativePart)
                m_alternativePart = part;
        } else if (type == "multipart/mixed" && !m_mixedPart) {
            m_mixedPart = part;
        }
        for (TMailPart *child : part->SubParts())
            locate(child);
        return;
    }
    // A forwarded message gives the text when the message has none of its
    // own; after a text it is one attachment, the message as forwarded,
    // rather than its parts scattered beside the text.
    if (part->IsEmbeddedMessage() && !m_plainTextPart && !m_htmlTextPart && !m_alternativePart) {
        for (TMailPart *child : part->SubParts())
            locate(child);
        return;
    }
    TMailPart *parent = part->ParentPart();
    // A message without containers offers its own body; a part below the top is offered when its
    // parent allows it. Here an empty type passes, and offerAsText decides whether it counts as
    // plain text.
    const bool offered = (part == this && (type.startsWith("text/") || type.isEmpty()) && part->SubParts().isEmpty())
                         || (parent && offersText(parent));
    bool taken = false;
    if (offered)
        offerAsText(part, taken);
    // What was not used as text becomes an attachment: a file, a second text of the same type, a
    // text that failed to decode, or a forwarded message kept whole in spite of its child.
    if (!taken && (part->SubParts().isEmpty() || part->IsEmbeddedMessage())) {
        part->SetInRelated(parent && parent == m_relatedPart);
        m_attached.append(part);
    }
}

// Example: a mixed container holds an alternative (plain and HTML) and then a text/plain part. The
// alternative supplies both texts and sets m_alternativePart, so the last part is not offered and
// ends up as an attachment.
bool TMailMessage2000::offersText(const TMailPart *container) const
{
    const QByteArray type = container->PartContentType();
    if (type == "multipart/related" || type == "multipart/alternative")
        return true;
    // Text after an alternative is a file, not another view of the text.
    return (type.startsWith("multipart/") || container->IsEmbeddedMessage()) && !m_alternativePart;
}

// Fills the plain or the HTML slot from this part and sets `taken`. On every other way out `taken`
// stays as it was, so that locate lists the part as an attachment.
void TMailMessage2000::offerAsText(TMailPart *part, bool &taken)
{
    QByteArray type = part->PartContentType();
    // RFC 2045 5.2: a part without Content-Type is plain text.
    if (type.isEmpty() && !part->HasHeader("Content-Type"))
        type = "text/plain";
    if (type != "text/plain" && type != "text/html")
        return;
    if (type == "text/plain" && m_plainTextPart)
        return;
    if (type == "text/html" && m_htmlTextPart)
        return;
    // DecodeBody throws on bad uucode. One damaged part must not end the walk over the others, so
    // the error becomes a warning.
    try {
        part->DecodeBody();
    } catch (const std::exception &e) {
        m_warnings.append(e.what());
        return;
    }
    // An empty body does not use up the slot, so a later part of the same type can still become
    // the text.
    if (part->DecodedBody().isEmpty())
        return;
    if (type == "text/plain") {
        m_plainTextPart = part;
        m_plainText = part->DecodedBody();
    } else {
        m_htmlTextPart = part;
        m_htmlText = part->DecodedBody();
    }
    taken = true;
}

QByteArray TMailMessage2000::SenderName(const EncodedWordConverter &convert) const
{
    const QByteArray text = fromText(*this);
    const QByteArrayView item = firstAddressItem(text);
    bool quoted = false;
    for (qsizetype i = 0; i < item.size(); ++i) {
        // A "<" inside quotes belongs to the name. For `"Sales, EU" <...>` the comma does not
        // split the item, the quotes are removed and the name is Sales, EU.
        if (item[i] == '"') {
            quoted = !quoted;
        } else if (item[i] == '<' && !quoted) {
            QByteArray name = item.first(i).toByteArray();
            name.replace('"', QByteArray());
            // Decoding comes after the quotes are removed, so an encoded word that a mailer put in
            // quotes is decoded too.
            return DecodeHeaderText(name.trimmed(), convert);
        }
    }
    return {};
}

// Collects the characters outside quotes. A "<" throws away what was collected so far, which was
// the display name, and ">" ends the address; an item without angle brackets is taken whole, less
// its spaces.
QByteArray TMailMessage2000::SenderAddress() const
{
    const QByteArray text = fromText(*this);
    const QByteArrayView item = firstAddressItem(text);
    QByteArray address;
    bool quoted = false;
    for (const char c : item) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == '<') {
            address.clear();
            continue;
        }
        if (c == '>')
            break;
        if (c == ' ' || c == ',' || c == ';')
            continue;
        address.append(c);
    }
    return address;
}

QByteArray TMailMessage2000::SubjectText(const EncodedWordConverter &convert) const
{
    return DecodeHeaderText(HeaderValue("Subject"), convert);
}

QByteArray TMailMessage2000::HtmlCharset() const
{
    // Empty until LocateParts has picked an HTML part.
    if (!m_htmlTextPart)
        return {};
    const QByteArray declared = m_htmlTextPart->HeaderParam("Content-Type", "charset");
    return declared.isEmpty() ? HtmlMetaCharset(m_htmlText) : declared;
}

QDateTime TMailMessage2000::SentDateTime() const
{
    return parseMailDate(HeaderValue("Date"));
}

double TMailMessage2000::SentDate() const
{
    const QDateTime local = SentDateTime();
    return local.isValid() ? toOleDate(local) : 0.0;
}

// Splits the text at spaces, "/" and ":" into numbered fields. "Tue, 5 Mar 2024 14:07:09 +0200"
// gives day 5, month Mar, year 2024, time 14, 07, 09 and zone +0200, thus 12:07:09 UTC, which is
// then turned into local time.
QDateTime parseMailDate(QByteArrayView value)
{
    const QByteArrayView v = value.trimmed();
    if (v.isEmpty())
        return {};
    // Fields: 0 weekday, 1 day, 2 month, 3 year, 4 hour, 5 minute, 6 second, 7 zone.
    QByteArrayView fields[8];
    qsizetype fieldStart = 0;
    // A date that begins with a digit has no weekday, so its first field is the day.
    int field = (v.front() >= '0' && v.front() <= '9') ? 1 : 0;
    // The loop runs one step past the end, where a pretended space closes the last field. It stops
    // after the zone, so a trailing comment such as "(CET)" is ignored.
    for (qsizetype i = 0; i <= v.size() && field <= 7; ++i) {
        const char c = i < v.size() ? v[i] : ' ';
        if (c != ' ' && c != '/' && c != ':')
            continue;
        fields[field] = v.sliced(fieldStart, i - fieldStart);
        fieldStart = i + 1;
        // A space right after the minute means that no seconds were sent: in "14:07 +0200" the
        // next field is the zone, and the empty seconds count as 0.
        field = (c == ' ' && field == 5) ? 7 : field + 1;
    }
    bool ok = true;
    const int day = toNumber(fields[1], false, &ok);
    int month = 0;
    const QByteArrayView monthText = fields[2].trimmed();
    if (!monthText.isEmpty() && monthText.front() >= '0' && monthText.front() <= '9') {
        month = toNumber(monthText, false, &ok);
    } else {
        // Each name takes four bytes in the list, so "Mar" is found at 8 and gives 8 / 4 + 1 = 3.
        const qsizetype at = QByteArrayView("Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec,").indexOf(monthText);
        month = at < 0 ? 1 : int(at / 4) + 1;
    }
    int year = toNumber(fields[3], false, &ok);
    const int hour = toNumber(fields[4], true, &ok);
    const int minute = toNumber(fields[5], true, &ok);
    const int second = toNumber(fields[6], true, &ok);
    if (!ok || year == 0 || month == 0)
        return {};
    // Two-digit years turn at 50: 97 becomes 1997 and 24 becomes 2024.
    if (year < 100)
        year += year >= 50 ? 1900 : 2000;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    QDateTime utc(date, time, QTimeZone::utc());
    const QByteArrayView zone = fields[7].trimmed();
    // A zone in another form leaves the time as UTC.
    if (zone != "GMT" && zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        bool zoneOk = true;
        const int hh = toNumber(zone.sliced(1, 2), false, &zoneOk);
        const int mm = toNumber(zone.sliced(3, 2), false, &zoneOk);
        // toInt accepts a sign, so "+-100" would give -1 hours; such a zone is ignored.
        if (zoneOk && hh >= 0 && mm >= 0) {
            const int minutes = hh * 60 + mm;
            // Local time is UTC plus the offset, so the offset is taken away again: -0530 adds 330
            // minutes.
            utc = utc.addSecs(qint64(zone[0] == '-' ? minutes : -minutes) * 60);
        }
    }
    return utc.toLocalTime();
}

double toOleDate(const QDateTime &local)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    const double fraction = local.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QByteArray HtmlMetaCharset(QByteArrayView html)
{
    // Searching a lower-case copy makes tag and attribute names match in either case, and is why
    // the result is in lower case.
    const QByteArray lower = html.toByteArray().toLower();
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
    };
    qsizetype at = 0;
    while ((at = lower.indexOf("<meta", at)) >= 0) {
        at += 5;
        if (at >= lower.size() || !(isBlank(lower[at]) || lower[at] == '/'))
            continue; // <metadata> and the like
        qsizetype end = lower.indexOf('>', at);
        if (end < 0)
            end = lower.size();
        // Both forms name it as charset=value: the attribute itself, or
        // inside the content attribute's "text/html; charset=value".
        for (qsizetype c = lower.indexOf("charset", at); c >= 0 && c < end; c = lower.indexOf("charset", c + 1)) {
            qsizetype v = c + 7;
            while (v < end && isBlank(lower[v]))
                ++v;
            // The word "charset" without "=" is passed over, and the search goes on within the
            // same tag.
            if (v >= end || lower[v] != '=')
                continue;
            ++v;
            while (v < end && (isBlank(lower[v]) || lower[v] == '"' || lower[v] == '\''))
                ++v;
            qsizetype stop = v;
            // Reading stops at the closing quote or another character that fits no charset name,
            // and after 40 bytes at most, so `charset=UTF-8">` gives utf-8.
            while (stop < end && stop - v < 40 && isNameChar(lower[stop]))
                ++stop;
            if (stop > v)
                return lower.mid(v, stop - v);
        }
        at = end;
    }
    return {};
}

} // namespace qv::mail
