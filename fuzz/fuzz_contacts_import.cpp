// fuzz-libs: qv_store
// Address book import (vCard and CSV) on arbitrary bytes: no fault, and the
// result never holds an empty line, a wildcard or a line end other than CR.
#include "store/ContactsImport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray result = qv::store::ContactsImport::importData(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (result.startsWith('\r') || result.endsWith('\r') || result.contains("\r\r")
        || result.contains('\n') || result.contains('*') || result.contains('?'))
        std::abort();
    return 0;
}
