#pragma once

#include "backup/BackupFile.h"
#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/QueuedCheckObserver.h"
#include "check/TSStringList.h"
#include "classify/VerdictReasons.h"
#include "core/Settings.h"
#include "core/TTempFilesStack.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "ui/DesktopDataFiles.h"
#include "ui/LocalProxies.h"
#include "ui/MailBoxTreeCommands.h"
#include "ui/MainTrayIcon.h"
#include "ui/MessageListPresenter.h"
#include "ui/ProcessIndicator.h"
#include "ui/ToolbarWindows.h"
#include "ui/WindowPlacement.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSplitter;
class QTimer;
class QWidget;

namespace qv::core {
class TLogSession;
class TerminationSignals;
} // namespace qv::core

namespace qv::ui {

class DesktopProxyDesk;
class MailBoxTree;
class MainToolBar;
class MessageGrid;
class PreviewPanel;
class TfrmArchive;
class TfrmStat;
class TfrmBackup;
class TfrmCheckStatus;
class TfrmLearn;
class TfrmTryStatus;
class TWorkUser;
class TfrmOptions;
class TfrmTools;
class LastActionLine;
class TroubleNotice;

// How the main window was started.
struct StartOptions {
    // The command line's first argument (after the program's own options);
    // "/background" in any letter case starts in the tray.
    QString firstArgument;
    // Start the local POP3 and IMAP proxies on the ports of the settings.
    bool startProxies = true;
    // Whether the desktop shows a system tray, asked each time the window
    // would go there; empty: QSystemTrayIcon::isSystemTrayAvailable().
    std::function<bool()> trayAvailable;
    // SIGTERM and SIGINT end the run without questions from the first moment
    // of the start on: one that comes while the start sequence runs (or came
    // before) closes the window as soon as the sequence is over, and nothing
    // more is asked meanwhile.
    const core::TerminationSignals *termination = nullptr;
};

// The main window: the toolbar, the mailbox tree, the message list with its
// search strip, the preview panel, the tray icon and the timers. Creating it
// runs the program's start sequence (settings, accounts, mailboxes, white
// list, rules, archive clearing, timers); closing it asks the close query and
// then runs the shutdown, which writes every kind of data back unless a
// restore replaced it during the run. Judged mail waiting for processing is
// on disk (pending.dat) whenever it changes, so it outlives any end of the
// run, and is back in its mailboxes at the next start.
//
// Background work (check tasks, proxy sessions) reaches the mailboxes only
// through queued calls into this window's thread.
class Tmain : public QMainWindow
{
    Q_OBJECT
public:
    // Who started a command: timers keep quiet where a user is told why
    // nothing happens.
    enum class Trigger { User, Timer };

    explicit Tmain(const StartOptions &options = {}, QWidget *parent = nullptr);
    ~Tmain() override;

    // ---- state, for the program's other windows and for tests
    core::Settings &settings() { return m_settings; }
    store::AccountList &accounts() { return m_accounts; }
    check::MailBoxList &mailboxes() { return m_mailboxes; }
    store::WhiteList &whiteList() { return m_whiteList; }
    store::RuleList &rules() { return m_rules; }
    core::TTempFilesStack &tempFiles() { return m_tempFiles; }
    check::CheckEnvironment environment();
    backup::RestoreFlags &restoreFlags() { return m_restoreFlags; }
    MailBoxTree *tree() const { return m_tree; }
    MessageGrid *grid() const { return m_grid; }
    PreviewPanel *previewPanel() const { return m_preview; }
    // The archive window, made by the first openArchive() and kept.
    TfrmArchive *archiveWindow() const { return m_toolbarWindows.archive(); }
    void openArchive();
    // "Статистика": the statistics window, made by the first call and kept.
    void openStatistics();
    TfrmStat *statisticsWindow() const { return m_toolbarWindows.statistics(); }
    // "А&рхивировние/Восстановление...": the backup wizard, modal.
    void openBackup();
    const check::TSStringList &rowIndex() const { return m_list->rowIndex(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    TfrmOptions *options() const { return m_options; }
    // The filters window, made by the first openFilters() and kept.
    TfrmTools *filtersWindow() const { return m_toolbarWindows.filters(); }
    // "Фильтры": the filters window, modal; its slider marks go to the
    // settings and the list is repainted with them.
    void openFilters();
    bool inTray() const { return m_inTray; }
    bool processIndicatorRunning() const;
    int sortColumn() const { return m_list->sortColumn(); }
    check::TSStringList::Direction sortDirection() const { return m_list->sortDirection(); }
    // Visible column types in order.
    QList<int> visibleColumns() const { return m_list->visibleColumns(); }
    bool searchExpanded() const { return m_list->searchExpanded(); }
    int idleCounter() const { return m_indicator->idleCounter(); }
    // The new-mail notice of the last check: its text and new-mail flag.
    QString noticeText() const { return m_noticeText; }
    bool noticeNewMail() const { return m_noticeNewMail; }
    // The help topic of the last warning box.
    QString helpTopic() const { return m_helpTopic; }
    QTimer *timer(const char *name) const;
    TWorkUser *workUser() const { return m_workUser; }

    // ---- commands
    void checkMail(Trigger trigger = Trigger::User);
    void processMail(Trigger trigger = Trigger::User);
    void goToTray();
    // Refused (with a warning) while a proxy transfer window is open.
    bool restoreFromTray();
    // The second start's request: out of the tray, or to the front.
    void showYourself();
    void setSortColumn(int column) { m_list->setSortColumn(column); }
    void setSortDirection(check::TSStringList::Direction direction) { m_list->setSortDirection(direction); }
    void expandSearch() { m_list->expandSearch(); }
    void collapseSearch() { m_list->collapseSearch(); }
    void search(const QString &text) { m_list->search(text); }
    void selectMailbox(int index) { m_list->selectMailbox(index); }
    // Toggles a mark of the entry shown in grid row `row` (column type 1, 2
    // or 8), or the spam mark by Space.
    void remark(int row, int field);
    void remarkByKey(int row);
    // The mailbox tree's menu commands.
    void tickAll(bool ticked) { m_treeCommands->tickAll(ticked); }
    void invertTicks() { m_treeCommands->invertTicks(); }
    // An unhandled error on the user-interface thread: log it, save the
    // accounts, close.
    void unhandledError(const QString &message);
    // Whether a proxy transfer window is open (set by the proxy side).
    void setTransferWindowOpen(bool open) { m_transferWindowOpen = open; }
    bool transferWindowOpen() const;
    // The shutdown steps; run once, from the accepted close or the
    // destructor.
    void shutdown();
    // Ends the run without the close query (the end of the desktop session,
    // SIGTERM).
    void terminateWithoutQuery();
    // Ends the run after a restore from backup replaced data files: the
    // close query without its last question (the user chose to end), so mail
    // waiting for processing is asked about as at any close; then, with
    // `startAgain`, the program is started anew. A refused close keeps the
    // program running.
    void endAfterRestore(bool startAgain);

    // ---- what the proxy sessions ask for (through DesktopProxyDesk)
    // The hidden mark: set while the program sits in the tray.
    bool hiddenMark() const { return m_inTray; }
    void setHiddenMark(bool hidden) { m_inTray = hidden; }
    // Repaints the tree and shows the selected mailbox's list anew.
    void refreshMailboxes();
    // Selects the first mailbox with entries and brings the window up.
    void showMailForReview();
    // Mail waits for processing: the process indicator runs.
    void armWaitingMail();
    // The process command, unless a pass has run since mail was armed.
    void processRequestedByProxy();
    // "Необходимо закончить процесс обработки. ..." with help topic "1".
    void warnProcessFirst();
    proxy::Pop3Proxy *pop3Proxy() const { return m_proxies->pop3(); }
    proxy::ImapProxy *imapProxy() const { return m_proxies->imap(); }
    DesktopProxyDesk *desk() const { return m_desk; }
    TfrmCheckStatus *checkStatus() const { return m_checkStatus; }
    TfrmTryStatus *notice() const { return m_notice; }
    // What keeps the program from working (a proxy port, a mailbox that
    // cannot be checked), in the window and the tray tooltip.
    TroubleNotice *troubleNotice() const { return m_trouble; }

    // The task queue window exists (created by the first check of the run).
    bool taskWindowCreated() const { return m_taskWindowCreated; }
    bool updateCheckDone() const { return m_updateCheckStarted; }

    // ---- the timers' handlers (public so that tests can drive them)
    void timerAutoTick();
    void timerGoTick();
    void timerCheckUpdateTick();

Q_SIGNALS:
    // The check command has started all its tasks (the tasks may run on).
    void checkTasksStarted(int count);
    // The check command has seen all its tasks end.
    void checkFinished();
    void processingFinished();
    // The close was accepted and the shutdown has run: the program ends.
    void programEnding();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runStartSequence(const StartOptions &options);
    void buildWindow();
    void buildToolbar();
    void buildTray();
    void retranslate();
    void settingsChanged();
    void applyTimers();
    void firstActivation();
    void startProxies();
    TfrmCheckStatus *taskWindow();
    void refreshTree();
    void openOptions(int page = -1);
    // The analyzer base rollback window (the options window's
    // "Откат Базы анализатора").
    void rollBackBase();
    void warn(const QString &text, const QString &topic, const QString &caption);
    // A warning of the start sequence; only logged once the run is asked to
    // end.
    void startWarning(const QString &text);
    bool closeQuery();
    QString processCaption() const;
    bool trayAvailable() const;
    void troubleChanged(const QString &text);
    // The status bar shows while it has a line; the tray tooltip repeats
    // its lines.
    void refreshStatusLines();
    QString trayToolTip() const;
    // A check that could not log in: the tree, the notice and the tray say
    // why; a mailbox that logged in clears what was said about it.
    void reportCheckResult(const QByteArray &mailbox1251, const check::CheckTaskResult &result);
    void previewRow(int row);

    // ---- data (in the order of the start sequence)
    TWorkUser *m_workUser = nullptr;
    std::unique_ptr<core::TLogSession> m_log;
    core::Settings m_settings;
    store::AccountList m_accounts;
    check::MailBoxList m_mailboxes;
    store::WhiteList m_whiteList;
    store::RuleList m_rules;
    // The preview's "why": a judge kept per mailbox.
    classify::VerdictReasons m_verdictReasons;
    core::TTempFilesStack m_tempFiles;
    backup::RestoreFlags m_restoreFlags;
    DesktopDataFiles m_dataFiles;
    check::MailBoxUpdater m_updater;
    check::QueuedCheckObserver m_taskObserver;
    ToolbarWindows m_toolbarWindows;

    // ---- windows and controls
    TfrmOptions *m_options = nullptr;
    TfrmCheckStatus *m_checkStatus = nullptr;
    QPointer<TfrmLearn> m_learn; // while a processing pass runs
    TfrmTryStatus *m_notice = nullptr;
    TroubleNotice *m_trouble = nullptr;
    LastActionLine *m_lastAction = nullptr;
    std::function<bool()> m_trayAvailable;
    DesktopProxyDesk *m_desk = nullptr;
    std::unique_ptr<LocalProxies> m_proxies;
    MailBoxTree *m_tree = nullptr;
    MessageGrid *m_grid = nullptr;
    QSplitter *m_hSplit = nullptr;
    QSplitter *m_vSplit = nullptr;
    PreviewPanel *m_preview = nullptr;
    MessageListPresenter *m_list = nullptr;
    MailBoxTreeCommands *m_treeCommands = nullptr;
    MainToolBar *m_toolBar = nullptr;
    ProcessIndicator *m_indicator = nullptr;
    MainTrayIcon *m_tray = nullptr;

    QTimer *m_timerAuto = nullptr;
    QTimer *m_timerCheckUpdate = nullptr;

    // ---- state
    bool m_inTray = false;
    bool m_firstActivationDone = false;
    // The saved splitter shares, held until the user moves a splitter: the
    // window may reach its final size (maximised by the window manager) only
    // after it is shown.
    std::optional<SplitterShares> m_splitterShares;
    bool m_reloadMailChk = true;
    QString m_helpTopic;
    QString m_noticeText;
    bool m_noticeNewMail = false;
    bool m_transferWindowOpen = false;
    bool m_checkRunning = false;
    bool m_processing = false;
    bool m_taskWindowCreated = false;
    bool m_updateCheckStarted = false;
    bool m_shutdownDone = false;
    bool m_closeAccepted = false;
    bool m_sessionEnding = false;
    bool m_started = false;
    // The close was asked for by endAfterRestore.
    bool m_endingAfterRestore = false;
    // A close that must wait for the running check or processing pass.
    bool m_closeWhenIdle = false;
};

} // namespace qv::ui
