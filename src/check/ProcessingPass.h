#pragma once

#include "check/CheckEnvironment.h"
#include "classify/SpamAnalyzer.h"

#include <QString>

namespace qv::check {

// What a processing pass shows while it works: the processing window in the
// desktop program, plain progress lines on the command line.
class ProcessingObserver
{
public:
    virtual ~ProcessingObserver() = default;

    // `mailboxes` have entries; the total bar runs to 3 × mailboxes.
    virtual void passStarted(int mailboxes) = 0;
    // Mailbox `position` (from 1) of `mailboxes`; its bar runs to `steps`.
    virtual void mailboxStarted(int position, int mailboxes, const QByteArray &name, int steps) = 0;
    virtual void totalStep() = 0;
    virtual void mailboxStep(int steps) = 0;
    // An error box: the text was logged already. An empty title means the
    // application's title.
    virtual void errorShown(const QString &title, const QString &text) = 0;
    // Between steps, so that windows stay responsive.
    virtual void letEventsRun() {}
    // Runs the deletion task and returns when it has ended. The default runs
    // it in its own thread and waits; the desktop shows its task window.
    virtual CheckTaskResult runDeletion(TCheckMailThread &task);
};

// The processing pass: for each mailbox with entries, in list order, learn
// (chAIWork), add the senders marked for the white list, archive by the
// archive options, take a snapshot of the base now and then, delete the
// marked messages on the server, and empty the mailbox (or hand it back to
// the proxy that waits for it). Every failing step is logged, shown and
// passed over. Entries whose deletion the server has not made final (no
// login, a lost connection, a failed QUIT or expunge, an unusable deletion
// journal) stay, marked onlyDeletionLeft so that a later pass only deletes
// them. When the archive cannot be written, the messages it should have
// taken stay in the list untouched: not learned, not deleted.
struct ProcessingSummary {
    int mailboxes = 0;
    int deleted = 0;    // messages removed from the servers
    int notDeleted = 0; // marked, but left on the server (logged)
    int archived = 0;   // messages written to the archive
};

class ProcessingPass
{
public:
    ProcessingPass(const CheckEnvironment &env, ProcessingObserver &observer, CheckTaskObserver &taskObserver);

    ProcessingSummary run();

private:
    void processMailbox(int index, int position, int mailboxes);
    // An earlier deletion of this (IMAP) mailbox was cut short before its
    // expunge; the pass finishes it even when the mailbox has no entries.
    bool hasDeletionLeft(int index) const;
    // Runs the deletion task for mailbox `index` and counts its result;
    // the entries `notArchived` are left on the server whatever their mark.
    CheckTaskResult deleteOnServer(int index, const QList<qsizetype> &notArchived = {});
    void learn(const QByteArray &name, const QList<classify::LearnSample> &samples);
    void takeSnapshotAfterLearning(int accountIndex);

    CheckEnvironment m_env;
    ProcessingSummary m_summary;
    ProcessingObserver &m_observer;
    CheckTaskObserver &m_taskObserver;
};

} // namespace qv::check
