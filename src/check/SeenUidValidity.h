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
//
// The file must never run ahead of accounts.dat: a new UIDVALIDITY on disk
// beside a LastSeen of the old numbers would skip new mail for good, while
// the old one beside a new LastSeen only makes the next check fetch the
// mailbox again. So a check notes the value in memory, where it goes with
// the account list's LastSeen, and the owner of the account list writes the
// noted values (writeNoted) after each successful save of accounts.dat.
class SeenUidValidity
{
public:
    static QString path();

    // The UIDVALIDITY of `source` as noted since the last writeNoted, else
    // as the file remembers it; empty when neither knows.
    static QByteArray read(const QByteArray &source);
    // The LastSeen a check task has just reported for `source` was taken
    // under `validity`.
    static void note(const QByteArray &source, const QByteArray &validity);
    // Writes what was noted for this data directory into its file. False,
    // with the reason, when the file could not be read or written; the
    // values stay noted for the next try.
    static bool writeNoted(QString *error = nullptr);
    // Remembers `validity` for `source` in the file at once, in place of
    // anything noted.
    static bool write(const QByteArray &source, const QByteArray &validity, QString *error = nullptr);
};

} // namespace qv::check
