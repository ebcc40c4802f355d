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
    MessageOrigin(int number = 0, QByteArray uniqueId = {}, QByteArray source = {})
        : number(number), uniqueId(std::move(uniqueId)), source(std::move(source))
    {
    }

    int number = 0;
    QByteArray uniqueId;
    // Which server mailbox the id belongs to (MessageSource): ids repeat
    // across mailboxes, and an account may be edited before processing.
    QByteArray source;
    // The stored text is the whole message, not its header lines alone: only
    // then may it stand in for the message (the POP3 proxy's RETR). Not kept
    // in pending.dat: a text read back from there is never taken for whole.
    bool wholeText = false;

    friend bool operator==(const MessageOrigin &, const MessageOrigin &) = default;
};

// "POP3 host:port user" or "IMAP host:port user" of an account.
QByteArray MessageSource(bool imap, const QByteArray &server, quint16 port, const QByteArray &user);

} // namespace qv::check
