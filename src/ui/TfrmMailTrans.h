#pragma once

#include <QByteArray>
#include <QPoint>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace qv::ui {

// The transfer window of one POP3 proxy judging: a small borderless window
// on top of the others (201 × 39, translucent) with the mailbox name
// (`lbMail`), a bar (`Progress`) and the position (`lbPos`, "(0/0)" until
// the transfer starts). It stands next to the task bar, can be dragged
// anywhere, and refuses to close until its judging allows it
// (allowClose()); on closing it tells transferClosed() and frees itself.
// The session itself marks the mailbox's ProxyDone, in order with its other
// changes to the mailbox.
//
// The desktop's ProxyDesk opens one per openTransfer() and drives it with
// transferProgress()/closeTransfer(), on the user-interface thread.
class TfrmMailTrans : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 201;
    static constexpr int kHeight = 39;
    static constexpr double kOpacity = 200.0 / 255.0;

    explicit TfrmMailTrans(QWidget *parent = nullptr);
    ~TfrmMailTrans() override;

    // Number of transfer windows that exist now (the close query and the
    // tray's restore refuse while any does).
    static int openCount();

    // The mailbox name, bar 0 of `count`, "(1/count)".
    void startTransfer(const QByteArray &mailbox1251, int count);
    // Message `done` of `count` judged: the bar and "(done/count)".
    void setProgress(int done, int count);
    // Judging has ended: the window may close now.
    void allowClose() { m_closeAllowed = true; }
    bool closeAllowed() const { return m_closeAllowed; }
    // Places the window next to the task bar, shows it on top and brings it
    // to the foreground.
    void showTransfer();

    QByteArray mailbox() const { return m_mailbox; }
    QLabel *mailLabel() const { return m_lbMail; }
    QLabel *positionLabel() const { return m_lbPos; }
    QProgressBar *progress() const { return m_progress; }

Q_SIGNALS:
    void transferClosed(const QByteArray &mailbox1251);

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_lbMail;
    QProgressBar *m_progress;
    QLabel *m_lbPos;
    QByteArray m_mailbox;
    QPoint m_dragOffset;
    bool m_closeAllowed = false;
    bool m_closed = false;
};

} // namespace qv::ui
