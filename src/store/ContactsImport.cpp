/*
 * Pulls e-mail addresses out of an address book held as raw bytes. importFile checks the size and
 * read errors, then hands the bytes to importData, which decodes them to text and picks the vCard
 * or the CSV reader from the content. Both readers only cut the text into values; collectAddresses
 * does the matching for both and appends to one list, which is finally joined with CR. Duplicates
 * are not removed, so an address listed twice comes out twice.
 */
#include "store/ContactsImport.h"

#include "core/Cp1251.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace qv::store {
namespace {

// An address as it appears inside any text: a dot-atom local part, "@", and
// a domain of at least two labels. The look-behind keeps a match from
// starting in the middle of a longer token. "*" and "?" are not address
// characters here: an imported entry must never turn into a pattern.
const QRegularExpression &addressPattern()
{
    static const QRegularExpression re(QStringLiteral(
        "(?<![\\p{L}\\p{N}!#$%&'*+/=?^_`{|}~.-])"
        "[\\p{L}\\p{N}!#$%&'+/=^_`{|}~-]+(?:\\.[\\p{L}\\p{N}!#$%&'+/=^_`{|}~-]+)*"
        "@"
        "[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
        "(?:\\.[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?)+"));
    return re;
}

void collectAddresses(const QString &text, QList<QByteArray> &out)
{
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext()) {
        const QString address = it.next().captured(0);
        // A character the code page lacks does not survive the trip there and back, so the
        // comparison drops the address instead of storing an altered one.
        const QByteArray bytes = core::toCp1251(address);
        if (core::fromCp1251(bytes) == address) // representable in Windows-1251
            out.append(bytes);
    }
}

// Takes CR, LF and CR LF as line ends. Empty lines are kept, but a final line end adds none.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // CR LF must count as one line end; a step of 1 would add an empty line, and
            // importVCard would then attach a folded continuation to that empty line.
            i += (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// Gives 0 to 15, or -1 for anything else, which makes decodeQuotedPrintable keep the "=" as it
// stands.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "=XX" becomes the byte XX; anything else, a stray "=" included, stays.
QByteArray decodeQuotedPrintable(QStringView value)
{
    // Works on bytes because one character may span several escapes: "=D0=B0" is two bytes that
    // form one letter only when the caller decodes the whole result.
    const QByteArray in = value.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            const int hi = hexDigit(in[i + 1]);
            const int lo = hexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// One content line of a vCard: name (group prefix removed), parameters and
// value. Parameter values may be quoted and hold ":" or ";".
struct ContentLine {
    QString name;
    QStringList params;
    QString value;
    // Stays false when no ":" ends the name and parameters; the other fields may then be partly
    // filled.
    bool valid = false;
};

ContentLine parseContentLine(const QString &line)
{
    ContentLine out;
    qsizetype i = 0;
    while (i < line.size() && line[i] != QLatin1Char(';') && line[i] != QLatin1Char(':'))
        ++i;
    if (i >= line.size())
        return out;
    QString name = line.left(i).trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.mid(dot + 1);
    out.name = name;
    while (i < line.size() && line[i] == QLatin1Char(';')) {
        ++i;
        QString param;
        bool quoted = false;
        // Quote marks stay in the parameter and only suspend the meaning of ";" and ":". If a
        // quote never closes, the scan reaches the end of the line and the line stays invalid.
        while (i < line.size()) {
            const QChar c = line[i];
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char(':')))
                break;
            param += c;
            ++i;
        }
        out.params.append(param);
    }
    if (i >= line.size() || line[i] != QLatin1Char(':'))
        return out;
    out.value = line.mid(i + 1);
    out.valid = true;
    return out;
}

// The encoding may be given as a bare parameter or with its "ENCODING=" name.
bool isQuotedPrintable(const QStringList &params)
{
    for (const QString &p : params) {
        if (p.compare(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0
            || p.compare(QLatin1String("ENCODING=QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// An escaped line break becomes a space, which still separates two addresses; before any other
// character the backslash is just dropped. A backslash at the very end stays.
QString unescapeText(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char(' ')) : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

void importVCard(const QString &text, QList<QByteArray> &out)
{
    // Unfold: a line that starts with a space or a tab continues the one
    // before it, without that first character.
    QStringList logical;
    for (const QString &line : splitLines(text)) {
        if (!logical.isEmpty() && !line.isEmpty()
            && (line[0] == QLatin1Char(' ') || line[0] == QLatin1Char('\t')))
            logical.last() += line.mid(1);
        else
            logical.append(line);
    }
    for (qsizetype i = 0; i < logical.size(); ++i) {
        ContentLine cl = parseContentLine(logical[i]);
        if (!cl.valid || cl.name.compare(QLatin1String("EMAIL"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = cl.value;
        if (isQuotedPrintable(cl.params)) {
            // Old-style soft line breaks: "=" at the end joins the next line.
            while (value.endsWith(QLatin1Char('=')) && i + 1 < logical.size()) {
                value.chop(1);
                // Advancing the outer index consumes the joined line, so it is not parsed again as
                // a property.
                value += logical[++i];
            }
            value = QString::fromUtf8(decodeQuotedPrintable(value));
        }
        collectAddresses(unescapeText(value), out);
    }
}

QChar guessDelimiter(const QString &text)
{
    // The delimiter that occurs most often outside quotes in the first record.
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            break;
        else if (c == QLatin1Char(','))
            ++comma;
        else if (c == QLatin1Char(';'))
            ++semicolon;
        else if (c == QLatin1Char('\t'))
            ++tab;
    }
    if (semicolon > comma && semicolon >= tab)
        return QLatin1Char(';');
    if (tab > comma && tab > semicolon)
        return QLatin1Char('\t');
    return QLatin1Char(',');
}

// Quoted fields may hold the delimiter, line ends and doubled quotes.
void importCsv(const QString &text, QList<QByteArray> &out)
{
    const QChar delimiter = guessDelimiter(text);
    QString field;
    bool quoted = false;
    // Line ends flush just as delimiters do, since records do not matter here. The empty field
    // between CR and LF adds nothing.
    auto flush = [&] {
        collectAddresses(field, out);
        field.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == delimiter || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            flush();
        } else {
            field += c;
        }
    }
    // The last field may have no line end after it.
    flush();
}

} // namespace

bool ContactsImport::looksLikeVCard(const QString &text)
{
    return text.contains(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive);
}

QString ContactsImport::decodeText(QByteArrayView data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(data.sliced(3));
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                           : QStringConverter::Utf16BE);
        return decoder.decode(data.sliced(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() means something only after
    // this line.
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // Older address books on Russian systems are written in the ANSI code page.
    return core::fromCp1251(data);
}

QByteArray ContactsImport::importData(QByteArrayView data)
{
    const QString text = decodeText(data);
    QList<QByteArray> addresses;
    if (looksLikeVCard(text))
        importVCard(text, addresses);
    else
        importCsv(text, addresses);
    return addresses.join('\r');
}

QByteArray ContactsImport::importFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // Checked before readAll() so that the content is not loaded first; exactly kMaxFileSize bytes
    // still pass.
    if (file.size() > kMaxFileSize) {
        if (error)
            *error = QStringLiteral("the file is larger than %1 bytes").arg(kMaxFileSize);
        return {};
    }
    const QByteArray data = file.readAll();
    // readAll() has no failure result of its own; without this check a partly read file would be
    // imported as if complete.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return importData(data);
}

} // namespace qv::store
