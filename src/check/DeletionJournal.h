#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::check {

// What a deletion is about to remove from one IMAP mailbox: the UIDs it
// flags \Deleted and the UIDVALIDITY they belong to.
struct PendingDeletion {
    QByteArray uidValidity;
    QList<quint64> uids;

    bool isEmpty() const { return uids.isEmpty(); }
    friend bool operator==(const PendingDeletion &, const PendingDeletion &) = default;
};

// deleting.dat in the data directory: per server mailbox (MessageSource),
// the deletion that was recorded before its messages were flagged and that
// no expunge has made final yet. A deletion cut short between the two (a
// crash, a lost connection) leaves its record, and the next deletion for
// that mailbox flags and expunges those messages too; otherwise they would
// stay flagged on the server, where nothing tells them from another
// client's flags.
//
// Layout: "QVDELETING" 1, then a QDataStream (Qt 6.0 format) of the record
// count and, per record, the source, the UIDVALIDITY, the UID count and the
// UIDs (quint64). Written atomically; no file means nothing is left to do.
// Calls from different threads of one process are serialised.
class DeletionJournal
{
public:
    static QString path();

    // The record of `source` (empty when there is none). False, with the
    // reason, when the file cannot be read; nothing may be written then.
    static bool read(const QByteArray &source, PendingDeletion &record, QString *error = nullptr);
    // Replaces the record of `source`, or removes it when `record` is
    // empty; the other records stay. False, with the reason, when the file
    // cannot be read or written (the old file is then untouched).
    static bool write(const QByteArray &source, const PendingDeletion &record, QString *error = nullptr);
};

} // namespace qv::check
