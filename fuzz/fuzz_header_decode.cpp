// Encoded words, address lists, dates and folding of one header text.
#include "mail/MailHeader.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"
#include "mail/TMailRecipients.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)qv::mail::DecodeHeaderText(text);
    (void)qv::mail::decodeHeaderToCp1251(text, "koi8-r");
    (void)qv::mail::parseAddressList(text);
    (void)qv::mail::parseMailDate(text);
    // The normalized line, not the raw input, goes into folding and into the part below.
    const QByteArray line = qv::mail::normalizeHeaderLine(text);
    (void)qv::mail::foldHeaderLine(line);
    (void)qv::mail::headerParamOfText(text, "charset");
    (void)qv::mail::safeFileName(text);
    qv::mail::TMailPart part;
    part.SetHeaderLines({line});
    // The name is cut from the line just stored, so "Subject: x" gives "Subject" and the call aims
    // at that header. Without a colon indexOf returns -1 and left returns an empty name.
    part.SetHeaderParam(line.left(line.indexOf(':')), "name", "x");
    (void)part.PartFileName();
    return 0;
}
