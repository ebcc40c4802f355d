#pragma once

#include "proxy/ProxyDesk.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <atomic>

namespace qv::ui {

class Tmain;
class TfrmMailTrans;

// The proxy sessions' way to the desktop's windows. Every call arrives on a
// session thread and is handed to the main window's thread as a queued call;
// none of them waits for the user. The two questions a session asks without
// waiting (is processing running, is the program ending) are answered from
// flags the main window keeps up to date.
class DesktopProxyDesk : public QObject, public proxy::ProxyDesk
{
    Q_OBJECT
public:
    explicit DesktopProxyDesk(Tmain *main);
    ~DesktopProxyDesk() override;

    bool processingRunning() override { return m_processing.load(); }
    void warnProcessingRunning() override;
    void sessionStarted() override;
    void sessionEnded() override;
    int openTransfer(const QByteArray &mailbox1251, int count) override;
    void transferProgress(int transfer, int done, int count) override;
    void closeTransfer(int transfer) override;
    void showMailForReview() override;
    void armWaitingMail() override;
    void requestProcessing() override;
    bool applicationEnding() override { return m_ending.load(); }

    // Kept by the main window.
    void setProcessing(bool running) { m_processing = running; }
    void setEnding() { m_ending = true; }
    // Transfer windows open now.
    int openTransfers() const { return int(m_transfers.size()); }

private:
    template<typename Work>
    void onMain(Work &&work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    QPointer<Tmain> m_main;
    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_nextTransfer{0};
    QHash<int, QPointer<TfrmMailTrans>> m_transfers; // main thread only
    int m_sessions = 0;                              // main thread only
    bool m_hiddenBeforeSessions = false;             // main thread only
};

} // namespace qv::ui
