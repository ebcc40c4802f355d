// The preview's work on a hostile message: parsing, the Unicode copies, the
// cid replacement, the remote-picture blocking, the charset decisions, the
// attachment names, the links a click opens and the resource decisions.
#include "mail/MessagePreview.h"
#include "mail/TMailMessage2000.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)qv::mail::blockRemoteImages(text, "/p.bmp");
    (void)qv::mail::htmlToUnicode(text, "utf-8");
    qv::mail::PreviewOptions options;
    options.placeholderPath = QStringLiteral("/p.bmp");
    options.storePicture = [](const QByteArray &, const QString &extension) {
        return QStringLiteral("/tmp/vud00000000.") + extension;
    };
    qv::mail::TMailMessage2000 message;
    const qv::mail::PreparedMessage prepared = qv::mail::prepareMessage(message, text, options);
    for (const QString &line : prepared.text.split(QLatin1Char('\n')))
        (void)qv::mail::quoteLevel(line);
    (void)qv::mail::unicodeFields(text);
    for (const QString &name : prepared.attachments)
        (void)qv::mail::hasSeveralExtensions(name);
    const QString unicode = QString::fromUtf8(text);
    (void)qv::mail::safeAttachmentName(unicode);
    (void)qv::mail::linkToOpen(QUrl(unicode));
    (void)qv::mail::classifyResource(QUrl(unicode), true, {QStringLiteral("/tmp/vud00000000.gif")}, true);
    return 0;
}
