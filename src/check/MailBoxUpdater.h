#pragma once

#include "check/CheckTaskObserver.h"

#include <QMutex>
#include <QObject>

namespace qv::store {
class AccountList;
}

namespace qv::check {

class MailBoxList;

// Applies what tasks report to the mailbox list and the account list, then
// tells the views through its signals. Every call holds one lock, so the
// command line may hand it to tasks running in parallel while its own
// thread waits; the desktop puts a QueuedCheckObserver in front of it so the
// lists change only on the user-interface thread.
class MailBoxUpdater : public QObject, public CheckTaskObserver
{
    Q_OBJECT
public:
    MailBoxUpdater(MailBoxList &mailboxes, store::AccountList &accounts, QObject *parent = nullptr);

    void taskStatus(const QByteArray &mailbox, const QString &text) override;
    void taskProgress(const QByteArray &mailbox, int done, int count) override;
    void messageStored(const QByteArray &mailbox, const MessageEntry &entry, const QByteArray &text,
                       const MessageOrigin &origin) override;
    void skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter) override;
    void lastSeenChanged(const QByteArray &mailbox, qint32 marker) override;
    void taskEnded(const QByteArray &mailbox, const CheckTaskResult &result) override;

Q_SIGNALS:
    void statusChanged(const QByteArray &mailbox, const QString &text);
    void progressChanged(const QByteArray &mailbox, int done, int count);
    void ended(const QByteArray &mailbox, const qv::check::CheckTaskResult &result);

private:
    QMutex m_mutex;
    MailBoxList &m_mailboxes;
    store::AccountList &m_accounts;
};

} // namespace qv::check
