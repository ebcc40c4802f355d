#pragma once

#include <QString>

#include "check/TMailBox.h"

#include <QList>

namespace qv::check {

class MailBoxList;

// What pending.dat holds of one mailbox (its day counter is not kept).
struct PendingMailbox {
    QByteArray name;
    TMailBox box;
};

// The file's bytes for these mailboxes, and back. Decoding fails (false,
// with `error`) on anything but a complete file of this version; counts are
// checked against the bytes that are left before anything is allocated.
QByteArray EncodePendingMail(const QList<const TMailBox *> &mailboxes);
bool DecodePendingMail(QByteArrayView data, QList<PendingMailbox> &mailboxes, QString *error = nullptr);

// Both programs keep the judged messages waiting for processing between
// runs, so that mail passed by LastSeen is never lost to the filter:
// pending.dat in the data directory holds, per mailbox with entries, its
// name, Skipped, ProxyFlag, ProxyDone and every entry with its text and
// server message (number, unique id, source, UIDVALIDITY, whether only its
// deletion is left).
// Layout: "QVPENDING" 2 (1 without the last two), then a QDataStream
// (Qt 6.0 format) of the mailbox count and the mailboxes; written
// atomically; no file means nothing is pending.
QString pendingMailPath();

// Puts what pending.dat holds into the mailboxes of the same names (the
// list must follow the account list already). Messages of a mailbox whose
// account has been removed are left out and named in `error`. False when the
// file is damaged: then nothing is taken from it.
bool LoadPendingMail(MailBoxList &mailboxes, QString *error = nullptr);

// Writes the mailboxes that have entries (or a proxy flag); removes the file
// when there are none.
bool SavePendingMail(const MailBoxList &mailboxes, QString *error = nullptr);

} // namespace qv::check
