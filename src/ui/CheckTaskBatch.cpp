/*
 * Runs one background check per mailbox and gathers the outcomes. start() creates the tasks,
 * registers them with the status window and keeps ownership in m_tasks; wait() blocks until they
 * have ended, and only then may the results be read. Refused certificates are put to the user
 * last, one prompt after another.
 */
#include "ui/CheckTaskBatch.h"

#include "check/TCheckMailThread.h"
#include "core/Cp1251.h"
#include "ui/CertificateTrustPrompt.h"
#include "ui/TfrmCheckStatus.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace qv::ui {

CheckTaskBatch::CheckTaskBatch(const check::CheckEnvironment &environment, check::CheckTaskObserver &observer,
                               TfrmCheckStatus &queue)
    : m_environment(environment)
    , m_observer(observer)
    , m_queue(queue)
{
}

// Defined here because the header only forward-declares TCheckMailThread, and destroying the
// unique_ptrs needs the complete type.
CheckTaskBatch::~CheckTaskBatch() = default;

void CheckTaskBatch::start(const QList<int> &mailboxes)
{
    for (const int index : mailboxes) {
        auto task = std::make_unique<check::TCheckMailThread>(
            check::PrepareTask(check::CheckMode::Check, m_environment, index), m_observer);
        m_queue.addTask(task.get());
        task->start();
        m_tasks.push_back(std::move(task));
        if (m_firstStarted < 0)
            m_firstStarted = index;
        // The 10 ms gap runs a local event loop instead of sleeping, so the windows keep
        // repainting and queued reports are handled between starts.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

void CheckTaskBatch::wait()
{
    m_queue.waitForTasks();
    for (auto &task : m_tasks)
        task->wait();
    // Reports a task made just before its end are still queued.
    QCoreApplication::processEvents();
}

void CheckTaskBatch::forEachResult(
    const std::function<void(const QByteArray &, const check::CheckTaskResult &)> &visit) const
{
    for (const auto &task : m_tasks)
        visit(task->mailboxName(), task->result());
}

void CheckTaskBatch::askAboutRefusedCertificates(QWidget *parent) const
{
    for (const auto &task : m_tasks) {
        const check::CheckTaskResult &result = task->result();
        // Without a fingerprint there is nothing to show or store, so such a refusal is passed
        // over.
        if (result.certificateRefused && !result.peerFingerprint.isEmpty()) {
            const store::TAccount &account = task->setup().account;
            CertificateTrustPrompt::ask(parent, core::fromCp1251(account.Server), account.Port, result.peerFingerprint);
        }
    }
}

} // namespace qv::ui
