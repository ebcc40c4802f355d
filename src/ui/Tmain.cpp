#include "ui/Tmain.h"

#include "archive/ArchiveStore.h"
#include "check/ProcessingPass.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/Registry.h"
#include "core/SettingsPages.h"
#include "core/TLogSession.h"
#include "core/TerminationSignals.h"
#include "ui/DesktopProxyDesk.h"
#include "ui/HelpViewer.h"
#include "ui/MailBoxTree.h"
#include "ui/MailBoxTreeCommands.h"
#include "ui/MainPictures.h"
#include "ui/MainToolBar.h"
#include "ui/MainWindowBoxes.h"
#include "ui/MessageGrid.h"
#include "ui/MessageListPresenter.h"
#include "ui/PreviewPanel.h"
#include "ui/ProcessIndicator.h"
#include "ui/TfrmBackUPc.h"
#include "ui/TWorkUser.h"
#include "ui/CheckTaskBatch.h"
#include "ui/DesktopStartChores.h"
#include "ui/TfrmBar.h"
#include "ui/TfrmCheckStatus.h"
#include "ui/TfrmLearn.h"
#include "ui/TfrmMailTrans.h"
#include "ui/TfrmOptions.h"
#include "ui/TfrmTryStatus.h"
#include "ui/LastActionLine.h"
#include "ui/TroubleNotice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSessionManager>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace qv::ui {

using namespace qv::classify;

namespace {

constexpr int kMinimumWidth = 640;
constexpr int kWheelWidth = 800;

} // namespace

// ================================================================ creation

Tmain::Tmain(const StartOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_dataFiles(m_settings, m_accounts, m_mailboxes, m_whiteList, m_rules, m_restoreFlags)
    , m_updater(m_mailboxes, m_accounts)
    , m_taskObserver(this, m_updater)
    , m_toolbarWindows(*this, m_dataFiles)
{
    setObjectName(QStringLiteral("main"));
    if (options.termination) {
        connect(options.termination, &core::TerminationSignals::received, this, &Tmain::terminateWithoutQuery);
        m_sessionEnding = options.termination->requested();
    }
    runStartSequence(options);
    m_started = true;
    if (m_sessionEnding)
        QTimer::singleShot(0, this, &QWidget::close);
}

Tmain::~Tmain()
{
    shutdown();
}

check::CheckEnvironment Tmain::environment()
{
    return {&m_settings, &m_accounts, &m_whiteList, &m_rules, &m_mailboxes};
}

void Tmain::runStartSequence(const StartOptions &options)
{
    // A window made after an earlier one ended (tests) starts with tasks
    // allowed to run again.
    check::TCheckMailThread::setApplicationEnding(false);
    m_trayAvailable = options.trayAvailable;
    // 1. The user-activity detector; the quick-search list comes with the
    // message list.
    m_workUser = new TWorkUser(this);
    // 2. Caption.
    setWindowTitle(QCoreApplication::applicationName().isEmpty()
                       ? QStringLiteral("Quorvex 4.7")
                       : QCoreApplication::applicationName() + QStringLiteral(" 4.7"));
    if (!windowTitle().startsWith(QStringLiteral("Quorvex")))
        setWindowTitle(QStringLiteral("Quorvex 4.7"));
    setWindowIcon(pictures::programIcon());
    // 3. Paths: the analyzer directory must exist.
    QDir().mkpath(core::DataDir::analyzerDir());
    // 4. Skins: the list is read; a skin's look is not applied by this
    // window (the built-in look is always used).
    settleSkinRegistry();
    // 5. Decoration pictures: drawn with the window.
    // 6. The session log; its limit is counted in the log's blocks.
    m_log = std::make_unique<core::TLogSession>(core::DataDir::file(QStringLiteral("log.txt")), 1048576);
    core::TLogSession::setProcessLog(m_log.get());
    // 7-8. Language files are listed by the options window; the grid, its
    // header row and the mailbox list come with the window.
    buildWindow();
    // The new-mail notice window belongs to the program's first windows.
    m_notice = new TfrmTryStatus(this);
    // 9. The options window; creating it reads settings.dat.
    m_options = new TfrmOptions(m_settings, this);
    m_options->setAccounts(&m_accounts);
    m_options->readSettings();
    connect(m_options, &TfrmOptions::rollbackRequested, this, [this] { rollBackBase(); });
    // 10. The language marked current.
    core::Catalogue::instance().loadLanguageId(m_settings.values().langId);
    connect(&core::Catalogue::instance(), &core::Catalogue::languageChanged, this, &Tmain::retranslate);
    // 11. Columns and the preview header lines.
    m_list->applyColumns();
    connect(&m_settings, &core::Settings::changed, this, &Tmain::settingsChanged);
    // 12. The questionnaire belongs to the online services; nothing here.
    // 13. The preview panel.
    if (!m_settings.values().chViewPreviewPanel)
        m_preview->hide();
    m_toolBar->previewAction()->setChecked(m_preview->isVisibleTo(this));
    // 14. Start in the tray.
    const bool background = options.firstArgument.toLower() == QStringLiteral("/background");
    if (m_settings.values().chHideToTray || background)
        goToTray();
    // 15. Accounts and the tree.
    if (const QString damaged = m_dataFiles.loadAccounts(); !damaged.isEmpty())
        startWarning(damaged);
    // Seal the passwords an older file held in clear at once.
    if (m_accounts.hadClearPasswords())
        m_dataFiles.saveAccounts();
    // 16. One mailbox per account with today's statistics, and the mail an
    // earlier run left for processing.
    m_mailboxes.follow(m_accounts);
    m_dataFiles.loadStatistics();
    if (const QString damaged = m_dataFiles.loadPendingMail(); !damaged.isEmpty())
        startWarning(damaged);
    m_tree->rebuild();
    if (m_mailboxes.anyHasEntries())
        m_indicator->start();
    connect(&m_accounts, &store::AccountList::listReset, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountInserted, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountRemoved, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountChanged, this, [this] { m_tree->viewport()->update(); });
    connect(&m_mailboxes, &check::MailBoxList::listReset, this, [this] {
        m_dataFiles.loadStatistics();
        const int selected = m_tree->selectedIndex();
        m_tree->rebuild();
        m_list->setSelected(-1);
        if (selected >= 0 && selected < m_mailboxes.count())
            m_tree->selectIndex(selected);
        else
            m_list->showSelectedMailbox();
    });
    connect(&m_mailboxes, &check::MailBoxList::mailboxChanged, this, [this](int index) {
        m_tree->viewport()->update();
        if (index == m_list->selected() && !m_checkRunning
            && m_mailboxes.at(index).Entries.size() != m_list->rowIndex().keyCount())
            m_list->showSelectedMailbox();
    });
    // 17-18. White list and rules; a file that could not be read is not
    // saved over in this run.
    if (const QString damaged = m_dataFiles.loadFilters(); !damaged.isEmpty())
        startWarning(damaged);
    // 19. The temporary files registry is a member.
    // 20. Archive clearing.
    {
        const core::SettingsValues v = m_settings.values();
        archive::AutoCleanArchive(v.chArchiveClear, v.lbArchiveClearDays);
    }
    // 21. The default mail program.
    if (m_settings.values().chAutoStartMailClient)
        startDefaultMailClient();
    // 22. The local proxies.
    m_desk = new DesktopProxyDesk(this);
    if (options.startProxies)
        startProxies();
    // 23. The banner stays off (the settings reader keeps chShowBanner off).
    // 24. A temp folder left by an earlier run goes.
    core::DataDir::clearTempDir();
    // 25. Timers.
    applyTimers();
    // 26-27. The setup wizard and the tips belong to later windows.
    // 28. The placeholder pictures.
    writePlaceholderPictures();
    // 29.
    core::Registry().setValue(QStringLiteral("SovetDay"), false);
    // 30. The update check timer.
    if (m_settings.values().chCheckUpdate)
        m_timerCheckUpdate->start();
    // 31. Sort menu captions.
    m_list->retranslate();

    // An ending desktop session is never held up by questions.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { m_sessionEnding = true; });
}

void Tmain::buildWindow()
{
    setMinimumWidth(kMinimumWidth);
    resize(800, 560);
    buildToolbar();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    m_hSplit = new QSplitter(Qt::Horizontal, central);
    m_hSplit->setObjectName(QStringLiteral("splitTree"));
    m_tree = new MailBoxTree(m_hSplit);
    m_tree->setSources(&m_accounts, &m_mailboxes);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *right = new QWidget(m_hSplit);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    m_vSplit = new QSplitter(Qt::Vertical, right);
    m_vSplit->setObjectName(QStringLiteral("splitPreview"));
    m_grid = new MessageGrid(m_vSplit);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_preview = new PreviewPanel(m_settings, m_tempFiles, m_vSplit);
    m_list = new MessageListPresenter(m_grid, m_preview, m_mailboxes, m_settings, right, this);
    rightLayout->addWidget(m_list->searchStrip());
    connect(m_preview, &PreviewPanel::hideRequested, this, [this] { m_toolBar->previewAction()->setChecked(false); });
    m_vSplit->addWidget(m_grid);
    m_vSplit->addWidget(m_preview);
    m_vSplit->setStretchFactor(0, 3);
    m_vSplit->setStretchFactor(1, 1);
    rightLayout->addWidget(m_vSplit, 1);

    m_hSplit->addWidget(m_tree);
    m_hSplit->addWidget(right);
    m_hSplit->setStretchFactor(1, 1);
    for (QSplitter *split : {m_hSplit, m_vSplit})
        connect(split, &QSplitter::splitterMoved, this, [this] { m_splitterShares.reset(); });
    layout->addWidget(m_hSplit, 1);
    setCentralWidget(central);

    m_trouble = new TroubleNotice(this);
    m_proxies = std::make_unique<LocalProxies>(*m_trouble);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    m_lastAction = new LastActionLine(this);
    statusBar()->addWidget(m_lastAction);
    statusBar()->addWidget(m_trouble, 1);
    statusBar()->hide();
    connect(m_lastAction, &LastActionLine::changed, this, &Tmain::refreshStatusLines);
    connect(m_trouble, &TroubleNotice::changed, this, [this](const QString &, const QString &text) {
        troubleChanged(text);
    });

    m_treeCommands = new MailBoxTreeCommands(*this);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { selectMailbox(m_tree->selectedIndex()); });
    connect(m_grid, &MessageGrid::rowShown, this, &Tmain::previewRow);
    // After the message list has toggled the mark: a changed mark is on disk
    // at once.
    connect(m_grid, &MessageGrid::markClicked, this, [this] { m_dataFiles.savePendingMail(); });
    connect(m_list, &MessageListPresenter::marksChanged, this, [this] { m_dataFiles.savePendingMail(); });
    m_list->setWhiteList(&m_whiteList);
    connect(m_list, &MessageListPresenter::whiteListChanged, this, [this] { m_dataFiles.saveWhiteList(); });
    connect(m_grid, &MessageGrid::spacePressed, this, [this] { m_dataFiles.savePendingMail(); });

    buildTray();

    m_timerAuto = new QTimer(this);
    m_timerAuto->setObjectName(QStringLiteral("TimerAuto"));
    m_indicator = new ProcessIndicator(m_settings, *m_workUser, *m_toolBar, this);
    connect(m_indicator, &ProcessIndicator::idleProcessingDue, this, [this] { processMail(Trigger::Timer); });
    m_timerCheckUpdate = new QTimer(this);
    m_timerCheckUpdate->setObjectName(QStringLiteral("TimerCheckUpdate"));
    m_timerCheckUpdate->setInterval(2000);
    connect(m_timerAuto, &QTimer::timeout, this, &Tmain::timerAutoTick);
    connect(m_timerCheckUpdate, &QTimer::timeout, this, &Tmain::timerCheckUpdateTick);

    qApp->installEventFilter(this);
}

void Tmain::buildToolbar()
{
    m_toolBar = new MainToolBar(this);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    connect(m_toolBar, &MainToolBar::checkRequested, this, [this] { checkMail(Trigger::User); });
    connect(m_toolBar, &MainToolBar::processRequested, this, [this] { processMail(Trigger::User); });
    connect(m_toolBar, &MainToolBar::optionsRequested, this, [this] { openOptions(); });
    connect(m_toolBar, &MainToolBar::accountsRequested, this, [this] { m_treeCommands->manageAccounts(); });
    connect(m_toolBar->previewAction(), &QAction::toggled, this, [this](bool on) {
        m_preview->setVisible(on);
        // The menu and chViewPreviewPanel keep each other in step.
        if (m_settings.values().chViewPreviewPanel == on)
            return;
        m_settings.edit([on](core::SettingsValues &v) { v.chViewPreviewPanel = on; });
        QString error;
        if (!m_settings.save(&error))
            core::logText(QStringLiteral("error: save settings: ") + error);
    });
    connect(m_toolBar, &MainToolBar::filtersRequested, this, &Tmain::openFilters);
    connect(m_toolBar, &MainToolBar::statisticsRequested, this, &Tmain::openStatistics);
    connect(m_toolBar, &MainToolBar::archiveRequested, this, &Tmain::openArchive);
    connect(m_toolBar, &MainToolBar::backupRequested, this, &Tmain::openBackup);
    connect(m_toolBar, &MainToolBar::trayRequested, this, &Tmain::goToTray);
}

void Tmain::buildTray()
{
    m_tray = new MainTrayIcon(m_settings, this);
    connect(m_tray, &MainTrayIcon::openRequested, this, &Tmain::restoreFromTray);
    connect(m_tray, &MainTrayIcon::checkRequested, this, [this] { checkMail(Trigger::User); });
    connect(m_tray, &MainTrayIcon::customIntervalRequested, this, [this] {
        restoreFromTray();
        openOptions(int(core::SettingsPage::AutoCheck));
    });
    connect(m_tray, &MainTrayIcon::exitRequested, this, [this] {
        if (m_inTray && !isVisible()) {
            // The close query asks on top of the hidden window's place.
            close();
            if (!m_closeAccepted)
                return;
        } else {
            close();
        }
    });
}

void Tmain::retranslate()
{
    m_grid->horizontalHeader()->viewport()->update();
    m_list->retranslate();
}

void Tmain::settingsChanged()
{
    m_list->applyColumns();
    applyTimers();
    m_proxies->retryFailed(m_settings.values());
    // The preview panel follows its options itself; its visibility is ours.
    m_toolBar->previewAction()->setChecked(m_settings.values().chViewPreviewPanel);
    m_grid->viewport()->update();
    m_tree->viewport()->update();
    if (core::Catalogue::instance().languageId() != m_settings.values().langId)
        core::Catalogue::instance().loadLanguageId(m_settings.values().langId);
}

void Tmain::applyTimers()
{
    const core::SettingsValues v = m_settings.values();
    m_timerAuto->setInterval(qMax(1, v.seAutoTime) * 60000);
    if (v.chAutoChech) {
        if (!m_timerAuto->isActive())
            m_timerAuto->start();
    } else {
        m_timerAuto->stop();
    }
    m_indicator->applySettings();
}

QTimer *Tmain::timer(const char *name) const
{
    return findChild<QTimer *>(QLatin1String(name));
}

// ================================================================ start helpers

void Tmain::refreshTree()
{
    m_tree->viewport()->update();
}

void Tmain::previewRow(int row)
{
    const int entry = m_grid->listModel()->entryAt(row);
    if (entry < 0 || m_list->selected() < 0) {
        m_preview->ClearPreview();
        return;
    }
    const check::TMailBox &box = m_mailboxes.at(m_list->selected());
    const QByteArray text = box.Texts.value(entry);
    m_preview->ShowPreview(box.Entries.at(entry), text);
    const int account = m_accounts.find(box.Name);
    if (account >= 0 && !text.isEmpty())
        m_preview->ShowReason(m_verdictReasons.explain(m_accounts.at(account), m_settings.values(), &m_whiteList,
                                                       &m_rules, text));
}

void Tmain::openArchive()
{
    m_toolbarWindows.openArchive();
}

void Tmain::openStatistics()
{
    m_toolbarWindows.openStatistics();
}

void Tmain::openBackup()
{
    m_toolbarWindows.openBackup();
}

void Tmain::openFilters()
{
    m_toolbarWindows.openFilters();
    // The marks went into the settings, whose change redraws the list's
    // colours; repaint in case they did not move.
    m_grid->viewport()->update();
}

void Tmain::rollBackBase()
{
    TfrmBackUPc window(m_accounts, [this] { return m_mailboxes.anyHasEntries(); }, this);
    window.exec();
}

void Tmain::openOptions(int page)
{
    if (page >= 0)
        m_options->setCurrentPage(core::SettingsPage(page));
    m_options->exec();
    // Apply emitted changed(): columns and preview header lines follow it.
}

// ================================================================ commands

void Tmain::warn(const QString &text, const QString &topic, const QString &caption)
{
    m_helpTopic = topic;
    showWarningWithHelp(this, caption, text, topic);
}

void Tmain::startWarning(const QString &text)
{
    if (m_sessionEnding) {
        core::logText(QStringLiteral("not shown, the program ends: ") + text);
        return;
    }
    QMessageBox::warning(this, core::msg(u"msg_Warning"), text);
}

void Tmain::remark(int row, int field)
{
    m_list->remark(row, field);
    m_dataFiles.savePendingMail();
}

void Tmain::remarkByKey(int row)
{
    m_list->remarkByKey(row);
    m_dataFiles.savePendingMail();
}

QString Tmain::processCaption() const
{
    return m_toolBar->processButton()->text();
}

void Tmain::checkMail(Trigger trigger)
{
    if (m_checkRunning || m_processing)
        return;
    // The notice tells about this check only; one that does not run has
    // nothing to tell.
    m_noticeText.clear();
    m_noticeNewMail = false;
    // 1.
    m_dataFiles.saveAccounts();
    const bool byTimer = trigger == Trigger::Timer;
    const QString caption = core::msg(u"msg_AttentionHeader");
    // 2.
    if (m_accounts.count() == 0) {
        if (!byTimer)
            warn(core::msg(u"msg_NoAccounts"), QStringLiteral("10.1"), caption);
        return;
    }
    // 3. Shown even to a timer: the user has to act.
    if (m_mailboxes.anyHasEntries()) {
        warnProcessFirst();
        return;
    }
    // 4.
    const check::CheckEnvironment env = environment();
    const QList<int> toCheck = check::MailboxesToCheck(env);
    bool anyTicked = false;
    for (int i = 0; i < m_accounts.count(); ++i)
        anyTicked = anyTicked || m_accounts.at(i).Checked;
    if (!anyTicked) {
        if (!byTimer)
            warn(core::msg(u"msg_NoChkdAccounts"), QStringLiteral("10.2"), caption);
        return;
    }
    // 5.
    m_checkRunning = true;
    TfrmCheckStatus *queue = taskWindow();
    m_taskWindowCreated = true;
    m_reloadMailChk = m_settings.values().ReloadMailChk;
    const int selectedBefore = m_tree->selectedIndex();
    auto tasks = std::make_unique<CheckTaskBatch>(env, m_taskObserver, *queue);
    tasks->start(toCheck);
    {
        const QSignalBlocker block(m_tree);
        m_tree->clearSelection();
        m_tree->setCurrentItem(nullptr);
    }
    m_list->setSelected(-1);
    m_list->showSelectedMailbox();
    Q_EMIT checkTasksStarted(tasks->count());
    tasks->wait();
    tasks->forEachResult([this](const QByteArray &mailbox1251, const check::CheckTaskResult &result) {
        reportCheckResult(mailbox1251, result);
    });
    // A timer never asks about a certificate.
    if (!byTimer)
        tasks->askAboutRefusedCertificates(this);
    const int firstStarted = tasks->firstStarted();
    tasks.reset();
    m_checkRunning = false;

    // 6.
    int select = selectedBefore >= 0 ? selectedBefore : firstStarted;
    if (select >= 0 && select < m_accounts.count() && !m_accounts.at(select).Checked) {
        select = -1;
        for (int i = 0; i < m_accounts.count() && select < 0; ++i)
            if (m_accounts.at(i).Checked)
                select = i;
    }
    if (select >= 0) {
        const QSignalBlocker block(m_tree);
        m_tree->selectIndex(select);
    }
    m_list->setSelected(select);
    // 7.
    m_list->showSelectedMailbox();
    m_dataFiles.saveStatistics();
    // The judged mail, then the LastSeen that passed it.
    m_dataFiles.saveAccounts();
    // 8.
    const bool found = m_mailboxes.anyHasEntries();
    if (found)
        m_indicator->start();
    // 9. The new-mail notice.
    QList<TfrmTryStatus::MailboxCount> counts;
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        const check::TMailBox &box = m_mailboxes.at(i);
        if (box.hasEntries())
            counts.append({box.Name, int(box.Entries.size())});
    }
    const TfrmTryStatus::Notice notice = TfrmTryStatus::buildNotice(counts, m_reloadMailChk);
    m_noticeText = notice.show ? notice.text : QString();
    m_noticeNewMail = notice.newMail;
    m_notice->setNewMail(notice.newMail);
    if (notice.show) {
        m_notice->setText(notice.text);
        if (!byTimer)
            m_notice->showNotice();
    }
    int newMessages = 0;
    for (const TfrmTryStatus::MailboxCount &count : std::as_const(counts))
        newMessages += count.messages;
    m_lastAction->showText(LastActionLine::checkText(QTime::currentTime(), newMessages));
    refreshTree();
    Q_EMIT checkFinished();
    if (m_closeWhenIdle)
        QTimer::singleShot(0, this, &QWidget::close);
}

bool Tmain::processIndicatorRunning() const
{
    return m_indicator->running();
}

void Tmain::processMail(Trigger trigger)
{
    if (m_processing || m_checkRunning)
        return;
    const bool byTimer = trigger == Trigger::Timer;
    // 1.
    if (!processIndicatorRunning()) {
        if (m_inTray)
            return;
        if (!byTimer)
            warn(core::msg(u"msg_NoMailsProcess"), QStringLiteral("10.3"), core::msg(u"msg_AttentionHeader"));
        return;
    }
    // 2.
    if (m_accounts.count() == 0)
        return;
    m_indicator->resetIdleCounter();
    m_processing = true;
    m_desk->setProcessing(true);
    {
        TfrmLearn window(environment(), m_taskObserver, taskWindow(), this);
        window.setTrayQuery([this] { return m_inTray; });
        m_learn = &window;
        window.exec();
        m_learn = nullptr;
        m_lastAction->showText(LastActionLine::processingText(QTime::currentTime(), window.summary()));
    }
    m_desk->setProcessing(false);
    m_processing = false;
    // What the pass learnt, and the mail it left, is on disk even if the run
    // ends without its shutdown.
    m_dataFiles.saveAfterPass();
    refreshTree();
    m_list->showSelectedMailbox();
    m_indicator->stop();
    Q_EMIT processingFinished();
    if (m_closeWhenIdle)
        QTimer::singleShot(0, this, &QWidget::close);
}

// ================================================================ tray

bool Tmain::trayAvailable() const
{
    return m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void Tmain::goToTray()
{
    if (trayAvailable()) {
        m_tray->setToolTip(trayToolTip());
        m_tray->show();
        hide();
    } else if (!isMinimized()) {
        // Without a tray a hidden window could never be brought back.
        showMinimized();
    }
    m_inTray = true;
    if (m_checkStatus)
        m_checkStatus->mainWindowHidden();
    if (m_learn)
        m_learn->setCompact(true);
    if (m_settings.values().chAutoChech && !m_timerAuto->isActive())
        m_timerAuto->start();
}

bool Tmain::restoreFromTray()
{
    if (transferWindowOpen()) {
        showWarningBox(nullptr,
                       QStringLiteral("Невозможно открыть программу в данный момент. Идет процесс передачи почты."));
        return false;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    m_tray->hide();
    m_inTray = false;
    if (m_checkStatus)
        m_checkStatus->mainWindowShown();
    if (m_learn)
        m_learn->setCompact(false);
    raise();
    activateWindow();
    return true;
}

void Tmain::showYourself()
{
    if (m_inTray || !isVisible()) {
        restoreFromTray();
        return;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

// ================================================================ timers

void Tmain::timerAutoTick()
{
    const core::SettingsValues v = m_settings.values();
    // The strip is the task window's; without one nothing is showing it.
    const bool stripShown = m_checkStatus && m_checkStatus->stripExists() && m_checkStatus->strip()->isVisible();
    const bool away = m_inTray && (m_tray->isVisible() || (isMinimized() && !trayAvailable()));
    if (stripShown || m_checkRunning || !away || !v.chAutoChech)
        return;
    m_timerAuto->stop();
    checkMail(Trigger::Timer);
    if (m_settings.values().rgCheckMode == 0) {
        processMail(Trigger::Timer);
    } else if (m_noticeNewMail) {
        restoreFromTray();
    }
    if (!m_noticeText.isEmpty()) {
        m_notice->setText(m_noticeText);
        m_notice->showNotice();
    }
    if (m_settings.values().chAutoChech)
        m_timerAuto->start();
}

void Tmain::timerGoTick()
{
    m_indicator->tick();
}

void Tmain::timerCheckUpdateTick()
{
    if (transferWindowOpen() || m_taskWindowCreated)
        return;
    // The update check itself belongs to the online services; this run has
    // used its one chance.
    m_updateCheckStarted = true;
    m_timerCheckUpdate->stop();
}

// ================================================================ events

void Tmain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_inTray = false;
    if (!m_firstActivationDone) {
        m_firstActivationDone = true;
        firstActivation();
    }
}

void Tmain::firstActivation()
{
    refreshTree();
    restoreWindowPlacement(*this, kMinimumWidth);
    m_splitterShares = savedSplitterShares();
    applySplitterShares(*m_hSplit, *m_vSplit, *m_splitterShares);
    m_reloadMailChk = m_settings.values().ReloadMailChk;
    m_list->resetSortColumn();
}

void Tmain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_splitterShares)
        applySplitterShares(*m_hSplit, *m_vSplit, *m_splitterShares);
}

void Tmain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        m_inTray = true;
        if (m_learn)
            m_learn->setCompact(true);
        if (m_settings.values().chOnMinToTray && trayAvailable())
            QTimer::singleShot(0, this, &Tmain::goToTray);
    } else if (event->type() == QEvent::WindowStateChange && m_inTray && isVisible() && !m_tray->isVisible()) {
        // Back from the task bar: the window is in view again.
        m_inTray = false;
        if (m_learn)
            m_learn->setCompact(false);
    }
}

void Tmain::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        openHelpContents();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool Tmain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this && width() < kWheelWidth) {
        resize(kWheelWidth, height());
    }
    return QMainWindow::eventFilter(watched, event);
}

// ================================================================ closing

bool Tmain::closeQuery()
{
    // 1.
    if (transferWindowOpen()) {
        showWarningBox(this, core::msg(u"msg_TransProgress"));
        return false;
    }
    // 2.
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        if (m_mailboxes.at(i).hasEntries() && m_mailboxes.at(i).ProxyFlag) {
            showWarningBox(this, core::msg(u"msg_TransProgress"));
            return false;
        }
    }
    // A check still running would be cut off in the middle of its mail.
    if (m_checkRunning || m_processing)
        return false;
    // 3.
    if (m_mailboxes.anyHasEntries()) {
        const QMessageBox::StandardButton answer = askMailFound(this);
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::No)
            return true;
        if (!processIndicatorRunning())
            m_indicator->start();
        processMail(Trigger::User);
        // The pass empties every mailbox it can; mail it could not hand
        // over keeps the program open rather than waiting for ever.
        while (m_mailboxes.anyHasEntries() && m_processing) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return !m_mailboxes.anyHasEntries();
    }
    // 4. Asked already when the run ends after a restore.
    return m_endingAfterRestore || askCloseQuery(this);
}

void Tmain::closeEvent(QCloseEvent *event)
{
    if (m_shutdownDone) {
        event->accept();
        return;
    }
    if (m_sessionEnding && (m_checkRunning || m_processing)) {
        // The tasks stop at once; the close follows when the command has
        // handed back what they did.
        m_closeWhenIdle = true;
        check::TCheckMailThread::setApplicationEnding(true);
        if (m_checkStatus)
            m_checkStatus->deleteAll(); // ends the tasks' waits at once
        event->ignore();
        return;
    }
    if (!m_sessionEnding && !closeQuery()) {
        event->ignore();
        return;
    }
    m_closeAccepted = true;
    event->accept();
    shutdown();
    Q_EMIT programEnding();
}

void Tmain::terminateWithoutQuery()
{
    m_sessionEnding = true;
    // During the start sequence the close waits for its end (the window is
    // not whole yet).
    if (m_started)
        close();
}

void Tmain::endAfterRestore(bool startAgain)
{
    m_endingAfterRestore = true;
    if (!close()) {
        m_endingAfterRestore = false;
        return;
    }
    // The new instance waits until this one has let go of the data.
    if (startAgain)
        QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                QCoreApplication::arguments().mid(1) << QStringLiteral("/restart"));
}

void Tmain::unhandledError(const QString &message)
{
    core::logLine("EXCEPTION: \"" + core::toCp1251(message) + "\"");
    m_dataFiles.saveAccounts();
    QTimer::singleShot(0, this, &QWidget::close);
}

void Tmain::shutdown()
{
    if (m_shutdownDone)
        return;
    m_shutdownDone = true;
    check::TCheckMailThread::setApplicationEnding(true);
    m_desk->setEnding();
    qApp->removeEventFilter(this);
    // 1. The activity detector goes with the window.
    // 2. Window state.
    saveWindowPlacement(*this, *m_hSplit, *m_vSplit);
    // 3. Settings, with the column widths of this run.
    if (!m_restoreFlags.skipSaving(backup::KindSettings)) {
        std::array<qint32, core::SettingsValues::kColumnCount> widths = m_settings.values().columnWidths;
        m_grid->storeWidths(widths);
        {
            const QSignalBlocker block(&m_settings);
            m_settings.edit([&widths](core::SettingsValues &v) { v.columnWidths = widths; });
        }
        QString error;
        if (!m_settings.save(&error))
            core::logText(QStringLiteral("error: save settings: ") + error);
    }
    // 4-7. Statistics, pending messages, accounts, white list, rules.
    m_list->detach();
    m_dataFiles.saveAtExit();
    for (int i = 0; i < m_mailboxes.count(); ++i)
        m_mailboxes.at(i).clearMessages();
    // 8.
    m_tempFiles.deleteAll();
    // 9. The local proxies.
    m_proxies->stop();
    // 10.
    core::TLogSession::setProcessLog(nullptr);
    m_log.reset();
    m_tray->hide();
}

// ================================================================ proxies and queue

TfrmCheckStatus *Tmain::taskWindow()
{
    if (!m_checkStatus) {
        m_checkStatus = new TfrmCheckStatus(this);
        m_checkStatus->followUpdater(&m_updater);
        m_checkStatus->setTrayQuery([this] { return m_inTray; });
    }
    return m_checkStatus;
}

bool Tmain::transferWindowOpen() const
{
    return m_transferWindowOpen || TfrmMailTrans::openCount() > 0;
}

void Tmain::startProxies()
{
    proxy::Pop3ProxyEnvironment pop3;
    pop3.check = environment();
    pop3.judgingObserver = &m_taskObserver;
    pop3.desk = m_desk;
    proxy::ImapProxyEnvironment imap;
    imap.findAccount = proxy::ImapProxy::accountFinder(&m_accounts, &m_mailboxes);
    imap.settings = &m_settings;
    imap.desk = m_desk;
    m_proxies->start(m_settings.values(), pop3, imap);
}

void Tmain::refreshMailboxes()
{
    // A proxy session has changed the mailboxes (served, or left its mail).
    m_dataFiles.savePendingMail();
    refreshTree();
    if (m_list->selected() >= 0 && !m_checkRunning)
        m_list->showSelectedMailbox();
}

void Tmain::showMailForReview()
{
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        if (m_mailboxes.at(i).hasEntries()) {
            m_tree->selectIndex(i);
            break;
        }
    }
    if (m_inTray || !isVisible())
        restoreFromTray();
    else
        showYourself();
}

void Tmain::armWaitingMail()
{
    // A proxy session's judged mail waits for processing: kept on disk like
    // a check's.
    m_dataFiles.saveAccounts();
    if (!processIndicatorRunning())
        m_indicator->start();
    refreshTree();
}

void Tmain::processRequestedByProxy()
{
    if (processIndicatorRunning())
        processMail(Trigger::Timer);
}

void Tmain::warnProcessFirst()
{
    warn(QStringLiteral("Необходимо закончить процесс обработки. Нажмите на кнопку ") + processCaption()
             + QStringLiteral("."),
         QStringLiteral("1"), core::msg(u"msg_AttentionHeader"));
}

// ================================================================ troubles

void Tmain::troubleChanged(const QString &text)
{
    refreshStatusLines();
    // Someone working with the program in the tray hears of it at once.
    if (!text.isEmpty() && m_tray->isVisible())
        m_tray->showMessage(windowTitle(), text, QSystemTrayIcon::Warning);
}

void Tmain::refreshStatusLines()
{
    statusBar()->setVisible(!m_trouble->texts().isEmpty() || !m_lastAction->text().isEmpty());
    m_tray->setToolTip(trayToolTip());
}

QString Tmain::trayToolTip() const
{
    QString head = windowTitle();
    if (!m_lastAction->text().isEmpty())
        head += QLatin1Char('\n') + m_lastAction->text();
    return m_trouble->toolTipFor(head);
}

void Tmain::reportCheckResult(const QByteArray &mailbox1251, const check::CheckTaskResult &result)
{
    const QString name = core::fromCp1251(mailbox1251);
    const bool failed = !result.loggedIn && !result.cancelled;
    const QString text = failed ? TroubleNotice::checkFailure(name, result.error) : QString();
    m_tree->setFailure(mailbox1251, text);
    m_trouble->set(QStringLiteral("check:") + name, text);
}

} // namespace qv::ui
