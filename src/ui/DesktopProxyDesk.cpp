/*
 * Carries calls from proxy session threads to the main window's thread through onMain(), whose
 * queued calls run later and in the order one thread made them. Window pointers, the transfer
 * table and the session count are touched only inside those calls, so they need no lock. The main
 * window may be gone when a call runs, hence the checks of m_main.
 */
#include "ui/DesktopProxyDesk.h"

#include "ui/TfrmMailTrans.h"
#include "ui/Tmain.h"

namespace qv::ui {

DesktopProxyDesk::DesktopProxyDesk(Tmain *main) : QObject(main), m_main(main) {}

DesktopProxyDesk::~DesktopProxyDesk()
{
    // allowClose() comes before close() here as in closeTransfer(), so that the window accepts
    // being closed by the program.
    for (const QPointer<TfrmMailTrans> &window : std::as_const(m_transfers))
        if (window) {
            window->allowClose();
            window->close();
        }
}

void DesktopProxyDesk::warnProcessingRunning()
{
    onMain([this] {
        if (m_main)
            m_main->warnProcessFirst();
    });
}

void DesktopProxyDesk::sessionStarted()
{
    // Only the first of overlapping sessions saves the mark. With two sessions the count goes 0,
    // 1, 2, 1, 0: saved at the first step, restored at the last.
    onMain([this] {
        if (!m_main)
            return;
        // The timed check stays off while a client is served.
        if (m_sessions++ == 0)
            m_hiddenBeforeSessions = m_main->hiddenMark();
        m_main->setHiddenMark(false);
    });
}

void DesktopProxyDesk::sessionEnded()
{
    onMain([this] {
        if (!m_main || m_sessions == 0)
            return;
        // The old mark comes back; a transfer that sent the window to the
        // tray meanwhile leaves it hidden, and a hidden window must keep the
        // timed check going.
        if (--m_sessions == 0)
            m_main->setHiddenMark(m_hiddenBeforeSessions || !m_main->isVisible());
        m_main->refreshMailboxes();
    });
}

int DesktopProxyDesk::openTransfer(const QByteArray &mailbox1251, int count)
{
    // The handle is returned before the window exists. Later calls from the same session are
    // queued behind this one, so they find the window; an unknown handle yields null and is
    // ignored.
    const int handle = ++m_nextTransfer;
    onMain([this, handle, mailbox1251, count] {
        if (!m_main)
            return;
        auto *window = new TfrmMailTrans(nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        m_transfers.insert(handle, window);
        m_main->setTransferWindowOpen(true);
        // Runs however the window goes away, so the table holds only living windows and the main
        // window's flag falls with the last one.
        connect(window, &QObject::destroyed, this, [this, handle] {
            m_transfers.remove(handle);
            if (m_main)
                m_main->setTransferWindowOpen(!m_transfers.isEmpty());
        });
        window->startTransfer(mailbox1251, count);
        m_main->goToTray();
        window->showTransfer();
    });
    return handle;
}

void DesktopProxyDesk::transferProgress(int transfer, int done, int count)
{
    onMain([this, transfer, done, count] {
        if (TfrmMailTrans *window = m_transfers.value(transfer))
            window->setProgress(done, count);
    });
}

void DesktopProxyDesk::closeTransfer(int transfer)
{
    onMain([this, transfer] {
        if (TfrmMailTrans *window = m_transfers.value(transfer)) {
            window->allowClose();
            window->close();
        }
        if (m_main)
            m_main->refreshMailboxes();
    });
}

void DesktopProxyDesk::showMailForReview()
{
    onMain([this] {
        if (m_main)
            m_main->showMailForReview();
    });
}

void DesktopProxyDesk::armWaitingMail()
{
    onMain([this] {
        if (m_main)
            m_main->armWaitingMail();
    });
}

void DesktopProxyDesk::requestProcessing()
{
    onMain([this] {
        // The ending flag is read when the queued call runs, not when it was made, so a request
        // overtaken by the program's end is dropped.
        if (m_main && !m_ending.load())
            m_main->processRequestedByProxy();
    });
}

} // namespace qv::ui
