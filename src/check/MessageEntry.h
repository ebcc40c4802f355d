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
    int number = 0;
    QByteArray uniqueId;

    friend bool operator==(const MessageOrigin &, const MessageOrigin &) = default;
};

} // namespace qv::check
