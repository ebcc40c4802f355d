#pragma once

#include <QByteArray>
#include <QString>

namespace qv::check {

// The UIDVALIDITY under which each IMAP mailbox's last-seen UID
// (TAccount::LastSeen) was taken. When the server renumbers a mailbox (a new
// UIDVALIDITY), that UID says nothing about the new numbers: a check that
// went on skipping up to it would pass over new mail for good. The accounts
// file has no room for the value, so it lives beside it.
//
// seen-uidvalidity.dat in the data directory: one line per server mailbox
// (MessageSource), the source in hexadecimal, a tab, the UIDVALIDITY.
// Written atomically; calls from different threads are serialised. A file
// that cannot be read counts as knowing nothing (skipping goes on as
// before) and is not written over.
class SeenUidValidity
{
public:
    static QString path();

    // The UIDVALIDITY remembered for `source`; empty when none is.
    static QByteArray read(const QByteArray &source);
    // Remembers `validity` for `source`. False, with the reason, when the
    // file could not be read or written.
    static bool write(const QByteArray &source, const QByteArray &validity, QString *error = nullptr);
};

} // namespace qv::check
