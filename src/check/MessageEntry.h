#pragma once

#include <QByteArray>
#include <QList>

namespace qv::check {

// One judged message: its 13 fields (classify::EntryField names them), "1"
// and "0" for the flags.
using MessageEntry = QList<QByteArray>;

// Which server message an entry was fetched from. The number is the one the
// check saw; the unique id (POP3 UIDL, or IMAP UID as text) is what the
// deletion trusts, since numbers change when other clients touch the mailbox.
struct MessageOrigin {
    MessageOrigin(int number = 0, QByteArray uniqueId = {}, QByteArray source = {}, QByteArray uidValidity = {})
        : number(number), uniqueId(std::move(uniqueId)), source(std::move(source)), uidValidity(std::move(uidValidity))
    {
    }

    int number = 0;
    QByteArray uniqueId;
    // Which server mailbox the id belongs to (MessageSource): ids repeat
    // across mailboxes, and an account may be edited before processing.
    QByteArray source;
    // IMAP: the mailbox's UIDVALIDITY at the check. Under another one the
    // server has renumbered its UIDs, and the uniqueId may name a different
    // message.
    QByteArray uidValidity;
    // An earlier pass has learned, white-listed and archived the message, but
    // could not delete it on the server: only the deletion is left to do.
    bool onlyDeletionLeft = false;
    // The stored text is the whole message, not its header lines alone: only
    // then may it stand in for the message (the POP3 proxy's RETR). Not kept
    // in pending.dat: a text read back from there is never taken for whole.
    bool wholeText = false;

    friend bool operator==(const MessageOrigin &, const MessageOrigin &) = default;
};

// "POP3 host:port user" or "IMAP host:port user" of an account.
QByteArray MessageSource(bool imap, const QByteArray &server, quint16 port, const QByteArray &user);

} // namespace qv::check
