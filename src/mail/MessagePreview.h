#pragma once

#include "mail/UnicodeText.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// What the message preview shows of a stored message, decided without any
// window: the text and HTML views' content, the quote colouring, the
// remote-picture blocking, the embedded pictures, the encoding submenu's
// conversions, the quick-reply address and the file-name rules of saving.
// Spam is hostile input: nothing here fetches anything, and the HTML view is
// told which local files it may read.
namespace qv::mail {

class TMailMessage2000;

// ---- code pages

// The items of the text view's encoding submenu, in menu order.
enum class PreviewEncoding { Automatic, Latin1, Koi8R, Windows1251, Iso88595, Ibm866, Koi8U };
inline constexpr int kPreviewEncodingCount = 7;
// The item's menu caption ("&Автоматически", ...).
QString previewEncodingCaption(PreviewEncoding encoding);
// `text` converted by an item, for the screen. Latin-1 is read as Latin-1
// and Windows-1251 as Windows-1251 (no conversion); the Cyrillic items use
// the program's tables; "automatic" is RecognizeCyrillic.
QString convertByEncoding(QByteArrayView text, PreviewEncoding encoding);

// The text view's code-page rule: a declared ISO-8859-5, KOI8-R or IBM866
// (any letter case) uses that table; UTF-8 and the other charsets beyond
// Windows-1251 are decoded as declared; well-formed non-ASCII UTF-8 without
// such a label is UTF-8; anything else goes through RecognizeCyrillic.
QString previewTextToUnicode(QByteArrayView text, QByteArrayView charset);

// The charset an HTML text names for itself (the value after its first
// "charset=", letter case ignored), or empty.
QByteArray htmlDeclaredCharset(QByteArrayView html);
// HTML bytes to Unicode: by the charset the HTML names when there is one,
// otherwise by the code-page rule with the part's charset.
QString htmlToUnicode(QByteArrayView html, QByteArrayView partCharset);

// ---- quotes

// The number of ">" that open a line after its leading blanks (">> x" is 2,
// "> > x" is 1).
int quoteLevel(QStringView line);
enum class QuoteStyle { None, Odd, Even }; // Odd: maroon and bold; Even: olive
QuoteStyle quoteStyle(int level);

// ---- remote pictures

// Whether the HTML names anything on the network at all ("http", "HTTP",
// "www" or "WWW"); the blocking runs only then.
bool mentionsRemote(QByteArrayView html);
// Every <img> tag whose src names an "http" or "www" address becomes
// <img src="placeholder" width="300" height="64">. "IMG" is read as "img"
// (other letter mixtures are not); an "img" preceded by a letter or digit is
// part of a word, not a tag. Linear in the text.
QByteArray blockRemoteImages(QByteArrayView html, QByteArrayView placeholder);

// What the HTML view may do with a resource the document asks for.
enum class ResourceAccess {
    LocalFile,   // one of the files the preview itself wrote or named
    RemoteImage, // a picture on the network, and the user allows them
    Refused,     // everything else: other local files, other schemes, any
                 // remote resource that is not a picture or not allowed
};
ResourceAccess classifyResource(const QUrl &url, bool isImage, const QSet<QString> &allowedLocalFiles,
                                bool remoteImagesAllowed);
// Links a click may hand to the system: http, https, ftp and mailto.
bool isOpenableLink(const QUrl &url);
// What a click on `url` hands to the system: an empty URL for a link that
// is not openable; a mailto link reduced to its address and subject, so the
// mail program gets no body, attachment ("attach=") or further recipients
// from a stranger; other links as they are.
QUrl linkToOpen(const QUrl &url);

// ---- preparing a message

struct PreviewOptions {
    // Replace remote pictures by the placeholder (chReplaceNetLinks off).
    bool blockRemoteImages = true;
    // The placeholder picture's path (img/NetLinkRu.bmp or NetLinkEn.bmp).
    QString placeholderPath;
    // Writes an embedded picture to a new temporary file with the given
    // extension (no dot) and returns its path, or empty on failure. Without
    // it, "cid:" pictures are not shown.
    std::function<QString(const QByteArray &data, const QString &extension)> storePicture;
};

struct PreparedMessage {
    bool htmlMode = false;
    QString text;            // the text view: plain text, or the HTML source
    QString html;            // the HTML view (HTML mode only)
    QStringList attachments; // file names, in the order of AttachedParts
    QStringList localFiles;  // files the HTML view may read
    QString senderAddress;
    UnicodeFields fields;
};

// Parses `stored` into `message` (cleared first; its parts share the text)
// and prepares every view. Pictures named "cid:" are written through
// options.storePicture, the first reference to each replaced by the file's
// URL.
PreparedMessage prepareMessage(TMailMessage2000 &message, const QByteArray &stored, const PreviewOptions &options);
// The bytes the encoding submenu converts: the plain text, or the HTML text
// when there is none.
QByteArray encodingSubmenuText(const QByteArray &stored);
// An attachment's file name for the screen and the save dialog, made safe
// by safeAttachmentName.
QString attachmentDisplayName(const TMailMessage2000 &message, qsizetype index);
// A name a stranger chose, made fit to be shown and suggested for saving:
// without bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E,
// U+200F, U+061C: "invoice<U+202E>fdp.exe" would show as "invoiceexe.pdf"),
// other control characters and path separators, and without leading dots
// and blanks (no hidden file in the folder the dialog opens). May be empty.
QString safeAttachmentName(QStringView name);

// ---- commands

// "mailto:" + address + "?Subject=Re:%20" + subject, both as RFC 6068
// values: UTF-8, and every byte other than letters, digits and
// - . _ ~ ! $ ' ( ) * + ; : @ written as "%" and two hexadecimal digits (so
// a blank is "%20", and "?", "&", "#", "%" and "," cannot end or extend the
// value).
QByteArray quickReplyUrl(QStringView address, QStringView subject);
// An attachment name with more than one extension ("report.pdf.exe"): what
// remains after removing its first "." holds another ".".
bool hasSeveralExtensions(QStringView fileName);
// The name for a saved message: ".MSG" appended unless the file name (any
// letter case) already holds ".MSG".
QString withMsgExtension(const QString &path);

// The document "Печать..." builds for the text view: a line of 75
// underscores, the three header lines, the underscores again (these five
// are the bold head), an empty line, then the body's lines; every line
// indented by four blanks.
struct PrintDocument {
    QStringList head;
    QStringList body;
};
PrintDocument printDocument(const UnicodeFields &fields, const QString &body);

} // namespace qv::mail
