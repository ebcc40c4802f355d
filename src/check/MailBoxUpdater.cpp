/*
 * Looks up each reported mailbox by name under the mutex and changes the list it finds it in. A
 * name that is gone changes nothing, though status, progress and end signals still go out. Stored
 * messages and skip counts are written silently; views hear of them with the next progress or end
 * report.
 */
#include "check/MailBoxUpdater.h"

#include "check/MailBoxList.h"
#include "store/AccountList.h"

#include <QMutexLocker>

namespace qv::check {

MailBoxUpdater::MailBoxUpdater(MailBoxList &mailboxes, store::AccountList &accounts, QObject *parent)
    : QObject(parent), m_mailboxes(mailboxes), m_accounts(accounts)
{
}

void MailBoxUpdater::taskStatus(const QByteArray &mailbox, const QString &text)
{
    Q_EMIT statusChanged(mailbox, text);
}

void MailBoxUpdater::taskProgress(const QByteArray &mailbox, int done, int count)
{
    {
        // mailboxChanged goes out under this lock, so a directly connected slot must not call back
        // into this object.
        QMutexLocker lock(&m_mutex);
        const int index = m_mailboxes.find(mailbox);
        if (index >= 0)
            m_mailboxes.notifyChanged(index);
    }
    // Emitted after the lock is released, so a direct slot may call back here.
    Q_EMIT progressChanged(mailbox, done, count);
}

void MailBoxUpdater::messageStored(const QByteArray &mailbox, const MessageEntry &entry, const QByteArray &text,
                                   const MessageOrigin &origin)
{
    QMutexLocker lock(&m_mutex);
    if (TMailBox *box = m_mailboxes.mailbox(mailbox))
        box->append(entry, text, origin);
}

void MailBoxUpdater::skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter)
{
    QMutexLocker lock(&m_mutex);
    if (TMailBox *box = m_mailboxes.mailbox(mailbox)) {
        box->Skipped = skipped;
        box->SkipCounter = skipCounter;
    }
}

void MailBoxUpdater::lastSeenChanged(const QByteArray &mailbox, qint32 marker)
{
    QMutexLocker lock(&m_mutex);
    const int index = m_accounts.find(mailbox);
    if (index < 0)
        return;
    // Copied from the list now, so update() puts back the account's current fields with only
    // LastSeen changed.
    store::TAccount account = m_accounts.at(index);
    account.LastSeen = marker;
    m_accounts.update(index, account);
}

void MailBoxUpdater::taskEnded(const QByteArray &mailbox, const CheckTaskResult &result)
{
    {
        QMutexLocker lock(&m_mutex);
        const int index = m_mailboxes.find(mailbox);
        if (index >= 0)
            m_mailboxes.notifyChanged(index);
    }
    Q_EMIT ended(mailbox, result);
}

} // namespace qv::check
