#include "mail/UnicodeText.h"

#include "core/Cp1251.h"
#include "mail/CharsetDecoder.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"

#include <QStringDecoder>

namespace qv::mail {
namespace {

QByteArray normalizedName(QByteArrayView charset)
{
    QByteArray name = charset.trimmed().toByteArray();
    while (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.mid(1, name.size() - 2).trimmed();
    return name.toLower();
}

bool isUtf8Name(const QByteArray &name)
{
    return name == "utf-8" || name == "utf8";
}

// The labels the program reads through Windows-1251 (spellings as mail
// writes them and as the platform converter names them).
bool isCp1251Family(const QByteArray &name)
{
    static const char *const family[] = {
        "koi8-r",     "koi8r",   "koi8",     "iso-8859-5", "iso8859-5", "iso_8859-5", "ibm866", "cp866",
        "866",        "csibm866", "koi8-u",  "koi8u",      "koi8-ru",   "windows-1251", "cp1251", "x-cp1251",
        "win-1251",   "us-ascii", "ascii",   "iso-8859-1", "latin1",    "iso8859-1",  "iso_8859-1"};
    for (const char *f : family)
        if (name == f)
            return true;
    return false;
}

// Labels that Russian mail often carries on Cyrillic or UTF-8 text.
bool isMislabel(const QByteArray &name)
{
    return name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1" || name == "iso8859-1"
           || name == "iso_8859-1";
}

// Well-formed UTF-8 decodes without a replacement character (U+FFFD typed
// as such is rare enough in mail to ignore).
QString strictUtf8(QByteArrayView bytes, bool *ok)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

QString removeNul(QString text)
{
    text.replace(QChar(u'\0'), QChar(u' '));
    return text;
}

} // namespace

bool isBeyondCp1251(QByteArrayView charset)
{
    const QByteArray name = normalizedName(charset);
    if (name.isEmpty())
        return false;
    if (isUtf8Name(name))
        return true;
    if (isCp1251Family(name))
        return false;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return false;
    return !isCp1251Family(QByteArray(decoder.name()).toLower());
}

QString declaredToUnicode(QByteArrayView bytes, QByteArrayView charset)
{
    const QByteArray name = normalizedName(charset);
    if (isUtf8Name(name)) {
        bool ok = false;
        QString text = strictUtf8(bytes, &ok);
        if (ok)
            return text;
        // Mostly not UTF-8: an old Cyrillic text under a wrong label. A few
        // bad bytes (a cut-off character) do not change the verdict.
        const qsizetype bad = text.count(QChar(0xFFFD));
        qsizetype good = 0;
        for (QChar c : std::as_const(text))
            good += c.unicode() >= 0x80 && c.unicode() != 0xFFFD;
        if (bad > good)
            return core::fromCp1251(textPartToCp1251(bytes, charset));
        return text;
    }
    if (isBeyondCp1251(name)) {
        QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
        return decoder.decode(bytes);
    }
    if (!isCp1251Family(name) || isMislabel(name)) {
        // No usable label: text that is well-formed UTF-8 is UTF-8.
        if (isNonAsciiUtf8(bytes))
            return QString::fromUtf8(bytes);
    }
    return core::fromCp1251(declaredToCp1251(bytes, charset));
}

QString decodeHeaderToUnicode(QByteArrayView text, QByteArrayView outsideCharset)
{
    // As decodeHeaderToCp1251: the words are decoded one by one and marked,
    // then the text around them is decoded from the declared set.
    QList<QString> words;
    const QByteArray marked = DecodeHeaderText(text, [&](QByteArray decoded, QByteArrayView charset) {
        words.append(declaredToUnicode(decoded, charset));
        return QByteArray("\x01", 1);
    });
    QString result;
    qsizetype word = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= marked.size(); ++i) {
        if (i < marked.size() && marked[i] != '\x01')
            continue;
        result.append(declaredToUnicode(QByteArrayView(marked).sliced(start, i - start), outsideCharset));
        if (i < marked.size() && word < words.size())
            result.append(words[word++]);
        start = i + 1;
    }
    return removeNul(result);
}

UnicodeFields unicodeFields(const TMailMessage2000 &message)
{
    UnicodeFields fields;
    const QByteArray charset = declaredSubjectCharset(message);
    const QString address = declaredToUnicode(message.SenderAddress(), "utf-8");
    // The display name as SenderName reads it.
    QByteArray rawName;
    const QByteArray from = message.HeaderText("From");
    const auto items = splitOutsideQuotes(from, ",;");
    const QByteArrayView first = items.isEmpty() ? QByteArrayView() : items.front();
    bool quoted = false;
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (first[i] == '"') {
            quoted = !quoted;
        } else if (first[i] == '<' && !quoted) {
            rawName = first.first(i).toByteArray();
            rawName.replace('"', QByteArray());
            break;
        }
    }
    const QString name = decodeHeaderToUnicode(rawName.trimmed(), charset);
    fields.From = name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
    fields.To = removeNul(declaredToUnicode(message.ToRecipients().AllAddresses(), "utf-8"));
    fields.Subject = decodeHeaderToUnicode(message.HeaderValue("Subject"), charset);
    return fields;
}

UnicodeFields unicodeFields(const QByteArray &storedText)
{
    // Only the header is needed: cut the text at its first empty line.
    qsizetype end = storedText.size();
    const qsizetype crlf = storedText.indexOf("\r\n\r\n");
    const qsizetype lf = storedText.indexOf("\n\n");
    if (crlf >= 0)
        end = crlf + 2;
    if (lf >= 0 && lf + 1 < end)
        end = lf + 1;
    TMailMessage2000 message;
    message.ParseText(storedText.first(end) + "\r\n", true);
    return unicodeFields(message);
}

} // namespace qv::mail
