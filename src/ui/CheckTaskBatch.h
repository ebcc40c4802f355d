#pragma once

#include "check/CheckEnvironment.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace qv::check {
class CheckTaskObserver;
class TCheckMailThread;
struct CheckTaskResult;
} // namespace qv::check

namespace qv::ui {

class TfrmCheckStatus;

// The tasks of one check command: one per mailbox, each shown in the task
// window and started 10 ms after the one before, then waited for together.
// User-interface thread only; the tasks run on their own threads.
class CheckTaskBatch
{
public:
    CheckTaskBatch(const check::CheckEnvironment &environment, check::CheckTaskObserver &observer,
                   TfrmCheckStatus &queue);
    ~CheckTaskBatch();

    // Starts a task for each mailbox index in `mailboxes`.
    void start(const QList<int> &mailboxes);
    int count() const { return int(m_tasks.size()); }
    // The mailbox of the first task started; -1 without one.
    int firstStarted() const { return m_firstStarted; }
    // Waits for every task to end; the reports the tasks made just before
    // their end are handled before it returns.
    void wait();
    // After wait(): each task's mailbox (Windows-1251) with its result.
    void forEachResult(const std::function<void(const QByteArray &, const check::CheckTaskResult &)> &visit) const;
    // After wait(): a server whose certificate is not trusted yet; the user
    // decides and the next check uses the answer.
    void askAboutRefusedCertificates(QWidget *parent) const;

private:
    check::CheckEnvironment m_environment;
    check::CheckTaskObserver &m_observer;
    TfrmCheckStatus &m_queue;
    std::vector<std::unique_ptr<check::TCheckMailThread>> m_tasks;
    int m_firstStarted = -1;
};

} // namespace qv::ui
