/*
 * Folds the start of a mail id into one signed 32-bit number, four bits per character.
 */
#include "store/LastSeenMarker.h"

namespace qv::store {

qint32 LastSeenMarker(QByteArrayView uid)
{
    static constexpr char kAlphabet[] = "0123456789ABCDEF";
    const QByteArrayView used = uid.first(qMin<qsizetype>(uid.size(), 8));
    quint32 marker = 0; // unsigned so that the wrap is defined
    for (const char c : used) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        qint32 digit = -1;
        for (int i = 0; i < 16; ++i) {
            if (kAlphabet[i] == upper) {
                digit = i;
                break;
            }
        }
        // Digit -1 converts to 0xFFFFFFFF, which subtracts one: "1G" gives 16 - 1 = 15, the same
        // as "F".
        marker = marker * 16u + static_cast<quint32>(digit);
    }
    return static_cast<qint32>(marker);
}

} // namespace qv::store
