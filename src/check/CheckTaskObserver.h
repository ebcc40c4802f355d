#pragma once

#include "check/MessageEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::check {

enum class CheckMode { Check, Deletion, ProxyJudging };

// How a task ended, for its owner's end handling and for the command line.
struct CheckTaskResult {
    CheckMode mode = CheckMode::Check;
    bool loggedIn = false;
    bool cancelled = false;
    bool nothingNew = false;      // every message had been fetched before
    int messageCount = 0;         // as the server reported it at login
    int stored = 0;               // entries handed to the mailbox
    int deleted = 0;              // deletion mode
    int notDeleted = 0;           // deletion mode: marked, but left on the server
    // Deletion mode: the entries (indexes into the task's entries) whose
    // server step is not done and must wait for a later pass — marked ones
    // whose messages may still be on the server, and unmarked ones whose
    // \Deleted flag from a cut-off pass is still set. Every other entry is
    // settled: deleted for good, or its message is not on the server.
    QList<qsizetype> entriesLeft;
    QString error;                // why the login (or, for a deletion, the deleting) failed
    // The login failed because nobody trusts the server's certificate yet;
    // its SHA-256 fingerprint, so the user can be asked.
    bool certificateRefused = false;
    QByteArray peerFingerprint;
};

// What a check task tells its owner. Called from the task's thread; an
// implementation that touches shared state hands the call over to the thread
// that owns it (QueuedCheckObserver) or guards it (MailBoxUpdater).
// Mailboxes are named, not numbered: the list may change while a task runs.
class CheckTaskObserver
{
public:
    virtual ~CheckTaskObserver() = default;

    // The task window's status column (msg_status_... texts).
    virtual void taskStatus(const QByteArray &mailbox, const QString &text) = 0;
    // Message `done` of `count` has been worked through (0 when starting).
    virtual void taskProgress(const QByteArray &mailbox, int done, int count) = 0;
    virtual void messageStored(const QByteArray &mailbox, const MessageEntry &entry, const QByteArray &text,
                               const MessageOrigin &origin) = 0;
    virtual void skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter) = 0;
    // The account's LastSeen in the account list.
    virtual void lastSeenChanged(const QByteArray &mailbox, qint32 marker) = 0;
    // The last call of a task; it has let go of its connection by then.
    virtual void taskEnded(const QByteArray &mailbox, const CheckTaskResult &result) = 0;
};

} // namespace qv::check
