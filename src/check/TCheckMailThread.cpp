#include "check/TCheckMailThread.h"

#include "check/DeletionJournal.h"
#include "check/SeenUidValidity.h"
#include "classify/JudgeSetup.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "mail/TIMAP2005.h"
#include "mail/TMailMessage2000.h"
#include "mail/TPOP2000.h"
#include "stats/DayCounter.h"
#include "store/LastSeenMarker.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace qv::check {

namespace {

std::atomic<bool> g_applicationEnding{false};

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace

TCheckMailThread::TCheckMailThread(CheckTaskSetup setup, CheckTaskObserver &observer, QObject *parent)
    : QThread(parent), m_setup(std::move(setup)), m_observer(observer)
{
    if (m_setup.mode == CheckMode::ProxyJudging) {
        m_client = m_setup.proxyClient;
        if (m_client)
            m_client->setSkipReadMessages(m_setup.skipReadMessages);
        return;
    }
    const store::TAccount &account = m_setup.account;
    if (account.IMAP)
        m_ownClient = std::make_unique<mail::TIMAP2005>();
    else
        m_ownClient = std::make_unique<mail::TPOP2000>();
    m_ownClient->setHost(core::fromCp1251(account.Server));
    m_ownClient->setPort(account.Port);
    m_ownClient->setUserName(account.UserName);
    m_ownClient->setPassword(account.Password);
    m_ownClient->setSecurity(account.Security);
    m_ownClient->setTimeOut(m_setup.timeOutSeconds);
    m_ownClient->setSkipReadMessages(m_setup.skipReadMessages);
    m_client = m_ownClient.get();
}

TCheckMailThread::~TCheckMailThread()
{
    // Only a task still running in its own thread is stopped: cancelling
    // a client ends every later wait on it too, and a proxy's client goes
    // on serving after its judging.
    if (isRunning()) {
        requestStop();
        wait();
    }
}

void TCheckMailThread::setApplicationEnding(bool ending)
{
    g_applicationEnding.store(ending);
}

void TCheckMailThread::requestStop()
{
    m_stop.store(true);
    if (m_client)
        m_client->Cancel();
}

bool TCheckMailThread::shouldStop() const
{
    return m_stop.load() || g_applicationEnding.load();
}

QByteArray TCheckMailThread::source() const
{
    const store::TAccount &a = m_setup.account;
    return MessageSource(a.IMAP, a.Server, a.Port, a.UserName);
}

QByteArray TCheckMailThread::logPrefix() const
{
    return QByteArray(m_setup.account.IMAP ? "IMAP" : "POP3") + " \"" + m_setup.account.Server + "\" ("
        + m_setup.account.UserName + "): ";
}

void TCheckMailThread::log(const QByteArray &text) const
{
    if (auto *session = core::TLogSession::processLog())
        session->LogFromTask(text);
}

void TCheckMailThread::run()
{
    execute();
}

QByteArray TCheckMailThread::uidValidity() const
{
    if (!m_setup.account.IMAP || !m_client)
        return {};
    return static_cast<const mail::TIMAP2005 *>(m_client)->UidValidity();
}

qint32 TCheckMailThread::markerOf(const QByteArray &uniqueId) const
{
    if (m_setup.account.IMAP)
        return qint32(uniqueId.toUInt());
    return store::LastSeenMarker(uniqueId);
}

bool TCheckMailThread::logIn()
{
    if (m_setup.mode == CheckMode::ProxyJudging)
        return m_client && m_client->IsLoggedIn();
    // Connecting and logging in one task at a time keeps a user with many
    // mailboxes on one server from being taken for an attack.
    QMutexLocker lock(&core::checkLock());
    if (shouldStop())
        return false;
    return m_client->Connect() && m_client->LogIn();
}

CheckTaskResult TCheckMailThread::execute()
{
    CheckTaskResult result;
    result.mode = m_setup.mode;
    const QByteArray name = m_setup.account.Name;
    const bool ownWindowRow = m_setup.mode != CheckMode::ProxyJudging;

    if (ownWindowRow)
        m_observer.taskStatus(name, core::msg(u"msg_status_login"));
    if (!logIn()) {
        result.error = m_client ? m_client->LastError() : QStringLiteral("no connection");
        result.cancelled = shouldStop();
        if (m_client) {
            result.certificateRefused = m_client->CertificateRefused();
            result.peerFingerprint = m_client->PeerFingerprint();
        }
        if (m_client)
            m_client->Drop();
        if (ownWindowRow) {
            m_observer.taskStatus(name, core::msg(u"msg_status_logout"));
            if (!shouldStop())
                QThread::sleep(1);
        }
        if (m_setup.mode == CheckMode::Deletion)
            settleDeletion(result, false);
        m_result = result;
        m_observer.taskEnded(name, result);
        return result;
    }
    result.loggedIn = true;

    const bool deletion = m_setup.mode == CheckMode::Deletion;
    log("connect & login to \"" + m_setup.account.Server + "\", login: " + m_setup.account.UserName);
    if (ownWindowRow)
        m_observer.taskStatus(name, core::msg(deletion ? u"msg_status_delmail" : u"msg_status_retr"));
    log(logPrefix().chopped(2) + (deletion ? ": deleting..." : ": retriving..."));

    result.messageCount = m_client->MessageCount();
    log(logPrefix() + "mails: " + number(result.messageCount));
    bool cancelled = false;
    if (result.messageCount > 0) {
        m_observer.taskProgress(name, 0, result.messageCount);
        if (deletion)
            deleteMessages(result);
        else
            checkMessages(result);
        cancelled = shouldStop();
    } else if (deletion && result.messageCount == 0) {
        // Nothing to look up: no marked message is there any more.
        for (qsizetype k = 0; k < m_setup.entries.size(); ++k) {
            if (m_setup.entries.at(k).value(classify::kDeleteMark) == "1")
                m_missingEntries.append(k);
        }
    }
    finish(result, cancelled);
    m_result = result;
    m_observer.taskEnded(name, result);
    return result;
}

void TCheckMailThread::checkMessages(CheckTaskResult &result)
{
    const QByteArray name = m_setup.account.Name;
    QString baseError;
    const classify::MessageJudge judge = classify::PrepareJudge(m_setup.account, m_setup.settings,
                                                                m_setup.whiteList, m_setup.rules, &baseError);
    if (!baseError.isEmpty())
        log(logPrefix() + core::toCp1251(baseError));
    const int count = result.messageCount;
    const bool skipping = m_client->SkipReadMessages();
    qint32 lastSeen = m_setup.account.LastSeen;
    if (skipping && lastSeen != 0 && m_setup.account.IMAP) {
        const QByteArray seenUnder = SeenUidValidity::read(source());
        const QByteArray validity = uidValidity();
        if (!seenUnder.isEmpty() && !validity.isEmpty() && seenUnder != validity) {
            log(logPrefix() + "the mailbox's UIDVALIDITY is \"" + validity + "\", the last seen UID was taken under \""
                + seenUnder + "\": every message counts as new");
            lastSeen = 0;
            m_uidsRenumbered = true;
        }
    }

    int s = 0;
    // The id the skipping read of the first new message, so it is not asked
    // for twice.
    QByteArray firstNewId;
    if (skipping) {
        // Messages up to and including the one last seen were fetched by an
        // earlier check; the first one above it is new. LastSeen 0 means
        // nothing was seen yet. Markers grow with the message number, so a
        // message whose id cannot be read was seen when a later one was; it
        // counts as new only when no later id says so.
        while (s < count && lastSeen != 0 && !shouldStop()) {
            int at = s;
            QByteArray id = m_client->MarkerText(at + 1);
            while (id.isEmpty() && at + 1 < count && !shouldStop())
                id = m_client->MarkerText(++at + 1);
            const qint32 marker = markerOf(id);
            if (id.isEmpty() || marker > lastSeen) {
                if (at == s)
                    firstNewId = id;
                break;
            }
            if (at > s) {
                const QByteArray unreadable = at == s + 1 ? "#" + number(s + 1) : "#" + number(s + 1) + "-#" + number(at);
                log(logPrefix() + "unreadable id of mail " + unreadable + " passed over: mail #" + number(at + 1)
                    + " was seen");
            }
            m_lastMarker = marker;
            m_markerRead = true;
            m_skipCounter += at + 1 - s;
            s = at + 1;
        }
        if (shouldStop())
            return;
        if (s >= count) {
            // Nothing new: no QUIT, the proxy reads the flag.
            result.nothingNew = true;
            if (!m_setup.account.IMAP && m_client->MailMessage())
                m_client->MailMessage()->NothingNew = true;
            return;
        }
    }

    // No pause between messages: the task has its own thread, and a
    // millisecond per message would make a check of a big mailbox several
    // times slower than the fetching itself.
    for (; s < count; ++s) {
        if (shouldStop())
            return;
        const int messageNumber = s + 1;
        const QByteArray id = firstNewId.isEmpty() ? m_client->MarkerText(messageNumber) : firstNewId;
        firstNewId.clear();
        const qint32 marker = markerOf(id);
        if (!skipping)
            m_observer.lastSeenChanged(name, marker);
        judgeAndStore(messageNumber, id, judge, result);
        // A fetch cut short by a cancel does not count as seen: the message
        // is fetched again by the next check.
        if (shouldStop())
            return;
        m_lastMarker = marker;
        m_markerRead = true;
        m_observer.taskProgress(name, messageNumber, count);
    }
}

void TCheckMailThread::judgeAndStore(int messageNumber, const QByteArray &uniqueId,
                                     const classify::MessageJudge &judge, CheckTaskResult &result)
{
    QElapsedTimer fetchTime;
    fetchTime.start();
    const bool fetched = judge.settings.headersOnly ? m_client->FetchTop(messageNumber, 0)
                                                    : m_client->FetchMessage(messageNumber);
    const qint64 fetchMs = fetchTime.elapsed();
    if (!fetched)
        log(logPrefix() + "error retrieve #" + number(messageNumber));
    const QByteArray text = fetched ? m_client->FetchedText() : QByteArray();
    if (text.isEmpty()) {
        log("Fail to get mail " + number(messageNumber - 1) + " body");
        return;
    }
    const classify::JudgeResult judged = classify::JudgeMessage(text, judge);
    if (m_setup.settings.chUseStatistic && m_setup.dayStat)
        m_setup.dayStat->countMessage(judged.judgeClass, judged.size, fetchMs);
    if (!judged.ruleError.isEmpty())
        log(logPrefix() + "process rule error on mail #" + number(messageNumber));
    MessageOrigin origin{messageNumber, uniqueId, source(), uidValidity()};
    origin.wholeText = !judge.settings.headersOnly;
    m_observer.messageStored(m_setup.account.Name, judged.entry, text, origin);
    ++result.stored;
}

int TCheckMailThread::locateMessage(int expected, const QByteArray &uniqueId)
{
    if (uniqueId.isEmpty())
        return 0;
    if (expected >= 1 && expected <= m_client->MessageCount() && m_client->MarkerText(expected) == uniqueId)
        return expected;
    return m_client->FindMessage(uniqueId);
}

void TCheckMailThread::deleteMessages(CheckTaskResult &result)
{
    // Every marked message is found first: an IMAP deletion records them
    // all before it flags the first.
    const QList<DeletionTarget> targets = deletionTargets(result);
    if (shouldStop())
        return;
    QList<quint64> flaggedAlready;
    if (m_setup.account.IMAP && !recordDeletion(targets, flaggedAlready, result))
        return;
    const QByteArray name = m_setup.account.Name;
    for (const DeletionTarget &target : targets) {
        if (shouldStop())
            return;
        // A message flagged again for a cut-off pass would be refused as
        // missing by a second STORE (the server reports no changed flags).
        if (flaggedAlready.contains(target.uniqueId.toULongLong())
            || m_client->DeleteIdentified(target.number, target.uniqueId)) {
            m_flaggedEntries.append(target.entry);
        } else {
            log(logPrefix() + "error deleting #" + number(target.entry + 1));
            if (result.error.isEmpty())
                result.error = m_client->LastError();
        }
        m_observer.taskProgress(name, int(target.entry + 1), result.messageCount);
    }
}

void TCheckMailThread::deletionFailed(CheckTaskResult &result, const QString &reason) const
{
    log(logPrefix() + "nothing deleted: " + core::toCp1251(reason));
    result.error = reason;
}

void TCheckMailThread::settleDeletion(CheckTaskResult &result, bool madeFinal) const
{
    int marked = 0;
    result.entriesLeft.clear();
    for (qsizetype k = 0; k < m_setup.entries.size(); ++k) {
        if (m_setup.entries.at(k).value(classify::kDeleteMark) == "1") {
            ++marked;
            if (!m_missingEntries.contains(k) && !(madeFinal && m_flaggedEntries.contains(k)))
                result.entriesLeft.append(k);
        } else if (m_flagsLeft.contains(k)) {
            result.entriesLeft.append(k);
        }
    }
    result.deleted = madeFinal ? int(m_flaggedEntries.size()) : 0;
    result.notDeleted = marked - result.deleted;
}

QList<TCheckMailThread::DeletionTarget> TCheckMailThread::deletionTargets(CheckTaskResult &result)
{
    QList<DeletionTarget> targets;
    const QByteArray validity = uidValidity();
    for (qsizetype k = 0; k < m_setup.entries.size() && !shouldStop(); ++k) {
        if (m_setup.entries.at(k).value(classify::kDeleteMark) != "1")
            continue;
        const MessageOrigin origin = m_setup.origins.value(k);
        const QByteArray notDeleted = logPrefix() + "mail #" + number(k + 1) + " not deleted: ";
        // The entry names its server message by unique id; the number is
        // only where it was at the check. A message another client has
        // removed since is left alone, and so is every other message.
        int found = 0;
        if (origin.source != source()) {
            log(notDeleted + "it was fetched from " + origin.source);
        } else if (origin.uidValidity != validity) {
            // The server has renumbered the mailbox's UIDs since the check.
            log(notDeleted + "the mailbox's UIDVALIDITY is \"" + validity + "\", at the check it was \""
                + origin.uidValidity + '"');
        } else if ((found = locateMessage(origin.number, origin.uniqueId)) == 0 && !m_client->IsLoggedIn()) {
            // The connection is gone, not the message: a later pass looks again.
            log(notDeleted + "the connection was lost");
            if (result.error.isEmpty())
                result.error = m_client->LastError();
            continue;
        } else if (found == 0) {
            log(notDeleted + "no message with id \"" + origin.uniqueId + "\" on the server");
        }
        if (found == 0)
            m_missingEntries.append(k);
        else
            targets.append({k, found, origin.uniqueId});
    }
    return targets;
}

bool TCheckMailThread::recordDeletion(const QList<DeletionTarget> &targets, QList<quint64> &flagged,
                                      CheckTaskResult &result)
{
    auto *imap = static_cast<mail::TIMAP2005 *>(m_client);
    QString error;
    PendingDeletion left;
    if (!DeletionJournal::read(source(), left, &error)) {
        deletionFailed(result, error);
        return false;
    }
    PendingDeletion record{uidValidity(), {}};
    QList<quint64> unmarkedSince;
    if (!left.isEmpty() && left.uidValidity != record.uidValidity) {
        // The UIDs name other messages now: their flags cannot be told apart.
        log(logPrefix() + number(left.uids.size()) + " deletions left by an earlier pass dropped: the mailbox's "
            "UIDVALIDITY has changed");
    } else if (!left.isEmpty()) {
        // Messages the user has unmarked since stay, and lose the flag.
        QList<quint64> unmarked;
        for (qsizetype k = 0; k < m_setup.entries.size(); ++k) {
            const MessageOrigin origin = m_setup.origins.value(k);
            if (m_setup.entries.at(k).value(classify::kDeleteMark) != "1" && origin.source == source()
                && left.uids.contains(origin.uniqueId.toULongLong())) {
                unmarked.append(origin.uniqueId.toULongLong());
                m_flagsLeft.append(k);
            }
        }
        for (quint64 uid : std::as_const(left.uids))
            (unmarked.contains(uid) ? unmarkedSince : record.uids).append(uid);
    }
    const QList<quint64> leftOver = record.uids;
    for (const DeletionTarget &target : targets) {
        const quint64 uid = target.uniqueId.toULongLong();
        if (uid != 0 && !record.uids.contains(uid))
            record.uids.append(uid);
    }
    // The flags go before the record: a record without the UIDs while their
    // flags stay would leave them to the next CLOSE.
    if (!unmarkedSince.isEmpty()) {
        log(logPrefix() + "clearing the \\Deleted flag of " + number(unmarkedSince.size())
            + " messages unmarked since an earlier pass");
        if (!imap->UndeleteUids(unmarkedSince)) {
            deletionFailed(result, m_client->LastError());
            return false;
        }
    }
    if (record != left && !DeletionJournal::write(source(), record, &error)) {
        deletionFailed(result, error);
        return false;
    }
    m_flagsLeft.clear();
    m_deletionRecorded = !record.isEmpty();
    if (!leftOver.isEmpty()) {
        log(logPrefix() + "finishing " + number(leftOver.size()) + " deletions left by an earlier pass");
        if (imap->DeleteUids(leftOver)) {
            flagged = leftOver;
        } else {
            log(logPrefix() + core::toCp1251(m_client->LastError()));
            m_deletionRecorded = false; // kept for the next pass
        }
    }
    return true;
}

void TCheckMailThread::finish(CheckTaskResult &result, bool cancelled)
{
    const QByteArray name = m_setup.account.Name;
    result.cancelled = cancelled;
    if (cancelled) {
        if (m_setup.mode != CheckMode::ProxyJudging)
            m_observer.taskStatus(name, core::msg(u"msg_status_cancel"));
        log(logPrefix() + "canceled");
    }
    const bool deletion = m_setup.mode == CheckMode::Deletion;
    // Deletions count once the server has made them final; a cancelled IMAP
    // deletion leaves its flags to the next pass (the journal names them).
    bool madeFinal = false;
    if (m_setup.account.IMAP) {
        auto *imap = static_cast<mail::TIMAP2005 *>(m_client);
        madeFinal = deletion && !cancelled && imap->Expunge();
        if (deletion && !cancelled && !madeFinal && !m_flaggedEntries.isEmpty()) {
            log(logPrefix() + "CLOSE failed: " + number(m_flaggedEntries.size()) + " deletions not made final");
            result.error = m_client->LastError();
        }
        // Until the expunge, the record lets the next pass finish the work.
        QString error;
        if (madeFinal && m_deletionRecorded && !DeletionJournal::write(source(), {}, &error))
            log(logPrefix() + core::toCp1251(error));
        if (m_ownClient)
            imap->SendLogOutNoWait();
    } else if (!result.nothingNew) {
        // QUIT makes the deletions final; without its answer the server
        // undoes them.
        madeFinal = static_cast<mail::TPOP2000 *>(m_client)->LogOut();
        if (!madeFinal && deletion && !m_flaggedEntries.isEmpty()) {
            log(logPrefix() + "QUIT failed: " + number(m_flaggedEntries.size()) + " deletions not made final");
            result.error = m_client->LastError();
        }
    }
    if (m_ownClient)
        m_ownClient->Drop();
    if (deletion)
        settleDeletion(result, madeFinal);

    if (!deletion && result.messageCount > 0)
        m_observer.skippedChanged(name, m_skipCounter, m_skipCounter);
    if (m_client->SkipReadMessages() && m_setup.mode != CheckMode::Deletion
        && (m_uidsRenumbered || (m_markerRead && m_lastMarker > m_setup.account.LastSeen))) {
        // After a renumbering the new last UID may well be lower: it
        // replaces the old one whatever it is (0 when nothing was read).
        const qint32 marker = m_markerRead ? m_lastMarker : 0;
        m_setup.account.LastSeen = marker;
        m_observer.lastSeenChanged(name, marker);
    }
    // Kept in memory beside the LastSeen it belongs to: the owner writes it
    // once that LastSeen is in accounts.dat.
    if (m_setup.account.IMAP && m_setup.mode != CheckMode::Deletion && (m_markerRead || m_uidsRenumbered))
        SeenUidValidity::note(source(), uidValidity());
}

} // namespace qv::check
