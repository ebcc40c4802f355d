#pragma once

#include "check/MessageEntry.h"
#include "stats/DayCounter.h"

#include <QByteArray>
#include <QList>
#include <memory>

namespace qv::check {

// The run-time state of one mailbox: its judged messages waiting for
// processing and its proxy flags. Owned by one thread (the user-interface
// thread, or the command line's main thread); tasks report changes to it
// through a CheckTaskObserver instead of touching it.
struct TMailBox {
    QByteArray Name;
    // Today's counters. Shared with the tasks and proxy sessions, which count
    // into it from their own threads (it carries its own lock).
    std::shared_ptr<stats::DayCounter> DayStat = std::make_shared<stats::DayCounter>();
    qint32 Skipped = 0;
    qint32 SkipCounter = 0;
    // Entry i belongs to text i and origin i.
    QList<MessageEntry> Entries;
    QList<QByteArray> Texts;
    QList<MessageOrigin> Origins;
    bool ProxyFlag = false;
    bool ProxyDone = false;

    bool hasEntries() const { return !Entries.isEmpty(); }
    void append(const MessageEntry &entry, const QByteArray &text, const MessageOrigin &origin);
    // Removes entry i with its text and origin.
    void removeAt(qsizetype i);
    void clearMessages();
};

} // namespace qv::check
