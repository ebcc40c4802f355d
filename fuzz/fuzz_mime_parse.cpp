// Parses arbitrary bytes as a message and walks everything the check task and
// the preview read: texts, attachments, sender, recipients, date, raw text.
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    qv::mail::TMailMessage2000 message;
    message.ParseText(text, true);
    (void)message.RawText();
    const qv::mail::MessageSummary summary = qv::mail::summarizeMessage(message);
    (void)summary;
    for (qv::mail::TMailPart *part : message.AttachedParts())
        (void)part->RawText();
    // Parsing only the headers of the same text.
    message.Clear();
    message.ParseText(text, false);
    message.LocateParts();
    return 0;
}
