/*
 * Turns the stored bytes of a message into what the preview shows: its text, HTML, attachment
 * names and the local files the HTML view may read. prepareMessage drives this: it parses the
 * message, picks the plain or HTML text, swaps "cid:" references for file URLs, replaces remote
 * pictures and only then converts to Unicode. Until that last step the texts are bytes in their
 * own charset, and the searches look for ASCII words in them. The remaining functions keep no
 * state and serve single actions, such as judging a link, building a reply address or laying out a
 * printout.
 */
#include "mail/MessagePreview.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "mail/CharsetDecoder.h"
#include "mail/CyrillicCodePages.h"
#include "mail/MessageSummary.h"
#include "mail/TMailError.h"
#include "mail/TMailMessage2000.h"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include <cctype>

namespace qv::mail {
namespace {

// Bytes from 0xC0 up count as letters because Windows-1251 keeps А to я there. blockRemoteImages
// relies on this to tell "img" inside a word from a tag name.
bool isLetterOrDigit(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0xC0;
}

// The part's own label wins over the one in the message header. The result is empty when neither
// names a charset, and a null part goes straight to the message header.
QByteArray charsetOf(const TMailMessage2000 &message, const TMailPart *part)
{
    QByteArray charset = part ? part->HeaderParam("Content-Type", "charset") : QByteArray();
    if (charset.isEmpty())
        charset = message.HeaderParam("Content-Type", "charset");
    return charset;
}

// An extension safe inside a temporary file name.
QString pictureExtension(const QString &fileName)
{
    QString extension;
    // suffix() is the text after the last dot, so "a.tar.gz" gives "gz". Characters other than
    // ASCII letters and digits are left out one by one, and the result is then cut to 10
    // characters.
    for (QChar c : QFileInfo(fileName).suffix())
        if (c.unicode() < 0x80 && c.isLetterOrNumber())
            extension.append(c);
    return extension.left(10);
}

// Works on `html` in place, one attached part at a time, so each search sees the replacements made
// for earlier parts. A part that cannot be decoded or stored is skipped and its reference stays as
// it was.
void replaceCidReferences(TMailMessage2000 &message, QByteArray &html, const PreviewOptions &options,
                          QStringList &localFiles)
{
    if (!options.storePicture)
        return;
    const TMailPartList &parts = message.AttachedParts();
    for (qsizetype i = 0; i < parts.Count(); ++i) {
        TMailPart *part = parts.at(i);
        if (!part->HasHeader("Content-ID"))
            continue;
        QByteArray id = part->HeaderValue("Content-ID");
        // The header writes the identifier in angle brackets but the HTML does not: "<pic1@x>" is
        // looked up as "cid:pic1@x".
        id.replace('<', QByteArray()).replace('>', QByteArray());
        const QByteArray reference = "cid:" + id;
        const qsizetype at = html.indexOf(reference);
        // An empty identifier would leave just "cid:", which matches the reference of any other
        // picture. Testing this before decoding also means that no file is written for a part the
        // HTML does not mention.
        if (id.isEmpty() || at < 0)
            continue;
        try {
            part->DecodeBody();
        } catch (const TMailError &) {
            continue;
        }
        const QString path = options.storePicture(part->DecodedBody(),
                                                  pictureExtension(attachmentDisplayName(message, i)));
        if (path.isEmpty())
            continue;
        // The absolute path is recorded because classifyResource refuses relative ones.
        localFiles.append(QFileInfo(path).absoluteFilePath());
        html.replace(at, reference.size(), QUrl::fromLocalFile(path).toEncoded());
    }
}

QByteArray mailtoValue(QStringView text)
{
    static const QByteArray kept = "-._~!$'()*+;:@";
    QByteArray out;
    // Works on UTF-8 bytes, not characters, so one Cyrillic letter becomes two escapes: "Ж" is D0
    // 96 and gives "%D0%96".
    for (char ch : text.toUtf8()) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and index outside the
        // hex table below.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kept.contains(ch)) {
            out.append(ch);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out.append('%').append(hex[c >> 4]).append(hex[c & 15]);
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- code pages

QString previewEncodingCaption(PreviewEncoding encoding)
{
    switch (encoding) {
    case PreviewEncoding::Automatic: return QStringLiteral("&Автоматически");
    case PreviewEncoding::Latin1: return QStringLiteral("&Latin (ISO-8859-1)");
    case PreviewEncoding::Koi8R: return QStringLiteral("&Cyrillic (KOI8-R)");
    case PreviewEncoding::Windows1251: return QStringLiteral("C&yrilic (Windows-1251)");
    case PreviewEncoding::Iso88595: return QStringLiteral("Cy&rilic (ISO-8859-5)");
    case PreviewEncoding::Ibm866: return QStringLiteral("Cyrillic (&IBM-866/DOS)");
    case PreviewEncoding::Koi8U: return QStringLiteral("&Ukrainian (KOI8-U)");
    }
    return {};
}

// All items but Latin-1 pass through Windows-1251 bytes, so they can only yield characters of that
// code page. Byte 0xC0 reads as "À" under Latin1 and as "А" under Windows1251.
QString convertByEncoding(QByteArrayView text, PreviewEncoding encoding)
{
    switch (encoding) {
    case PreviewEncoding::Automatic: return core::fromCp1251(RecognizeCyrillic(text));
    case PreviewEncoding::Latin1: return QString::fromLatin1(text);
    case PreviewEncoding::Koi8R: return core::fromCp1251(KoiToWin(text));
    case PreviewEncoding::Windows1251: return core::fromCp1251(text);
    case PreviewEncoding::Iso88595: return core::fromCp1251(IsoToWin(text));
    case PreviewEncoding::Ibm866: return core::fromCp1251(DosToWin(text));
    case PreviewEncoding::Koi8U: return core::fromCp1251(KoiUToWin(text));
    }
    return {};
}

QString previewTextToUnicode(QByteArrayView text, QByteArrayView charset)
{
    const QByteArray upper = charset.trimmed().toByteArray().toUpper();
    if (upper == "ISO-8859-5")
        return convertByEncoding(text, PreviewEncoding::Iso88595);
    if (upper == "KOI8-R")
        return convertByEncoding(text, PreviewEncoding::Koi8R);
    if (upper == "IBM866")
        return convertByEncoding(text, PreviewEncoding::Ibm866);
    // The three labels above must be tested first, as they have their own tables. A label that
    // gets past this test too, or an empty one, decides nothing: the bytes themselves are examined
    // below.
    if (isBeyondCp1251(charset))
        return declaredToUnicode(text, charset);
    if (isNonAsciiUtf8(text))
        return QString::fromUtf8(text);
    return convertByEncoding(text, PreviewEncoding::Automatic);
}

// Searches a lower-case copy, so the result is in lower case as well: charset="KOI8-R" gives
// "koi8-r". A "charset=" with no name after it gives the same empty result as none at all.
QByteArray htmlDeclaredCharset(QByteArrayView html)
{
    const QByteArray lower = html.toByteArray().toLower();
    qsizetype at = lower.indexOf("charset=");
    if (at < 0)
        return {};
    at += 8;
    while (at < lower.size() && (lower[at] == '"' || lower[at] == '\'' || lower[at] == ' '))
        ++at;
    // The name ends at the first character not usual in charset names, or after 40, so broken
    // markup cannot yield a long label. std::isalnum needs the unsigned cast because negative
    // values are undefined for it.
    qsizetype end = at;
    while (end < lower.size() && end - at < 40
           && (std::isalnum(static_cast<unsigned char>(lower[end])) || lower[end] == '-' || lower[end] == '_'
               || lower[end] == ':' || lower[end] == '.'))
        ++end;
    return lower.mid(at, end - at);
}

QString htmlToUnicode(QByteArrayView html, QByteArrayView partCharset)
{
    const QByteArray declared = htmlDeclaredCharset(html);
    if (declared.isEmpty())
        return previewTextToUnicode(html, partCharset);
    if (isBeyondCp1251(declared))
        return declaredToUnicode(html, declared);
    // A Cyrillic or Latin label inside the HTML: its bytes are kept as the
    // label says (the viewer reads them in the program's code page).
    bool known = false;
    // `known` stays false for a label the converter does not recognise. The HTML's own label is
    // then ignored and the part's charset gets its turn.
    const QByteArray bytes = charsetToCp1251(html, declared, &known);
    return known ? core::fromCp1251(bytes) : previewTextToUnicode(html, partCharset);
}

// ---------------------------------------------------------------- quotes

int quoteLevel(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i].unicode() <= 32)
        ++i;
    int level = 0;
    while (i < line.size() && line[i] == QLatin1Char('>')) {
        ++level;
        ++i;
    }
    return level;
}

QuoteStyle quoteStyle(int level)
{
    if (level <= 0)
        return QuoteStyle::None;
    return level % 2 == 1 ? QuoteStyle::Odd : QuoteStyle::Even;
}

// ---------------------------------------------------------------- remote pictures

bool mentionsRemote(QByteArrayView html)
{
    // A plain substring test, so "http" in the visible text counts as well. It only decides
    // whether the tag-by-tag work of blockRemoteImages is worth starting.
    return html.contains("http") || html.contains("HTTP") || html.contains("www") || html.contains("WWW");
}

// Finds each "img", looks back for the "<" and forward for the ">" around it, and then either puts
// the replacement in place of the whole tag or copies the text through "img". `rest` grows with
// every round, which ends the loop.
QByteArray blockRemoteImages(QByteArrayView html, QByteArrayView placeholder)
{
    QByteArray h = html.toByteArray();
    h.replace("IMG", "img");
    const QByteArray replacement =
        "<img src=\"" + placeholder.toByteArray() + "\" width=\"300\" height=\"64\">";
    QByteArray out;
    qsizetype rest = 0; // start of the part not yet looked at
    for (;;) {
        const qsizetype p = h.indexOf("img", rest);
        if (p < 0)
            break;
        // Back from the character before "img" over everything that is
        // neither "<" nor a letter or digit.
        qsizetype s = -1;
        // Stopping at `rest` keeps the scan from going back over text already copied. In "< img"
        // the blank is passed and "<" is found; in "<b>img" the letter "b" stops the search, so
        // that "img" is no tag.
        for (qsizetype k = p - 1; k >= rest; --k) {
            const auto c = static_cast<unsigned char>(h[k]);
            if (c == '<') {
                s = k;
                break;
            }
            if (isLetterOrDigit(c))
                break;
        }
        qsizetype end = -1;
        if (s >= 0) {
            for (qsizetype j = s + 1; j < h.size(); ++j) {
                if (h[j] == '>') {
                    end = j;
                    break;
                }
                // A new "<" before any ">" means the tag is never closed, so it is copied as text.
                // It also stops an unclosed tag from swallowing the one after it.
                if (h[j] == '<')
                    break;
            }
        }
        if (end >= 0) {
            // Letter case is evened out in this copy only; a tag that is kept goes to the output
            // from `h` with its own spelling.
            QByteArray tag = h.mid(s, end - s + 1);
            tag.replace("SRC", "src").replace("HTTP", "http").replace("WWW", "www");
            const qsizetype src = tag.indexOf("src");
            if (src >= 0) {
                // Only text after "src" counts: <img alt="http" src="cid:1"> stays, while an
                // address in an attribute behind "src" has the tag replaced.
                const QByteArrayView after = QByteArrayView(tag).sliced(src + 3);
                if (after.contains("http") || after.contains("www")) {
                    out.append(QByteArrayView(h).sliced(rest, s - rest));
                    out.append(replacement);
                    rest = end + 1;
                    continue;
                }
            }
        }
        out.append(QByteArrayView(h).sliced(rest, p + 3 - rest));
        rest = p + 3;
    }
    out.append(QByteArrayView(h).sliced(rest));
    return out.isEmpty() ? html.toByteArray() : out;
}

// `allowedLocalFiles` must hold absolute, cleaned paths, since the lookup is an exact comparison
// that includes letter case.
ResourceAccess classifyResource(const QUrl &url, bool isImage, const QSet<QString> &allowedLocalFiles,
                                bool remoteImagesAllowed)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || scheme == QStringLiteral("file")) {
        const QString path = scheme.isEmpty() ? url.path() : url.toLocalFile();
        if (path.isEmpty() || !QDir::isAbsolutePath(path))
            return ResourceAccess::Refused;
        // cleanPath resolves ".." before the lookup, so "/tmp/a/../b.png" is compared as
        // "/tmp/b.png" and cannot pass under the name of an allowed folder.
        return allowedLocalFiles.contains(QDir::cleanPath(path)) ? ResourceAccess::LocalFile
                                                                  : ResourceAccess::Refused;
    }
    if ((scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && isImage && remoteImagesAllowed
        && !url.host().isEmpty())
        return ResourceAccess::RemoteImage;
    return ResourceAccess::Refused;
}

bool isOpenableLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
           && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") || scheme == QStringLiteral("ftp")
               || scheme == QStringLiteral("mailto"));
}

QUrl linkToOpen(const QUrl &url)
{
    if (!isOpenableLink(url))
        return {};
    if (url.scheme().compare(QStringLiteral("mailto"), Qt::CaseInsensitive) != 0)
        return url;
    QByteArray reduced = "mailto:" + mailtoValue(url.path(QUrl::FullyDecoded));
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[name, value] : items) {
        if (name.compare(QStringLiteral("subject"), Qt::CaseInsensitive) == 0) {
            reduced += "?Subject=" + mailtoValue(value);
            // The first subject counts; repeated ones are dropped.
            break;
        }
    }
    return QUrl::fromEncoded(reduced, QUrl::StrictMode);
}

// ---------------------------------------------------------------- preparing

QString attachmentDisplayName(const TMailMessage2000 &message, qsizetype index)
{
    const TMailPart *part = message.AttachedParts().at(index);
    // Encoded words in their own charsets, as UTF-8 bytes; a name with raw
    // 8-bit bytes around them is read the way the stored fields are.
    const QByteArray utf8 = part->PartFileName(
        [](QByteArray decoded, QByteArrayView charset) { return declaredToUnicode(decoded, charset).toUtf8(); });
    if (isNonAsciiUtf8(utf8))
        return safeAttachmentName(QString::fromUtf8(utf8));
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return safeAttachmentName(QString::fromLatin1(utf8));
    // Bytes that are neither ASCII nor well-formed UTF-8 come from raw 8-bit text in the name. It
    // is read again with its encoded words turned into Windows-1251, so that words and raw bytes
    // share one code page before the conversion.
    return safeAttachmentName(core::fromCp1251(part->PartFileName(cp1251WordConverter())));
}

QString safeAttachmentName(QStringView name)
{
    const auto dropped = [](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)
               || u == 0x200E || u == 0x200F || u == 0x061C || u == u'/' || u == u'\\';
    };
    QString safe;
    safe.reserve(name.size());
    // Leading dots and blanks are judged by what has been kept so far, not by position in `name`.
    // Those uncovered by a dropped separator therefore go too: "../../x.txt" becomes "x.txt".
    for (QChar c : name)
        if (!dropped(c) && !(safe.isEmpty() && (c == u'.' || c.isSpace())))
            safe.append(c);
    return safe;
}

PreparedMessage prepareMessage(TMailMessage2000 &message, const QByteArray &stored, const PreviewOptions &options)
{
    PreparedMessage prepared;
    message.Clear();
    message.ParseText(stored, true);
    message.LocateParts();
    prepared.fields = unicodeFields(message);
    prepared.senderAddress = declaredToUnicode(message.SenderAddress(), "utf-8");
    for (qsizetype i = 0; i < message.AttachedParts().Count(); ++i)
        prepared.attachments.append(attachmentDisplayName(message, i));

    const QByteArray &plain = message.PlainText();
    const QByteArray &html = message.HtmlText();
    const QByteArray plainCharset = charsetOf(message, message.PlainTextPart());
    // Some senders put a whole HTML page into the plain part; this opening tag switches such a
    // message to HTML mode, and the plain text then feeds both views.
    prepared.htmlMode = !html.isEmpty() || plain.toLower().contains("<html xmlns");
    if (!prepared.htmlMode) {
        prepared.text = previewTextToUnicode(plain, plainCharset);
        return prepared;
    }
    const bool fromPlain = html.isEmpty();
    const QByteArray htmlCharset = fromPlain ? plainCharset : charsetOf(message, message.HtmlTextPart());
    // A copy, because the text view below shows the HTML source as it was received, without the
    // replaced references and pictures.
    QByteArray shown = fromPlain ? plain : html;
    replaceCidReferences(message, shown, options, prepared.localFiles);
    if (options.blockRemoteImages && mentionsRemote(shown)) {
        const QByteArray placeholder = QUrl::fromLocalFile(options.placeholderPath).toEncoded();
        shown = blockRemoteImages(shown, placeholder);
        // The placeholder is a local file too, so it must be listed for the HTML view to be
        // allowed to read it.
        prepared.localFiles.append(QFileInfo(options.placeholderPath).absoluteFilePath());
    }
    prepared.html = htmlToUnicode(shown, htmlCharset);
    prepared.text = plain.isEmpty() ? htmlToUnicode(html, htmlCharset) : previewTextToUnicode(plain, plainCharset);
    return prepared;
}

// Parses the message anew and returns unconverted bytes, so that convertByEncoding can apply any
// menu item to the original text and not to an earlier conversion.
QByteArray encodingSubmenuText(const QByteArray &stored)
{
    TMailMessage2000 message;
    message.ParseText(stored, true);
    message.LocateParts();
    return message.PlainText().isEmpty() ? message.HtmlText() : message.PlainText();
}

// ---------------------------------------------------------------- commands

QByteArray quickReplyUrl(QStringView address, QStringView subject)
{
    // "Re:%20" is escaped already and stays outside mailtoValue, which would turn its "%" into
    // "%25". The subject "A & B" ends up as "Re:%20A%20%26%20B".
    return "mailto:" + mailtoValue(address) + "?Subject=Re:%20" + mailtoValue(subject);
}

bool hasSeveralExtensions(QStringView fileName)
{
    const qsizetype first = fileName.indexOf(QLatin1Char('.'));
    // A name ending in its first dot leaves an empty rest, which is a valid slice and holds no
    // further dot.
    return first >= 0 && fileName.sliced(first + 1).contains(QLatin1Char('.'));
}

QString withMsgExtension(const QString &path)
{
    // Only the last path component is examined, so a folder named "old.msg" does not stop the
    // extension from being added. A name such as "a.msg.txt" counts as having it.
    if (QFileInfo(path).fileName().toUpper().contains(QStringLiteral(".MSG")))
        return path;
    return path + QStringLiteral(".MSG");
}

PrintDocument printDocument(const UnicodeFields &fields, const QString &body)
{
    const QString indent(4, QLatin1Char(' '));
    const QString rule = indent + QString(75, QLatin1Char('_'));
    PrintDocument document;
    document.head << rule << indent + core::msg(u"ViewHeaderTypeStr0") + QStringLiteral(": ") + fields.From
                  << indent + core::msg(u"ViewHeaderTypeStr1") + QStringLiteral(": ") + fields.To
                  << indent + core::msg(u"ViewHeaderTypeStr2") + QStringLiteral(": ") + fields.Subject << rule;
    document.body << QString();
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // split keeps empty pieces, so blank lines survive: "a\r\n\r\nb" gives three lines. Replacing
    // CR LF first keeps a stray CR off the line ends.
    for (const QString &line : text.split(QLatin1Char('\n')))
        document.body << indent + line;
    return document;
}

} // namespace qv::mail
