#pragma once

#include "check/CheckTaskObserver.h"

#include <QPointer>

namespace qv::check {

// Hands every report of a task over to the thread of `context` (the
// user-interface thread) and delivers it there to `target`, in the order the
// task made them. Reports that arrive after `context` is gone are dropped.
class QueuedCheckObserver : public CheckTaskObserver
{
public:
    QueuedCheckObserver(QObject *context, CheckTaskObserver &target);

    void taskStatus(const QByteArray &mailbox, const QString &text) override;
    void taskProgress(const QByteArray &mailbox, int done, int count) override;
    void messageStored(const QByteArray &mailbox, const MessageEntry &entry, const QByteArray &text,
                       const MessageOrigin &origin) override;
    void skippedChanged(const QByteArray &mailbox, qint32 skipped, qint32 skipCounter) override;
    void lastSeenChanged(const QByteArray &mailbox, qint32 marker) override;
    void taskEnded(const QByteArray &mailbox, const CheckTaskResult &result) override;

private:
    template<typename Call>
    void post(Call &&call);

    QPointer<QObject> m_context;
    CheckTaskObserver &m_target;
};

} // namespace qv::check
