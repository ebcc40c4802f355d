#pragma once

#include "check/CheckTaskObserver.h"
#include "check/MessageEntry.h"
#include "classify/MessageJudge.h"
#include "core/SettingsValues.h"
#include "store/TAccount.h"

#include <QList>
#include <QThread>
#include <atomic>
#include <memory>

namespace qv::mail {
class TMailClient;
}
namespace qv::stats {
class DayCounter;
}
namespace qv::store {
class RuleList;
class WhiteList;
} // namespace qv::store

namespace qv::check {

// Everything a task needs, fixed when it is created.
struct CheckTaskSetup {
    CheckMode mode = CheckMode::Check;
    store::TAccount account;            // a copy; its LastSeen is the skip marker
    core::SettingsValues settings;      // a snapshot
    bool skipReadMessages = true;       // ReloadMailChk at creation
    store::WhiteList *whiteList = nullptr;   // guarded by its own lock; may be null
    const store::RuleList *rules = nullptr;  // guarded by its own lock; may be null
    std::shared_ptr<stats::DayCounter> dayStat; // counted into when chUseStatistic; may be null
    // Deletion mode: the mailbox's entries and their server messages.
    QList<MessageEntry> entries;
    QList<MessageOrigin> origins;
    // Proxy judging: the session's client, connected and logged in; not
    // owned. Its MailMessage(), when set, receives every fetched message and
    // the NothingNew flag.
    mail::TMailClient *proxyClient = nullptr;
    // Connect time-out of the task's own client, seconds.
    int timeOutSeconds = 60;
};

// One mailbox's check, deletion or proxy judging. start() runs it in its
// own thread; execute() runs it in the calling thread (the proxy's session
// thread, which owns the client). Everything the task learns goes to the
// observer; it never touches a mailbox or the account list itself.
class TCheckMailThread : public QThread
{
    Q_OBJECT
public:
    TCheckMailThread(CheckTaskSetup setup, CheckTaskObserver &observer, QObject *parent = nullptr);
    ~TCheckMailThread() override;

    // Runs the whole task in this thread and returns its result (the
    // observer has had taskEnded by then).
    CheckTaskResult execute();
    // Tells the task to stop; any thread. A wait in progress ends at once.
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }

    // Set when the program is ending: every running task stops as if told to.
    static void setApplicationEnding(bool ending);

    const CheckTaskSetup &setup() const { return m_setup; }
    // What the task ended with; valid once it has ended.
    const CheckTaskResult &result() const { return m_result; }
    QByteArray mailboxName() const { return m_setup.account.Name; }

    // "IMAP" or "POP3" + " \"" + host + "\" (" + user + "): " — the start of
    // the task's log lines.
    QByteArray logPrefix() const;
    // The server mailbox this task works on (MessageSource).
    QByteArray source() const;

protected:
    void run() override;

private:
    bool logIn();
    void checkMessages(CheckTaskResult &result);
    // A marked entry whose message is on the server now as `number`.
    struct DeletionTarget {
        qsizetype entry = 0;
        int number = 0;
        QByteArray uniqueId;
    };
    void deleteMessages(CheckTaskResult &result);
    // The marked entries whose messages can be found; the others are
    // logged and counted as not deleted.
    QList<DeletionTarget> deletionTargets(CheckTaskResult &result);
    // IMAP: writes the UIDs about to be flagged to the deletion journal,
    // with any an earlier pass left unfinished, and flags those again; the
    // UIDs it drops because their entries are unmarked get their flag
    // cleared first. Returns the targets' UIDs flagged that way already.
    // False (nothing may be flagged) when the journal cannot be kept or a
    // flag cannot be cleared.
    bool recordDeletion(const QList<DeletionTarget> &targets, QList<quint64> &flagged, CheckTaskResult &result);
    // Ends a deletion's result: what the server did not make final is not
    // deleted, and the entries whose server step is not done are left.
    void settleDeletion(CheckTaskResult &result, bool madeFinal) const;
    void deletionFailed(CheckTaskResult &result, const QString &reason) const;
    void judgeAndStore(int number, const QByteArray &uniqueId, const classify::MessageJudge &judge,
                       CheckTaskResult &result);
    void finish(CheckTaskResult &result, bool cancelled);
    // The number under which the message with `uniqueId` is on the server now
    // (`expected` when it is still there), or 0 when it is gone.
    int locateMessage(int expected, const QByteArray &uniqueId);
    qint32 markerOf(const QByteArray &uniqueId) const;
    // IMAP: the mailbox's UIDVALIDITY as the login's SELECT reported it.
    QByteArray uidValidity() const;
    void log(const QByteArray &text) const;
    bool shouldStop() const;

    CheckTaskSetup m_setup;
    CheckTaskObserver &m_observer;
    std::unique_ptr<mail::TMailClient> m_ownClient;
    mail::TMailClient *m_client = nullptr;
    std::atomic<bool> m_stop{false};
    qint32 m_lastMarker = 0;
    bool m_markerRead = false;
    // The mailbox's UIDVALIDITY differs from the one LastSeen was taken
    // under: this check skipped nothing and LastSeen starts over.
    bool m_uidsRenumbered = false;
    qint32 m_skipCounter = 0;
    // The deletion journal holds this task's record, to be cleared once the
    // expunge has made the deletions final.
    bool m_deletionRecorded = false;
    // Deletion mode, by entry index: flagged \Deleted (IMAP) or DELE'd
    // (POP3) in this session; not on this server mailbox (gone, renumbered,
    // another mailbox), so nothing is left to do; unmarked, with a
    // \Deleted flag of a cut-off pass that could not be cleared.
    QList<qsizetype> m_flaggedEntries;
    QList<qsizetype> m_missingEntries;
    QList<qsizetype> m_flagsLeft;
    CheckTaskResult m_result;
};

} // namespace qv::check
