/*
 * Condenses a parsed message into a MessageSummary whose texts are Windows-1251 bytes, whatever
 * charsets the mail used. Header texts go through decodeHeaderToCp1251, which converts encoded
 * words by their own labels and the text around them by the set declaredSubjectCharset finds. Both
 * kinds end in declaredToCp1251, which follows a label when it is meaningful and otherwise
 * examines the bytes. summarizeMessage needs a message that is already parsed; the overload for
 * raw bytes parses first and then calls it.
 */
#include "mail/MessageSummary.h"

#include "mail/CharsetDecoder.h"
#include "mail/CyrillicCodePages.h"
#include "mail/TMailMessage2000.h"

namespace qv::mail {
namespace {

// An exact comparison, as in isUndeclared, so the name must come trimmed and in lower case, the
// way declaredToCp1251 prepares it.
bool isWindows1251(const QByteArray &charset)
{
    return charset == "windows-1251" || charset == "cp1251";
}

// No label, or one that Russian mail is commonly mislabelled with.
bool isUndeclared(const QByteArray &charset)
{
    return charset.isEmpty() || charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii"
           || charset == "ascii";
}

// Each zero byte becomes one blank, so the length does not change.
QByteArray noNul(QByteArray text)
{
    text.replace('\0', ' ');
    return text;
}

} // namespace

QByteArray declaredToCp1251(QByteArrayView bytes, QByteArrayView charset)
{
    const QByteArray name = charset.trimmed().toByteArray().toLower();
    if (isWindows1251(name))
        return bytes.toByteArray();
    // Unlabelled 8-bit header text is UTF-8 when it is well-formed UTF-8, and
    // otherwise often KOI8-R or another Cyrillic code page; recognition
    // leaves Windows-1251 and Latin text as they are.
    if (isUndeclared(name))
        return isNonAsciiUtf8(bytes) ? charsetToCp1251(bytes, "utf-8") : RecognizeCyrillic(bytes);
    // A "utf-8" label on bytes that are not non-ASCII UTF-8 is not followed. Pure ASCII needs no
    // conversion, and other 8-bit text is kept as if it were Windows-1251 already.
    if (charset.trimmed().compare("utf-8", Qt::CaseInsensitive) == 0 && !isNonAsciiUtf8(bytes))
        return bytes.toByteArray();
    return charsetToCp1251(bytes, charset.trimmed());
}

EncodedWordConverter cp1251WordConverter()
{
    return [](QByteArray decoded, QByteArrayView charset) { return declaredToCp1251(decoded, charset); };
}

QByteArray decodeHeaderToCp1251(QByteArrayView text, QByteArrayView outsideCharset)
{
    // The words are converted one by one; the text between them is then
    // converted from the declared set. Converted words are Windows-1251
    // already, so the outside text is converted piecewise around them.
    QByteArray result;
    const EncodedWordConverter words = cp1251WordConverter();
    // Mark the words so that only the text around them is converted again.
    QList<QByteArray> converted;
    // Each word is converted and set aside while a single \x01 byte holds its place, so the later
    // pass over the outside text cannot convert it a second time.
    const QByteArray marked = DecodeHeaderText(text, [&](QByteArray decoded, QByteArrayView charset) {
        converted.append(words(std::move(decoded), charset));
        return QByteArray("\x01", 1);
    });
    qsizetype word = 0;
    qsizetype start = 0;
    // Runs one step past the end so that the text after the last word is flushed too. For "Hi
    // \x01!" the marker at 3 appends "Hi " and the word, and the step at 5 appends "!".
    for (qsizetype i = 0; i <= marked.size(); ++i) {
        if (i < marked.size() && marked[i] != '\x01')
            continue;
        result.append(declaredToCp1251(QByteArrayView(marked).sliced(start, i - start), outsideCharset));
        // The bound keeps the index valid; a marker beyond the last stored word adds nothing.
        if (i < marked.size())
            result.append(word < converted.size() ? converted[word++] : QByteArray());
        start = i + 1;
    }
    return result;
}

// The label inside the subject says more about the header's charset than the body's label does, so
// Content-Type is asked only when the subject does not start with an encoded word.
QByteArray declaredSubjectCharset(const TMailMessage2000 &message)
{
    const QByteArray subject = message.HeaderText("Subject");
    if (subject.startsWith("=?"))
        return firstEncodedWordCharset(subject);
    return message.HeaderParam("Content-Type", "charset");
}

MessageSummary summarizeMessage(TMailMessage2000 &message)
{
    MessageSummary s;
    message.LocateParts();
    const QByteArray charset = declaredSubjectCharset(message);

    const auto convert = [&](QByteArray decoded, QByteArrayView wordCharset) {
        return declaredToCp1251(decoded, wordCharset);
    };
    s.SenderAddress = noNul(message.SenderAddress());
    s.HeaderLines = message.HeaderLines();
    {
        // The display name as SenderName reads it, its words converted one by
        // one and the rest from the subject's set.
        QByteArray raw;
        // `items` and `first` are views into this array, so it has to live as long as they are
        // used.
        const QByteArray from = message.HeaderText("From");
        const auto items = splitOutsideQuotes(from, ",;");
        const QByteArrayView first = items.isEmpty() ? QByteArrayView() : items.front();
        bool quoted = false;
        for (qsizetype i = 0; i < first.size(); ++i) {
            if (first[i] == '"') {
                quoted = !quoted;
            } else if (first[i] == '<' && !quoted) {
                // Set only when a "<" stands outside quotes. A bare address therefore leaves the
                // name empty, and From below falls back to the address alone.
                raw = first.first(i).toByteArray();
                raw.replace('"', QByteArray());
                break;
            }
        }
        s.SenderName = noNul(decodeHeaderToCp1251(raw.trimmed(), charset));
    }
    s.From = s.SenderName.isEmpty() ? s.SenderAddress : s.SenderName + " <" + s.SenderAddress + '>';
    for (const auto &address : message.ToRecipients().Addresses())
        s.To.append(address);
    s.Subject = noNul(decodeHeaderToCp1251(message.HeaderValue("Subject"), charset));
    s.SentDate = message.SentDateTime();
    // An invalid date leaves both date fields at their defaults. The printed form also needs a
    // Date header, so it can be empty while SentDateOle is set.
    if (s.SentDate.isValid()) {
        s.SentDateOle = toOleDate(s.SentDate);
        if (message.HasHeader("Date"))
            s.Date = s.SentDate.toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
    }

    if (TMailPart *plain = message.PlainTextPart())
        s.PlainText = textPartToCp1251(message.PlainText(), plain->HeaderParam("Content-Type", "charset"));
    if (message.HtmlTextPart()) {
        const QByteArray declared = message.HtmlCharset();
        if (declared.isEmpty() && isNonAsciiUtf8(message.HtmlText()))
            s.HtmlText = charsetToCp1251(message.HtmlText(), "utf-8");
        else
            s.HtmlText = declaredToCp1251(message.HtmlText(), declared);
    }
    s.JudgedText = s.HtmlText.isEmpty() ? s.PlainText : s.HtmlText;

    qint64 headerBytes = 0;
    // The 2 stands for the line break that the stored lines lack: lines of 10 and 20 bytes count
    // as 34 in all.
    for (const auto &line : message.HeaderLines())
        headerBytes += line.size() + 2;
    // Counts the texts before their conversion to Windows-1251; the decoded attachments are added
    // in the loop below.
    s.Size = headerBytes + message.PlainText().size() + message.HtmlText().size();
    for (TMailPart *part : message.AttachedParts()) {
        AttachmentSummary a;
        // A part that fails to decode becomes a warning and is still listed, with the size of
        // whatever its decoded body holds.
        try {
            part->DecodeBody();
        } catch (const std::exception &e) {
            s.Warnings.append(e.what());
        }
        a.FileName = part->PartFileName(convert);
        a.ContentType = part->PartContentType();
        a.Size = part->DecodedBody().size();
        a.ContentID = part->HeaderValue("Content-ID");
        s.Size += a.Size;
        s.Attachments.append(a);
    }
    // The message's own warnings go ahead of those gathered while decoding attachments.
    s.Warnings = message.Warnings() + s.Warnings;
    return s;
}

MessageSummary summarizeMessage(const QByteArray &raw)
{
    TMailMessage2000 message;
    message.ParseText(raw, true);
    return summarizeMessage(message);
}

} // namespace qv::mail
