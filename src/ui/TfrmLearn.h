#pragma once

#include "check/ProcessingPass.h"

#include <QDialog>
#include <QPoint>
#include <QStringList>
#include <QTimer>

#include <functional>

class QLabel;
class QProgressBar;

namespace qv::ui {

class TfrmCheckStatus;

// The processing window ("Обработка"): shown modally by the process command,
// it runs one processing pass when it is activated and closes itself one
// second after the pass. While the pass runs it shows the wait cursor and
// refuses to close.
//
// Full layout (397 × 93, centred on the main window): a picture, the text
// "Идет обработка писем, пожалуйста подождите...", the bars `ProgressTotal`
// (over the mailboxes) and `Progress` (over the current mailbox's
// messages), the position `lbPosition` and the mailbox `lbMailBox`. Compact
// layout while the program sits in the tray (140 × 43, translucent, rounded,
// next to the task bar): the two bars only.
//
// The deletion of each mailbox runs as a task in the task queue window
// (shown modally, or its progress strip while in the tray); the tasks'
// reports must reach that window, i.e. `taskObserver` is the queued observer
// in front of the MailBoxUpdater that the queue window follows.
// User-interface thread only.
class TfrmLearn : public QDialog, public check::ProcessingObserver
{
    Q_OBJECT
public:
    static constexpr int kFullWidth = 397;
    static constexpr int kFullHeight = 93;
    static constexpr int kCompactWidth = 140;
    static constexpr int kCompactHeight = 43;
    static constexpr int kBarHeight = 15;
    static constexpr double kCompactOpacity = 200.0 / 255.0;

    TfrmLearn(const check::CheckEnvironment &env, check::CheckTaskObserver &taskObserver, TfrmCheckStatus *queue,
              QWidget *parent = nullptr);
    ~TfrmLearn() override;

    // Whether the program sits in the tray (default: the parent window is
    // hidden or minimised). Decides the layout when the window is shown.
    void setTrayQuery(std::function<bool()> inTray);

    // The main window was minimised (true) or shown again (false). Called by
    // itself when the parent window is hidden, minimised or shown while the
    // processing window is visible.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

    bool running() const { return m_running; }
    // The error boxes of the last pass, as "title: text".
    const QStringList &errors() const { return m_errors; }
    // What the last pass did.
    const check::ProcessingSummary &summary() const { return m_summary; }
    QProgressBar *progressTotal() const { return m_progressTotal; }
    QProgressBar *progress() const { return m_progress; }
    QLabel *position() const { return m_lbPosition; }
    QLabel *mailBox() const { return m_lbMailBox; }

    // check::ProcessingObserver
    void passStarted(int mailboxes) override;
    void mailboxStarted(int position, int mailboxes, const QByteArray &name, int steps) override;
    void totalStep() override;
    void mailboxStep(int steps) override;
    void errorShown(const QString &title, const QString &text) override;
    void letEventsRun() override;
    check::CheckTaskResult runDeletion(check::TCheckMailThread &task) override;

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // Every text `lbPosition` shows, in order.
    void positionShown(const QString &text);
    void passFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runPass();
    void followMainWindow();
    void applyLayout();
    void setPosition(const QString &text);
    bool inTray() const;

    check::CheckEnvironment m_env;
    check::CheckTaskObserver &m_taskObserver;
    TfrmCheckStatus *m_queue;
    QLabel *m_picture;
    QLabel *m_caption;
    QProgressBar *m_progressTotal;
    QProgressBar *m_progress;
    QLabel *m_lbPosition;
    QLabel *m_lbMailBox;
    QTimer m_closeTimer;
    std::function<bool()> m_inTray;
    QStringList m_errors;
    check::ProcessingSummary m_summary;
    QPoint m_dragOffset;
    bool m_compact = false;
    bool m_running = false;
    bool m_passPending = false;
    bool m_cursorShown = false;
};

} // namespace qv::ui
