// fuzz-libs: qv_store
// rules.dat decoding: any input decodes without a fault, and what was read
// completely encodes back to bytes that decode to the same rules.
#include "store/RuleList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qv::store::RuleList;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const RuleList::Decoded first = RuleList::decode(input);
    QByteArray encoded;
    if (!RuleList::encode(first.rules, encoded))
        std::abort(); // texts read from 16-bit lengths always fit
    const RuleList::Decoded second = RuleList::decode(encoded);
    if (!second.complete || second.rules != first.rules)
        std::abort();
    return 0;
}
