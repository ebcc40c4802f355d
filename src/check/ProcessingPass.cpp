/*
 * Works through the mailboxes that hold judged messages and carries out what their marks ask for.
 * It collects learning samples and archive items from the entries, writes the archive, learns,
 * deletes on the server and last drops the finished entries. The archive result decides which
 * entries are learned and deleted, and the deletion result which are dropped, so these steps
 * cannot change places. Windows may run between steps, so the mailbox is looked up again by name
 * instead of keeping an index or reference.
 */
#include "check/ProcessingPass.h"

#include "archive/ArchiveStore.h"
#include "backup/BaseRollback.h"
#include "classify/AnalyzerBase.h"
#include "classify/StatisticalAnalyzer.h"
#include "check/DeletionJournal.h"
#include "check/MailBoxList.h"
#include "check/MessageMarks.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "mail/MessageSummary.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"

#include <QSet>

namespace qv::check {

namespace {

using classify::EntryField;

// The options are joined by or: with chArchiveDel alone a message marked for deletion is archived
// whether spam or not, and with chArchiveSpam alone a message that is not spam is left out.
bool shouldArchive(const MessageEntry &entry, const core::SettingsValues &settings)
{
    if (settings.chArchiveDel && entry.value(classify::kDeleteMark) == "1")
        return true;
    const bool spam = entry.value(classify::kSpamMark) == "1";
    return (settings.chArchiveSpam && spam) || (settings.chArchiveNoSpam && !spam);
}

} // namespace

CheckTaskResult ProcessingObserver::runDeletion(TCheckMailThread &task)
{
    task.start();
    task.wait();
    return task.result();
}

ProcessingPass::ProcessingPass(const CheckEnvironment &env, ProcessingObserver &observer,
                               CheckTaskObserver &taskObserver)
    : m_env(env), m_observer(observer), m_taskObserver(taskObserver)
{
}

// Position counts just the mailboxes with entries, to match the number given to passStarted: of
// five mailboxes with two filled, positions run 1 and 2. A mailbox with only an interrupted
// deletion takes no position and no progress steps.
ProcessingSummary ProcessingPass::run()
{
    m_summary = {};
    const int mailboxes = m_env.mailboxes->mailboxesWithEntries();
    m_summary.mailboxes = mailboxes;
    m_observer.passStarted(mailboxes);
    int position = 0;
    for (int index = 0; index < m_env.mailboxes->count(); ++index) {
        if (m_env.mailboxes->at(index).hasEntries())
            processMailbox(index, ++position, mailboxes);
        else if (hasDeletionLeft(index))
            deleteOnServer(index);
    }
    return m_summary;
}

// The key is built from the same account values as the deletion task's own source, or the journal
// entry would not be found. POP3 deletions are not journalled, and a journal that cannot be read
// counts as nothing left.
bool ProcessingPass::hasDeletionLeft(int index) const
{
    const QByteArray name = m_env.mailboxes->at(index).Name;
    const int account = m_env.accounts->find(name);
    if (account < 0 || !m_env.accounts->at(account).IMAP)
        return false;
    const store::TAccount &a = m_env.accounts->at(account);
    PendingDeletion left;
    return DeletionJournal::read(MessageSource(true, a.Server, a.Port, a.UserName), left) && !left.isEmpty();
}

CheckTaskResult ProcessingPass::deleteOnServer(int index, const QList<qsizetype> &notArchived)
{
    CheckTaskSetup setup = PrepareTask(CheckMode::Deletion, m_env, index);
    // The mark changes in the task's setup, not in the mailbox. The task then sees these messages
    // as unmarked, so they count in neither deleted nor notDeleted.
    for (qsizetype i : notArchived)
        setup.entries[i][classify::kDeleteMark] = "0";
    TCheckMailThread task(std::move(setup), m_taskObserver);
    // The task lives on this stack frame, so runDeletion must not return before it has ended.
    const CheckTaskResult deletion = m_observer.runDeletion(task);
    m_summary.deleted += deletion.deleted;
    m_summary.notDeleted += deletion.notDeleted;
    return deletion;
}

void ProcessingPass::processMailbox(int index, int position, int mailboxes)
{
    const core::SettingsValues settings = m_env.settings->values();
    // Copies (shared, not duplicated): windows run between the steps.
    const QByteArray name = m_env.mailboxes->at(index).Name;
    const QList<MessageEntry> entries = m_env.mailboxes->at(index).Entries;
    const QList<QByteArray> texts = m_env.mailboxes->at(index).Texts;
    const QList<MessageOrigin> origins = m_env.mailboxes->at(index).Origins;
    const int entryCount = int(entries.size());
    // Each entry takes one step in the loop, one more when learning, and one after the deletion:
    // four entries with learning give a bar of 12, 8 from the loop and 4 at the end.
    m_observer.mailboxStarted(position, mailboxes, name, entryCount * (settings.chAIWork ? 3 : 2));
    m_observer.totalStep();

    QList<classify::LearnSample> samples;
    QList<qsizetype> learned; // the entry of each sample
    QList<archive::ArchiveItem> archived;
    QList<qsizetype> archivedEntries;
    for (int i = 0; i < entryCount; ++i) {
        const MessageEntry &entry = entries.at(i);
        const QByteArray &text = texts.at(i);
        // An earlier pass has done everything else for such an entry; it still takes its loop
        // steps so that the bar comes out even.
        if (origins.value(i).onlyDeletionLeft) {
            m_observer.mailboxStep(settings.chAIWork ? 2 : 1);
            continue;
        }
        if (settings.chAIWork) {
            const mail::MessageSummary summary = mail::summarizeMessage(text);
            samples.append({entry.value(classify::kSubject), summary.JudgedText,
                            entry.value(classify::kSpamMark) == "1", summary.SenderAddress, summary.HeaderLines});
            // Skipped entries make the sample indexes differ from the entry indexes: with entry 1
            // left out, samples 0, 1 and 2 belong to entries 0, 2 and 3.
            learned.append(i);
            m_observer.mailboxStep(1);
        }
        if (entry.value(classify::kWhiteListMark) == "1" && m_env.whiteList)
            m_env.whiteList->AddWhiteListEntry(senderAddress(entry.value(classify::kFrom)));
        if (settings.chArchive && shouldArchive(entry, settings)) {
            archived.append(archive::BuildArchiveEntry(entry, text));
            archivedEntries.append(i);
        }
        m_observer.letEventsRun();
        m_observer.mailboxStep(1);
    }
    m_observer.totalStep();

    // The archive goes first: messages it could not take stay in the list
    // as they are, neither learned nor deleted, until a pass can archive
    // them (deleting them now would lose them for good).
    QList<qsizetype> notArchived;
    if (settings.chArchive && !archived.isEmpty()) {
        QString error;
        // All items go in one call, so a failure holds back every entry that was due for the
        // archive, not just one.
        if (!archive::AppendToArchive(archive::liveArchiveBase(), archived, &error)) {
            core::logLine("Error occured while save archives");
            notArchived = archivedEntries;
            m_observer.errorShown(QString(), QStringLiteral("%1\n%2: %3 messages could not be archived; they stay in "
                                                            "the list, and on the server, for the next processing")
                                                 .arg(error, core::fromCp1251(name))
                                                 .arg(notArchived.size()));
        } else {
            m_summary.archived += int(archived.size());
        }
    }

    // Entries whose deletion alone was left have been learned already.
    if (settings.chAIWork) {
        // Going from the end keeps learned.at(k) matched to samples while samples shrinks. With
        // learned 0, 2, 3 and entry 2 not archived, sample 1 goes and sample 0 is still in place.
        for (qsizetype k = samples.size() - 1; k >= 0; --k) {
            if (notArchived.contains(learned.at(k)))
                samples.removeAt(k);
        }
        if (!samples.isEmpty())
            learn(name, samples);
    }

    // Windows may have run since the copies were taken, so the index may have moved. A mailbox
    // removed meanwhile gets no deletion.
    const int current = m_env.mailboxes->find(name);
    if (current < 0)
        return;
    const CheckTaskResult deletion = deleteOnServer(current, notArchived);

    m_observer.mailboxStep(entryCount);
    m_observer.letEventsRun();
    // Windows ran meanwhile: find the mailbox again, and empty only what
    // this pass worked through.
    const int now = m_env.mailboxes->find(name);
    if (now < 0)
        return;
    TMailBox &after = m_env.mailboxes->at(now);
    // What the server has not deleted for good (no login, a lost
    // connection, a failed QUIT or expunge) is still there: those entries
    // stay so that a later pass can delete them (everything else has been
    // done for them).
    const int worked = qMin(entryCount, int(after.Entries.size()));
    const QSet<qsizetype> left(deletion.entriesLeft.cbegin(), deletion.entriesLeft.cend());
    if (!left.isEmpty()) {
        core::logLine("Error occured while deleting mails");
        const QString reason = deletion.cancelled ? QStringLiteral("cancelled")
            : deletion.error.isEmpty()            ? QStringLiteral("no connection")
                                                  : deletion.error;
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"),
                              QStringLiteral("%1: %2 messages marked for deletion stay on the server and in the "
                                             "list: %3")
                                  .arg(core::fromCp1251(name))
                                  .arg(left.size())
                                  .arg(reason));
    }
    // Here no entry is removed: the flags alone tell the proxy that its mailbox is done.
    if (after.ProxyFlag) {
        after.ProxyDone = true;
        after.ProxyFlag = false;
    } else {
        // The range is capped at what was copied at the start: with 5 entries worked and 7 there
        // now, indexes 4 to 0 are handled and 5 and 6 stay. Going down keeps the lower indexes
        // valid while entries are removed.
        for (int i = worked - 1; i >= 0; --i) {
            if (notArchived.contains(i))
                continue;
            if (left.contains(i))
                after.Origins[i].onlyDeletionLeft = true;
            else
                after.removeAt(i);
        }
    }
    m_env.mailboxes->notifyChanged(now);
    m_observer.totalStep();
    m_observer.letEventsRun();
}

// A failure in the word lists ends the method before the word counts are touched or a snapshot is
// considered; a failure in the word counts is shown, and the snapshot step still runs. The load
// error just picks the word for the log line: when it is empty, the save failed.
void ProcessingPass::learn(const QByteArray &name, const QList<classify::LearnSample> &samples)
{
    const QString basePath = store::AccountList::baseFile(name);
    const QByteArray shownPath = core::toCp1251(basePath);
    // A base that is there but cannot be read is left as it is (a copy may
    // be in the recovery journal); learning into an empty one would replace
    // everything the mailbox has learned.
    QString loadError;
    const QString error =
        classify::LearnMailbox(basePath, samples, m_env.settings->values().tbAIlines, &loadError);
    if (!error.isEmpty()) {
        core::logLine((loadError.isEmpty() ? "Save" : "Load") + QByteArray(" analized db error (\"") + shownPath
                      + "\")");
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"), error);
        return;
    }
    // The word counts learn in either mode, so that switching the analyzer
    // finds them as up to date as the word lists.
    const QString countsPath = classify::statisticalBaseFile(name);
    QString countsLoadError;
    const QString countsError = classify::LearnStatisticalMailbox(
        countsPath, samples, m_env.settings->values().tbAIlines, &countsLoadError);
    if (!countsError.isEmpty()) {
        core::logLine((countsLoadError.isEmpty() ? "Save" : "Load") + QByteArray(" analized db error (\"")
                      + core::toCp1251(countsPath) + "\")");
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"), countsError);
    }
    takeSnapshotAfterLearning(m_env.accounts->find(name));
}

// The index is negative when the account was removed while windows ran. The account is worked on
// as a copy and has to be put back through update to reach the list.
void ProcessingPass::takeSnapshotAfterLearning(int accountIndex)
{
    if (accountIndex < 0)
        return;
    store::TAccount account = m_env.accounts->at(accountIndex);
    backup::CountLearningPass(account);
    m_env.accounts->update(accountIndex, account);
}

} // namespace qv::check
