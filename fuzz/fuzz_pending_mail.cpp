// fuzz-libs: qv_check
// pending.dat decoding: any input is refused or read without a fault or a
// huge allocation, and what was read encodes to bytes that read the same.
#include "check/PendingMail.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qv::check;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<PendingMailbox> decoded;
    if (!DecodePendingMail(input, decoded))
        return 0;
    QList<const TMailBox *> boxes;
    for (const PendingMailbox &item : decoded)
        boxes.append(&item.box);
    QList<PendingMailbox> again;
    if (!DecodePendingMail(EncodePendingMail(boxes), again) || again.size() != decoded.size())
        std::abort();
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const TMailBox &a = decoded.at(i).box;
        const TMailBox &b = again.at(i).box;
        if (a.Name != b.Name || a.Skipped != b.Skipped || a.ProxyFlag != b.ProxyFlag || a.ProxyDone != b.ProxyDone
            || a.Entries != b.Entries || a.Texts != b.Texts || a.Origins != b.Origins)
            std::abort();
    }
    return 0;
}
