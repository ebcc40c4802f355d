#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace qv::store {

// The last-seen marker of a POP3 unique id (UIDL): its first 8 characters (or
// all, when shorter) read as hexadecimal digits, case ignored, with every
// character outside 0-9A-F counting as -1; the arithmetic wraps at 32 bits.
// Stored markers depend on these exact values, odd as they are for ids that
// are not hex ("G" gives -1). An empty id gives 0.
qint32 LastSeenMarker(QByteArrayView uid);

} // namespace qv::store
