#include "check/ProcessingPass.h"

#include "archive/ArchiveStore.h"
#include "backup/BaseRollback.h"
#include "classify/AnalyzerBase.h"
#include "classify/StatisticalAnalyzer.h"
#include "check/DeletionJournal.h"
#include "check/MailBoxList.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "mail/MessageSummary.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"

namespace qv::check {

namespace {

using classify::EntryField;

// The sender's address of a From field: the text between the first "<" and
// the next ">", or the whole field when it has no "<".
QByteArray whiteListAddress(const QByteArray &from)
{
    const qsizetype open = from.indexOf('<');
    if (open < 0)
        return from;
    const qsizetype close = from.indexOf('>', open + 1);
    return close < 0 ? from.mid(open + 1) : from.mid(open + 1, close - open - 1);
}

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

CheckTaskResult ProcessingPass::deleteOnServer(int index)
{
    TCheckMailThread task(PrepareTask(CheckMode::Deletion, m_env, index), m_taskObserver);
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
    m_observer.mailboxStarted(position, mailboxes, name, entryCount * (settings.chAIWork ? 3 : 2));
    m_observer.totalStep();

    QList<classify::LearnSample> samples;
    QList<archive::ArchiveItem> archived;
    for (int i = 0; i < entryCount; ++i) {
        const MessageEntry &entry = entries.at(i);
        const QByteArray &text = texts.at(i);
        if (origins.value(i).onlyDeletionLeft) {
            m_observer.mailboxStep(settings.chAIWork ? 2 : 1);
            continue;
        }
        if (settings.chAIWork) {
            const mail::MessageSummary summary = mail::summarizeMessage(text);
            samples.append({entry.value(classify::kSubject), summary.JudgedText,
                            entry.value(classify::kSpamMark) == "1", summary.SenderAddress, summary.HeaderLines});
            m_observer.mailboxStep(1);
        }
        if (entry.value(classify::kWhiteListMark) == "1" && m_env.whiteList)
            m_env.whiteList->AddWhiteListEntry(whiteListAddress(entry.value(classify::kFrom)));
        if (settings.chArchive && shouldArchive(entry, settings))
            archived.append(archive::BuildArchiveEntry(entry, text));
        m_observer.letEventsRun();
        m_observer.mailboxStep(1);
    }
    m_observer.totalStep();

    // Entries whose deletion alone was left have been learned already.
    if (settings.chAIWork && !samples.isEmpty())
        learn(name, samples);

    if (settings.chArchive && !archived.isEmpty()) {
        QString error;
        if (!archive::AppendToArchive(archive::liveArchiveBase(), archived, &error)) {
            core::logLine("Error occured while save archives");
            m_observer.errorShown(QString(), error);
        }
    }

    const int current = m_env.mailboxes->find(name);
    if (current < 0)
        return;
    const CheckTaskResult deletion = deleteOnServer(current);

    m_observer.mailboxStep(entryCount);
    m_observer.letEventsRun();
    // Windows ran meanwhile: find the mailbox again, and empty only what
    // this pass worked through.
    const int now = m_env.mailboxes->find(name);
    if (now < 0)
        return;
    TMailBox &after = m_env.mailboxes->at(now);
    // Without a login nothing was deleted: the marked messages are still on
    // the server, and their entries stay so that a later pass can delete
    // them (everything else has been done for them).
    const int worked = qMin(entryCount, int(after.Entries.size()));
    int left = 0;
    if (!deletion.loggedIn) {
        for (int i = 0; i < worked; ++i)
            left += after.Entries.at(i).value(classify::kDeleteMark) == "1" ? 1 : 0;
    }
    if (left > 0) {
        core::logLine("Error occured while deleting mails");
        m_summary.notDeleted += left;
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"),
                              QStringLiteral("%1: %2 messages marked for deletion stay on the server and in the "
                                             "list: %3")
                                  .arg(core::fromCp1251(name))
                                  .arg(left)
                                  .arg(deletion.error.isEmpty() ? QStringLiteral("no connection") : deletion.error));
    }
    if (after.ProxyFlag) {
        after.ProxyDone = true;
        after.ProxyFlag = false;
    } else {
        for (int i = worked - 1; i >= 0; --i) {
            if (left > 0 && after.Entries.at(i).value(classify::kDeleteMark) == "1")
                after.Origins[i].onlyDeletionLeft = true;
            else
                after.removeAt(i);
        }
    }
    m_env.mailboxes->notifyChanged(now);
    m_observer.totalStep();
    m_observer.letEventsRun();
}

void ProcessingPass::learn(const QByteArray &name, const QList<classify::LearnSample> &samples)
{
    const QString basePath = store::AccountList::baseFile(name);
    const QByteArray shownPath = core::toCp1251(basePath);
    // A base that is there but cannot be read is left as it is (a copy may
    // be in the recovery journal); learning into an empty one would replace
    // everything the mailbox has learned.
    const classify::AnalyzerBaseLoad loaded = classify::LoadAnalyzerBase(basePath);
    if (!loaded.ok()) {
        core::logLine("Load analized db error (\"" + shownPath + "\")");
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"), loaded.error);
        return;
    }
    const QString saveError = classify::SaveAnalyzerBase(
        basePath, classify::MergeLearning(loaded.base, samples, m_env.settings->values().tbAIlines));
    if (!saveError.isEmpty()) {
        core::logLine("Save analized db error (\"" + shownPath + "\")");
        m_observer.errorShown(core::msg(u"msg_AttentionHeader"), saveError);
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

void ProcessingPass::takeSnapshotAfterLearning(int accountIndex)
{
    if (accountIndex < 0)
        return;
    store::TAccount account = m_env.accounts->at(accountIndex);
    backup::CountLearningPass(account);
    m_env.accounts->update(accountIndex, account);
}

} // namespace qv::check
