// One uuencoded line, and a plain body turned into attachments.
#include "mail/TMailMessage2000.h"
#include "mail/Uucode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QByteArray out;
    // A uuencoded line states its length in one character worth 0 to 63, so an accepted line
    // cannot yield more.
    if (qv::mail::uudecodeLine(bytes, out) && out.size() > 63)
        std::abort();
    qv::mail::TMailMessage2000 message;
    message.ParseText("Subject: x\r\n\r\ntext\r\nbegin 644 f.bin\r\n" + bytes.toByteArray() + "\r\nend\r\n", true);
    // Parts are located before AttachedParts is walked. The input sits between the begin and end
    // lines and may hold such lines itself.
    message.LocateParts();
    for (qv::mail::TMailPart *part : message.AttachedParts())
        part->DecodeBody();
    return 0;
}
