/*
 * Turns each report of a check task into a queued call that repeats it on the target in the
 * context object's thread. The task's thread does not wait for delivery, so the target may lag
 * behind the task. This object and the target must outlive the calls still queued, since each call
 * uses both.
 */
#include "check/QueuedCheckObserver.h"

#include <QMetaObject>

namespace qv::check {

QueuedCheckObserver::QueuedCheckObserver(QObject *context, CheckTaskObserver &target)
    : m_context(context), m_target(target)
{
}

// The pointer is null once the context is destroyed, and Qt discards calls still queued for it.
template<typename Call>
void QueuedCheckObserver::post(Call &&call)
{
    // A queued call to one context keeps the order in which it was posted.
    if (QObject *context = m_context.data())
        QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
}

void QueuedCheckObserver::taskStatus(const QByteArray &mailbox, const QString &text)
{
    post([this, mailbox, text] { m_target.taskStatus(mailbox, text); });
}

void QueuedCheckObserver::taskProgress(const QByteArray &mailbox, int done, int count)
{
    post([this, mailbox, done, count] { m_target.taskProgress(mailbox, done, count); });
}

void QueuedCheckObserver::messageStored(const QByteArray &mailbox, const MessageEntry &entry,
                                        const QByteArray &text, const MessageOrigin &origin)
{
    // All four are captured by value: the references are good only until the caller goes on.
    post([this, mailbox, entry, text, origin] { m_target.messageStored(mailbox, entry, text, origin); });
}

void QueuedCheckObserver::skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter)
{
    post([this, mailbox, skipped, skipCounter] { m_target.skippedChanged(mailbox, skipped, skipCounter); });
}

void QueuedCheckObserver::lastSeenChanged(const QByteArray &mailbox, qint32 marker)
{
    post([this, mailbox, marker] { m_target.lastSeenChanged(mailbox, marker); });
}

void QueuedCheckObserver::taskEnded(const QByteArray &mailbox, const CheckTaskResult &result)
{
    post([this, mailbox, result] { m_target.taskEnded(mailbox, result); });
}

} // namespace qv::check
