#include "ui/Tmain.h"

#include "archive/ArchiveStore.h"
#include "check/MessageMarks.h"
#include "check/ProcessingPass.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/Registry.h"
#include "core/SettingsApply.h"
#include "core/SettingsPages.h"
#include "core/SkinFolder.h"
#include "core/TLogSession.h"
#include "stats/StatFile.h"
#include "proxy/ImapProxy.h"
#include "proxy/Pop3Proxy.h"
#include "ui/DesktopProxyDesk.h"
#include "ui/HelpViewer.h"
#include "ui/MailBoxTree.h"
#include "ui/MainPictures.h"
#include "ui/MessageGrid.h"
#include "ui/PreviewPanel.h"
#include "ui/TfrmArchive.h"
#include "ui/TfrmBackUPc.h"
#include "ui/TfrmStat.h"
#include "ui/TfrmBackup.h"
#include "ui/TWorkUser.h"
#include "ui/CertificateTrustPrompt.h"
#include "ui/TfrmAccounts.h"
#include "ui/TfrmTools.h"
#include "ui/TfrmBar.h"
#include "ui/TfrmCheckStatus.h"
#include "ui/TfrmLearn.h"
#include "ui/TfrmMailTrans.h"
#include "ui/TfrmOptions.h"
#include "ui/TfrmTryStatus.h"
#include "ui/TroubleNotice.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QSessionManager>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionMenuItem>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace qv::ui {

using namespace qv::classify;

namespace {

constexpr int kMinimumWidth = 640;
constexpr int kWheelWidth = 800;
constexpr int kBlinkMs = 800;
constexpr int kCollapsedStrip = 11;
constexpr int kExpandedStrip = 26;
constexpr int kSortItems = 8;

// The tray menu's own look: white items with black text, blue with white
// text when highlighted, a gray line for separators and a green dot for a
// checked item.
class TrayMenuStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QRect r = item->rect;
        painter->save();
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(r, Qt::white);
            painter->setPen(Qt::gray);
            painter->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
            painter->restore();
            return;
        }
        const bool lit = item->state & State_Selected;
        painter->fillRect(r, lit ? QColor(0, 0, 255) : QColor(Qt::white));
        painter->setPen(lit ? Qt::white : Qt::black);
        QString text = item->text;
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0)
            text.truncate(tab);
        text.remove(QLatin1Char('&'));
        QFont font = item->font;
        if (item->menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setBold(true);
        painter->setFont(font);
        painter->drawText(r.adjusted(15, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
        if (item->checked) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0, 160, 0));
            painter->drawEllipse(QRect(r.left() + 3, r.top() + 8, 5, 5));
        }
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            QStyleOptionMenuItem arrow = *item;
            arrow.rect = QRect(r.right() - 14, r.top(), 12, r.height());
            arrow.palette.setColor(QPalette::ButtonText, lit ? Qt::white : Qt::black);
            proxy()->drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
        }
        painter->restore();
    }
};

QString statisticsFileOf(const QByteArray &name)
{
    return store::AccountList::statisticsFile(name);
}

// Starts a local proxy on `port`, logs the outcome and keeps the trouble
// line in step. Returns the port tried.
template <class Proxy>
int listenReported(Proxy &proxy, const QString &protocol, int port, TroubleNotice &trouble)
{
    const bool up = proxy.start(quint16(port));
    if (up)
        core::logText(protocol + QStringLiteral(" Proxy Server +OK"));
    else
        core::logText(protocol + QStringLiteral(" Proxy Server error: ") + proxy.errorString());
    trouble.set(QStringLiteral("proxy:") + protocol,
                up ? QString() : TroubleNotice::proxyPortFailure(protocol, port, proxy.errorString()));
    return port;
}

} // namespace

// ================================================================ creation

Tmain::Tmain(const StartOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_dataFiles(m_settings, m_accounts, m_mailboxes, m_whiteList, m_rules, m_restoreFlags)
    , m_updater(m_mailboxes, m_accounts)
    , m_taskObserver(this, m_updater)
{
    setObjectName(QStringLiteral("main"));
    runStartSequence(options);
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
    // 1. The quick-search list (a member) and the user-activity detector.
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
    core::FindSkins();
    {
        const core::Registry registry;
        if (!registry.contains(QStringLiteral("SkinName"))) {
            registry.setValue(QStringLiteral("SkinName"), QString());
            registry.setValue(QStringLiteral("SkinInd"), -1);
        }
    }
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
    applyColumns();
    connect(&m_settings, &core::Settings::changed, this, &Tmain::settingsChanged);
    // 12. The questionnaire belongs to the online services; nothing here.
    // 13. The preview panel.
    if (!m_settings.values().chViewPreviewPanel)
        m_preview->hide();
    m_previewAction->setChecked(m_preview->isVisibleTo(this));
    // 14. Start in the tray.
    const bool background = options.firstArgument.toLower() == QStringLiteral("/background");
    if (m_settings.values().chHideToTray || background)
        goToTray();
    // 15. Accounts and the tree.
    QString accountMessage;
    if (!m_accounts.load(&accountMessage) && !accountMessage.isEmpty())
        QMessageBox::warning(this, core::msg(u"msg_Warning"), core::msg(accountMessage));
    if (m_accounts.hadClearPasswords()) {
        // Seal the passwords an older file held in clear at once.
        QString error;
        if (!m_accounts.save(&error))
            core::logText(QStringLiteral("error: save accounts: ") + error);
    }
    // 16. One mailbox per account with today's statistics.
    m_mailboxes.follow(m_accounts);
    loadMailboxStatistics();
    m_tree->rebuild();
    connect(&m_accounts, &store::AccountList::listReset, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountInserted, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountRemoved, this, [this] { m_mailboxes.follow(m_accounts); });
    connect(&m_accounts, &store::AccountList::accountChanged, this, [this] { m_tree->viewport()->update(); });
    connect(&m_mailboxes, &check::MailBoxList::listReset, this, [this] {
        loadMailboxStatistics();
        const int selected = m_tree->selectedIndex();
        m_tree->rebuild();
        m_selected = -1;
        if (selected >= 0 && selected < m_mailboxes.count())
            m_tree->selectIndex(selected);
        else
            showSelectedMailbox();
    });
    connect(&m_mailboxes, &check::MailBoxList::mailboxChanged, this, [this](int index) {
        m_tree->viewport()->update();
        if (index == m_selected && !m_checkRunning
            && m_mailboxes.at(index).Entries.size() != m_rowIndex.keyCount())
            showSelectedMailbox();
    });
    // 17-18. White list and rules; a file that could not be read is not
    // saved over in this run.
    if (const QString damaged = m_dataFiles.loadFilters(); !damaged.isEmpty())
        QMessageBox::warning(this, core::msg(u"msg_Warning"), damaged);
    // 19. The temporary files registry is a member.
    // 20. Archive clearing.
    {
        const core::SettingsValues v = m_settings.values();
        archive::AutoCleanArchive(v.chArchiveClear, v.lbArchiveClearDays);
    }
    // 21. The default mail program.
    if (m_settings.values().chAutoStartMailClient)
        startMailClient();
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
    buildSortMenu();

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
    buildSearchStrip(right);
    rightLayout->addWidget(m_searchStrip);

    m_vSplit = new QSplitter(Qt::Vertical, right);
    m_vSplit->setObjectName(QStringLiteral("splitPreview"));
    m_grid = new MessageGrid(m_vSplit);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->listModel()->setSource(nullptr, &m_rowIndex);
    m_preview = new PreviewPanel(m_settings, m_tempFiles, m_vSplit);
    connect(m_preview, &PreviewPanel::hideRequested, this, [this] { m_previewAction->setChecked(false); });
    m_vSplit->addWidget(m_grid);
    m_vSplit->addWidget(m_preview);
    m_vSplit->setStretchFactor(0, 3);
    m_vSplit->setStretchFactor(1, 1);
    rightLayout->addWidget(m_vSplit, 1);

    m_hSplit->addWidget(m_tree);
    m_hSplit->addWidget(right);
    m_hSplit->setStretchFactor(1, 1);
    m_hSplit->setSizes({180, 620});
    layout->addWidget(m_hSplit, 1);
    setCentralWidget(central);

    m_trouble = new TroubleNotice(this);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(m_trouble, 1);
    statusBar()->hide();
    connect(m_trouble, &TroubleNotice::changed, this, [this](const QString &, const QString &text) {
        troubleChanged(text);
    });

    buildTreeMenu();

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { selectMailbox(m_tree->selectedIndex()); });
    connect(m_tree, &MailBoxTree::tickToggled, this, [this](int index) {
        m_accounts.setChecked(index, !m_accounts.at(index).Checked);
        m_tree->viewport()->update();
    });
    connect(m_tree, &MailBoxTree::nodeDoubleClicked, this, &Tmain::editAccount);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_treeMenu->popup(m_tree->viewport()->mapToGlobal(pos)); });
    connect(m_grid, &MessageGrid::markClicked, this, &Tmain::remark);
    connect(m_grid, &MessageGrid::spacePressed, this, &Tmain::remarkByKey);
    connect(m_grid, &MessageGrid::rowShown, this, &Tmain::previewRow);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (!m_searchExpanded)
            m_gridMenu->popup(m_grid->viewport()->mapToGlobal(pos));
    });

    m_gridMenu = new QMenu(this);
    m_gridMenu->setObjectName(QStringLiteral("pmSort"));
    m_sortMenu = m_gridMenu->addMenu(QStringLiteral("Тип Сортировки"));
    m_sortMenu->setObjectName(QStringLiteral("mnuSortType"));
    m_sortGroup = new QActionGroup(this);
    QMenu *direction = m_gridMenu->addMenu(QStringLiteral("Направление"));
    direction->setObjectName(QStringLiteral("mnuSortDirection"));
    m_directionGroup = new QActionGroup(this);
    QAction *up = direction->addAction(QStringLiteral("Вверх"));
    QAction *down = direction->addAction(QStringLiteral("Вниз"));
    up->setObjectName(QStringLiteral("mnuSortUp"));
    down->setObjectName(QStringLiteral("mnuSortDown"));
    for (QAction *a : {up, down}) {
        a->setCheckable(true);
        m_directionGroup->addAction(a);
    }
    up->setChecked(true);
    connect(up, &QAction::triggered, this, [this] { setSortDirection(check::TSStringList::Direction::Up); });
    connect(down, &QAction::triggered, this, [this] { setSortDirection(check::TSStringList::Direction::Down); });

    buildTray();

    m_timerAuto = new QTimer(this);
    m_timerAuto->setObjectName(QStringLiteral("TimerAuto"));
    m_timerGo = new QTimer(this);
    m_timerGo->setObjectName(QStringLiteral("TimerGo"));
    m_timerGo->setInterval(kBlinkMs);
    m_timerAutoGo = new QTimer(this);
    m_timerAutoGo->setObjectName(QStringLiteral("TimerAutoGo"));
    m_timerCheckUpdate = new QTimer(this);
    m_timerCheckUpdate->setObjectName(QStringLiteral("TimerCheckUpdate"));
    m_timerCheckUpdate->setInterval(2000);
    connect(m_timerAuto, &QTimer::timeout, this, &Tmain::timerAutoTick);
    connect(m_timerGo, &QTimer::timeout, this, &Tmain::timerGoTick);
    connect(m_timerAutoGo, &QTimer::timeout, this, &Tmain::timerGoTick);
    connect(m_timerCheckUpdate, &QTimer::timeout, this, &Tmain::timerCheckUpdateTick);

    qApp->installEventFilter(this);
}

void Tmain::buildToolbar()
{
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(32, 32));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, bar);

    auto button = [this, bar](const char *name, const QString &label, int picture) {
        auto *b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(label);
        QIcon icon;
        icon.addPixmap(pictures::toolbar(picture), QIcon::Normal);
        icon.addPixmap(pictures::toolbar(picture + 8), QIcon::Active);
        b->setIcon(icon);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumWidth(72);
        bar->addWidget(b);
        return b;
    };
    auto menuOf = [this](QToolButton *b) {
        auto *menu = new QMenu(b);
        b->setMenu(menu);
        b->setPopupMode(QToolButton::MenuButtonPopup);
        return menu;
    };

    m_btnCheck = button("btnCheck", QStringLiteral("Проверить"), 0);
    connect(m_btnCheck, &QToolButton::clicked, this, [this] { checkMail(Trigger::User); });
    m_btnGo = button("btnGo", QStringLiteral("Обработать"), 1);
    m_btnGo->installEventFilter(this);
    connect(m_btnGo, &QToolButton::clicked, this, [this] { processMail(Trigger::User); });

    QToolButton *options = button("btnOptions", QStringLiteral("Параметры"), 2);
    connect(options, &QToolButton::clicked, this, [this] { openOptions(); });
    QMenu *optionsMenu = menuOf(options);
    QAction *general = optionsMenu->addAction(QStringLiteral("&Общие настройки..."));
    general->setObjectName(QStringLiteral("mnuOptions"));
    connect(general, &QAction::triggered, this, [this] { openOptions(); });
    QAction *boxes = optionsMenu->addAction(QStringLiteral("&Почтовые ящики..."));
    boxes->setObjectName(QStringLiteral("mnuAccounts"));
    connect(boxes, &QAction::triggered, this, &Tmain::openAccounts);
    m_previewAction = optionsMenu->addAction(QStringLiteral("Панель просмотра писем"));
    m_previewAction->setObjectName(QStringLiteral("mnuPreviewPanel"));
    m_previewAction->setCheckable(true);
    connect(m_previewAction, &QAction::toggled, this, [this](bool on) {
        m_preview->setVisible(on);
        // The menu and chViewPreviewPanel keep each other in step.
        if (m_settings.values().chViewPreviewPanel == on)
            return;
        m_settings.edit([on](core::SettingsValues &v) { v.chViewPreviewPanel = on; });
        QString error;
        if (!m_settings.save(&error))
            core::logText(QStringLiteral("error: save settings: ") + error);
    });

    // Windows of later parts of the program: present in the toolbar, but
    // not offered until they exist.
    QToolButton *filters = button("btnFilters", QStringLiteral("Фильтры"), 3);
    connect(filters, &QToolButton::clicked, this, &Tmain::openFilters);
    QToolButton *stats = button("btnStat", QStringLiteral("Статистика"), 4);
    connect(stats, &QToolButton::clicked, this, &Tmain::openStatistics);
    QToolButton *archiveButton = button("btnArchive", QStringLiteral("Архив"), 5);
    QMenu *archiveMenu = menuOf(archiveButton);
    QAction *archiveItem = archiveMenu->addAction(QStringLiteral("&Архив писем..."));
    archiveItem->setObjectName(QStringLiteral("mnuArchive"));
    connect(archiveItem, &QAction::triggered, this, &Tmain::openArchive);
    connect(archiveButton, &QToolButton::clicked, this, &Tmain::openArchive);
    QAction *backupItem = archiveMenu->addAction(QStringLiteral("А&рхивировние/Восстановление..."));
    backupItem->setObjectName(QStringLiteral("mnuBackup"));
    connect(backupItem, &QAction::triggered, this, &Tmain::openBackup);

    QToolButton *tray = button("btnTray", QStringLiteral("В трей"), 6);
    connect(tray, &QToolButton::clicked, this, &Tmain::goToTray);

    QToolButton *help = button("btnHelp", QStringLiteral("Справка"), 7);
    connect(help, &QToolButton::clicked, this, [] { openHelpContents(); });
    QMenu *helpMenu = menuOf(help);
    QAction *contents = helpMenu->addAction(QStringLiteral("Справка..."));
    contents->setObjectName(QStringLiteral("mnuHelp"));
    connect(contents, &QAction::triggered, this, [] { openHelpContents(); });
    helpMenu->addAction(QStringLiteral("Справка он-лайн..."))->setEnabled(false);
    helpMenu->addAction(QStringLiteral("Обновления..."))->setEnabled(false);
    QMenu *feedback = helpMenu->addMenu(QStringLiteral("Обратная связь"));
    feedback->addAction(QStringLiteral("Сообщить об ошибке..."))->setEnabled(false);
    feedback->addAction(QStringLiteral("Послать вопрос..."))->setEnabled(false);
    helpMenu->addAction(QStringLiteral("О программе..."))->setEnabled(false);
}

void Tmain::buildTreeMenu()
{
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("pmTree"));
    QAction *edit = m_treeMenu->addAction(QStringLiteral("&Изменить параметры почтового ящика..."));
    edit->setObjectName(QStringLiteral("mnuEditAccount"));
    connect(edit, &QAction::triggered, this, [this] { editAccount(m_tree->selectedIndex()); });
    connect(m_treeMenu, &QMenu::aboutToShow, this, [this, edit] { edit->setEnabled(m_tree->selectedIndex() >= 0); });
    QAction *add = m_treeMenu->addAction(QStringLiteral("&Новый почтовый ящик..."));
    add->setObjectName(QStringLiteral("mnuNewAccount"));
    connect(add, &QAction::triggered, this, &Tmain::newAccount);
    m_treeMenu->addSeparator();
    QAction *all = m_treeMenu->addAction(QStringLiteral("&Пометить все ящики для проверки"));
    all->setObjectName(QStringLiteral("mnuTickAll"));
    connect(all, &QAction::triggered, this, [this] { tickAll(true); });
    QAction *none = m_treeMenu->addAction(QStringLiteral("&Снять пометку со всех ящиков для проверки"));
    none->setObjectName(QStringLiteral("mnuUntickAll"));
    connect(none, &QAction::triggered, this, [this] { tickAll(false); });
    QAction *invert = m_treeMenu->addAction(QStringLiteral("И&нвертировать выделение"));
    invert->setObjectName(QStringLiteral("mnuInvertTicks"));
    connect(invert, &QAction::triggered, this, &Tmain::invertTicks);
    m_treeMenu->addSeparator();
    QAction *manage = m_treeMenu->addAction(QStringLiteral("Управление почтовыми ящиками…"));
    manage->setObjectName(QStringLiteral("mnuManageAccounts"));
    connect(manage, &QAction::triggered, this, &Tmain::openAccounts);
}

void Tmain::buildSearchStrip(QWidget *parent)
{
    m_searchStrip = new QWidget(parent);
    m_searchStrip->setObjectName(QStringLiteral("PanelSearch"));
    auto *layout = new QHBoxLayout(m_searchStrip);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);

    m_searchPicture = new QToolButton(m_searchStrip);
    m_searchPicture->setObjectName(QStringLiteral("imgSearch"));
    m_searchPicture->setAutoRaise(true);
    m_searchPicture->setIcon(QIcon(pictures::search(0)));
    m_searchPicture->setIconSize(QSize(11, 11));
    m_searchPicture->setFixedSize(13, 11);
    layout->addWidget(m_searchPicture, 0, Qt::AlignVCenter);
    connect(m_searchPicture, &QToolButton::clicked, this, [this] {
        if (m_searchExpanded)
            collapseSearch();
        else
            expandSearch();
    });

    m_searchCollapsed = new QLabel(QStringLiteral("<a href=\"#\">поиск</a>"), m_searchStrip);
    m_searchCollapsed->setObjectName(QStringLiteral("lbSearch"));
    static_cast<QLabel *>(m_searchCollapsed)->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QFont small = m_searchCollapsed->font();
    small.setPixelSize(9);
    m_searchCollapsed->setFont(small);
    connect(static_cast<QLabel *>(m_searchCollapsed), &QLabel::linkActivated, this, [this] { expandSearch(); });
    layout->addWidget(m_searchCollapsed, 0, Qt::AlignVCenter);

    m_searchExpandedBox = new QWidget(m_searchStrip);
    auto *box = new QHBoxLayout(m_searchExpandedBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("&Поиск:"), m_searchExpandedBox);
    m_searchText = new QLineEdit(m_searchExpandedBox);
    m_searchText->setObjectName(QStringLiteral("edSearch"));
    label->setBuddy(m_searchText);
    m_searchButton = new QToolButton(m_searchExpandedBox);
    m_searchButton->setObjectName(QStringLiteral("btnSearch"));
    m_searchButton->setText(QStringLiteral("Найти"));
    m_searchMenu = new QMenu(m_searchButton);
    m_searchButton->setMenu(m_searchMenu);
    m_searchButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_searchColumn = new QComboBox(m_searchExpandedBox);
    m_searchColumn->setObjectName(QStringLiteral("cbSearchColumn"));
    box->addWidget(label);
    box->addWidget(m_searchText, 1);
    box->addWidget(m_searchButton);
    box->addWidget(m_searchColumn);
    layout->addWidget(m_searchExpandedBox, 1);
    layout->addStretch();
    m_searchExpandedBox->hide();
    m_searchStrip->setFixedHeight(kCollapsedStrip);

    connect(m_searchButton, &QToolButton::clicked, this, [this] { search(m_searchText->text()); });
    connect(m_searchText, &QLineEdit::returnPressed, this, [this] { search(m_searchText->text()); });
    connect(m_searchText, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_selected >= 0)
            search(text);
    });
    connect(m_searchColumn, &QComboBox::activated, this, [this](int column) {
        m_sortColumn = column;
        buildSortMenu();
        search(m_searchText->text());
    });
}

void Tmain::buildSortMenu()
{
    // Captions of the first eight visible columns, for the sort menu, the
    // search column list and the search button's menu.
    m_sortMenu->clear();
    for (QAction *a : m_sortGroup->actions())
        m_sortGroup->removeAction(a);
    m_searchMenu->clear();
    const QSignalBlocker block(m_searchColumn);
    m_searchColumn->clear();
    const int count = qMin(kSortItems, int(m_columns.size()));
    if (m_sortColumn >= count)
        m_sortColumn = qMax(0, count - 1);
    for (int c = 0; c < count; ++c) {
        const QString title = MessageListModel::columnTitle(m_columns.at(c));
        QAction *a = m_sortMenu->addAction(title);
        a->setObjectName(QStringLiteral("mnuSort%1").arg(c));
        a->setCheckable(true);
        a->setChecked(c == m_sortColumn);
        m_sortGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, c] { setSortColumn(c); });
        QAction *s = m_searchMenu->addAction(title);
        s->setCheckable(true);
        s->setChecked(c == m_sortColumn);
        connect(s, &QAction::triggered, this, [this, c] {
            m_sortColumn = c;
            buildSortMenu();
            search(m_searchText->text());
        });
        m_searchColumn->addItem(title);
    }
    m_searchColumn->setCurrentIndex(m_sortColumn);
}

void Tmain::buildTray()
{
    m_tray = new QSystemTrayIcon(pictures::programIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("pmTray"));
    auto *style = new TrayMenuStyle;
    style->setParent(m_trayMenu);
    m_trayMenu->setStyle(style);

    QAction *open = m_trayMenu->addAction(QStringLiteral("Открыть программу"));
    open->setObjectName(QStringLiteral("mnuTrayOpen"));
    m_trayMenu->setDefaultAction(open);
    connect(open, &QAction::triggered, this, &Tmain::restoreFromTray);
    QAction *check = m_trayMenu->addAction(QStringLiteral("Проверить..."));
    check->setObjectName(QStringLiteral("mnuTrayCheck"));
    connect(check, &QAction::triggered, this, [this] { checkMail(Trigger::User); });
    m_trayMenu->addSeparator();
    QMenu *mode = m_trayMenu->addMenu(QStringLiteral("Режим проверки"));
    mode->setObjectName(QStringLiteral("mnuTrayMode"));
    mode->setStyle(style);
    auto *modes = new QActionGroup(this);
    m_trayCareful = mode->addAction(QStringLiteral("Осторожный"));
    m_trayStrict = mode->addAction(QStringLiteral("Строгий"));
    m_trayCareful->setObjectName(QStringLiteral("mnuTrayCareful"));
    m_trayStrict->setObjectName(QStringLiteral("mnuTrayStrict"));
    for (QAction *a : {m_trayCareful, m_trayStrict}) {
        a->setCheckable(true);
        modes->addAction(a);
    }
    connect(m_trayCareful, &QAction::triggered, this, [this] { trayMode(1); });
    connect(m_trayStrict, &QAction::triggered, this, [this] { trayMode(0); });
    QMenu *interval = m_trayMenu->addMenu(QStringLiteral("Периодичность"));
    interval->setObjectName(QStringLiteral("mnuTrayInterval"));
    interval->setStyle(style);
    interval->addSeparator();
    const std::pair<const char *, int> items[] = {{"10 минут", 10}, {"15 минут", 15}, {"30 минут", 30},
                                                  {"1 час", 60},    {"2 часа", 120}};
    for (const auto &[caption, minutes] : items) {
        QAction *a = interval->addAction(QString::fromUtf8(caption));
        a->setObjectName(QStringLiteral("mnuTrayEvery%1").arg(minutes));
        a->setCheckable(true);
        a->setData(minutes);
        const int m = minutes;
        connect(a, &QAction::triggered, this, [this, m] { trayInterval(m); });
        m_trayIntervals.append(a);
    }
    interval->addSeparator();
    m_trayCustom = interval->addAction(QStringLiteral("Задать..."));
    m_trayCustom->setObjectName(QStringLiteral("mnuTrayCustom"));
    m_trayCustom->setCheckable(true);
    connect(m_trayCustom, &QAction::triggered, this, [this] {
        restoreFromTray();
        openOptions(int(core::SettingsPage::AutoCheck));
    });
    m_trayMenu->addSeparator();
    QAction *quit = m_trayMenu->addAction(QStringLiteral("Выход"));
    quit->setObjectName(QStringLiteral("mnuTrayExit"));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_inTray && !isVisible()) {
            // The close query asks on top of the hidden window's place.
            close();
            if (!m_closeAccepted)
                return;
        } else {
            close();
        }
    });
    connect(m_trayMenu, &QMenu::aboutToShow, this, &Tmain::updateTrayMenuChecks);
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            restoreFromTray();
    });
}

void Tmain::updateTrayMenuChecks()
{
    const core::SettingsValues v = m_settings.values();
    m_trayCareful->setChecked(v.rgCheckMode == 1);
    m_trayStrict->setChecked(v.rgCheckMode == 0);
    bool found = false;
    for (QAction *a : m_trayIntervals) {
        a->setChecked(a->data().toInt() == v.seAutoTime);
        found = found || a->isChecked();
    }
    m_trayCustom->setChecked(!found);
    if (!m_trayMenuWidened) {
        // Eleven blanks widen the two submenus the first time.
        m_trayMenuWidened = true;
        m_trayCareful->setText(m_trayCareful->text() + QString(11, QLatin1Char(' ')));
        m_trayIntervals.first()->setText(m_trayIntervals.first()->text() + QString(11, QLatin1Char(' ')));
    }
}

void Tmain::trayMode(int mode)
{
    m_settings.edit([mode](core::SettingsValues &v) { v.rgCheckMode = mode; });
    core::SettingsApplyRequest request;
    request.executablePath = QCoreApplication::applicationFilePath();
    request.skinName = core::Registry().value(QStringLiteral("SkinName")).toString();
    request.skinIndex = core::Registry().value(QStringLiteral("SkinInd"), -1).toInt();
    core::applySettings(m_settings, request);
}

void Tmain::trayInterval(int minutes)
{
    // The check timer and the idle processing timer exclude each other.
    m_settings.edit([minutes](core::SettingsValues &v) {
        v.chAutoChech = true;
        v.chAutoGo = false;
        v.seAutoTime = minutes;
    });
    core::SettingsApplyRequest request;
    request.executablePath = QCoreApplication::applicationFilePath();
    request.skinName = core::Registry().value(QStringLiteral("SkinName")).toString();
    request.skinIndex = core::Registry().value(QStringLiteral("SkinInd"), -1).toInt();
    core::applySettings(m_settings, request);
}

void Tmain::retranslate()
{
    m_grid->horizontalHeader()->viewport()->update();
    buildSortMenu();
}

void Tmain::settingsChanged()
{
    applyColumns();
    applyTimers();
    // A port chosen in the options after a proxy could not listen.
    retryFailedProxies();
    // The preview panel follows its options itself; its visibility is ours.
    m_previewAction->setChecked(m_settings.values().chViewPreviewPanel);
    m_grid->viewport()->update();
    m_tree->viewport()->update();
    if (core::Catalogue::instance().languageId() != m_settings.values().langId)
        core::Catalogue::instance().loadLanguageId(m_settings.values().langId);
}

void Tmain::applyColumns()
{
    const core::SettingsValues v = m_settings.values();
    QList<int> columns;
    for (const core::HeaderEntry &e : v.chListHeaders)
        if (e.shown && e.type < core::SettingsValues::kColumnCount)
            columns.append(e.type);
    const bool changed = columns != m_columns;
    m_columns = columns;
    m_grid->gridDelegate()->setSettings(v);
    if (changed || m_grid->listModel()->columns().isEmpty()) {
        // The widths the user dragged in this run, not those the settings
        // were read with.
        std::array<qint32, core::SettingsValues::kColumnCount> widths = v.columnWidths;
        m_grid->storeWidths(widths);
        if (widths != v.columnWidths) {
            const QSignalBlocker block(&m_settings);
            m_settings.edit([&widths](core::SettingsValues &values) { values.columnWidths = widths; });
        }
        m_grid->applyColumns(m_columns, widths);
        buildSortMenu();
        if (m_selected >= 0)
            showSelectedMailbox();
    }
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
    m_timerAutoGo->setInterval(qMax(1, v.seAutoGoTime) * 60000);
    if (v.chAutoGo) {
        if (!m_timerAutoGo->isActive())
            m_timerAutoGo->start();
    } else {
        m_timerAutoGo->stop();
    }
}

QTimer *Tmain::timer(const char *name) const
{
    return findChild<QTimer *>(QLatin1String(name));
}

// ================================================================ start helpers

void Tmain::loadMailboxStatistics()
{
    const QDate today = QDate::currentDate();
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        check::TMailBox &box = m_mailboxes.at(i);
        if (box.DayStat->record().Date != 0)
            continue; // already read (the box was kept by the list)
        box.DayStat->setRecord(stats::LoadDayStat(statisticsFileOf(box.Name), today));
    }
}

void Tmain::writePlaceholderPictures()
{
    const QString dir = core::DataDir::pictureDir();
    QDir().mkpath(dir);
    const struct {
        const char *file;
        int first;
    } files[] = {{"NetLinkRu.bmp", 0}, {"NetLinkEn.bmp", 2}};
    for (const auto &f : files) {
        QImage image(300, 64, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.drawPixmap(0, 1, pictures::mainImage(f.first));
        p.drawPixmap(150, 1, pictures::mainImage(f.first + 1));
        p.end();
        const QString path = QDir(dir).filePath(QLatin1String(f.file));
        if (!image.save(path, "BMP"))
            core::logText(QStringLiteral("error: write picture ") + path);
    }
}

void Tmain::startMailClient()
{
    // The desktop's handler of mailto: links, as a desktop file name.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
    if (!query.waitForFinished(2000) || query.exitCode() != 0) {
        query.kill();
        return;
    }
    QString desktopFile = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    if (desktopFile.isEmpty())
        return;
    if (desktopFile.endsWith(QStringLiteral(".desktop")))
        desktopFile.chop(8);
    QProcess::startDetached(QStringLiteral("gtk-launch"), {desktopFile});
}

// ================================================================ tree and list

void Tmain::refreshTree()
{
    m_tree->viewport()->update();
}

void Tmain::selectMailbox(int index)
{
    m_selected = index >= 0 && index < m_mailboxes.count() ? index : -1;
    showSelectedMailbox();
}

void Tmain::rebuildIndex()
{
    if (m_selected < 0 || m_selected >= m_mailboxes.count() || !m_mailboxes.at(m_selected).hasEntries()
        || m_columns.isEmpty()) {
        m_rowIndex.clear();
        return;
    }
    const int column = qBound(0, m_sortColumn, int(m_columns.size()) - 1);
    m_rowIndex.build(m_mailboxes.at(m_selected).Entries, m_columns.at(column), column == 0, m_sortDirection);
}

void Tmain::showSelectedMailbox()
{
    rebuildIndex();
    m_grid->listModel()->setSource(m_selected >= 0 ? &m_mailboxes.at(m_selected) : nullptr, &m_rowIndex);
    m_preview->ClearPreview();
}

void Tmain::setSortColumn(int column)
{
    m_sortColumn = column;
    buildSortMenu();
    showSelectedMailbox();
}

void Tmain::setSortDirection(check::TSStringList::Direction direction)
{
    m_sortDirection = direction;
    const auto actions = m_directionGroup->actions();
    actions.at(0)->setChecked(direction == check::TSStringList::Direction::Up);
    actions.at(1)->setChecked(direction == check::TSStringList::Direction::Down);
    showSelectedMailbox();
}

void Tmain::expandSearch()
{
    m_searchExpanded = true;
    m_searchStrip->setFixedHeight(kExpandedStrip);
    m_searchCollapsed->hide();
    m_searchExpandedBox->show();
    m_searchPicture->setIcon(QIcon(pictures::search(1)));
    buildSortMenu();
    m_searchText->setFocus();
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries()) {
        rebuildIndex();
        m_rowIndex.enterSearch({});
        m_grid->listModel()->refresh();
    }
}

void Tmain::collapseSearch()
{
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries()) {
        m_rowIndex.leaveSearch();
        rebuildIndex();
        m_grid->listModel()->refresh();
    }
    m_searchExpanded = false;
    m_searchExpandedBox->hide();
    m_searchCollapsed->show();
    m_searchPicture->setIcon(QIcon(pictures::search(0)));
    m_searchStrip->setFixedHeight(kCollapsedStrip);
}

void Tmain::search(const QString &text)
{
    if (m_searchText->text() != text)
        m_searchText->setText(text);
    if (m_rowIndex.searching())
        m_rowIndex.leaveSearch();
    rebuildIndex();
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries())
        m_rowIndex.enterSearch(core::toCp1251(text));
    m_grid->listModel()->refresh();
    m_preview->ClearPreview();
}

void Tmain::remark(int row, int field)
{
    const int entry = m_grid->listModel()->entryAt(row);
    if (entry < 0)
        return;
    check::TMailBox &box = m_mailboxes.at(m_selected);
    if (check::ToggleMark(box.Entries[entry], field, m_settings.values().chAIDelSpam))
        m_grid->listModel()->rowChanged(row);
}

void Tmain::remarkByKey(int row)
{
    if (!m_columns.contains(kSpamMark))
        return;
    remark(row, kSpamMark);
}

void Tmain::previewRow(int row)
{
    const int entry = m_grid->listModel()->entryAt(row);
    if (entry < 0 || m_selected < 0) {
        m_preview->ClearPreview();
        return;
    }
    const check::TMailBox &box = m_mailboxes.at(m_selected);
    const QByteArray text = box.Texts.value(entry);
    m_preview->ShowPreview(box.Entries.at(entry), text);
    const int account = m_accounts.find(box.Name);
    if (account >= 0 && !text.isEmpty())
        m_preview->ShowReason(m_verdictReasons.explain(m_accounts.at(account), m_settings.values(), &m_whiteList,
                                                       &m_rules, text));
}

void Tmain::openArchive()
{
    if (!m_archive)
        m_archive = new TfrmArchive(m_settings, m_tempFiles, this);
    m_archive->exec();
}

void Tmain::openStatistics()
{
    if (!m_stat) {
        m_stat = new TfrmStat(
            [this] {
                QList<QByteArray> names;
                for (int i = 0; i < m_accounts.count(); ++i)
                    names.append(m_accounts.at(i).Name);
                return names;
            },
            this);
    }
    m_stat->exec();
}

void Tmain::openBackup()
{
    if (!m_backup) {
        TfrmBackup::Hooks hooks;
        hooks.restored = [this](const backup::RestoreFlags &flags) { m_restoreFlags = flags; };
        hooks.endProgram = [this](bool startAgain) {
            // The new instance waits until this one has let go of the data.
            if (startAgain)
                QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                        QCoreApplication::arguments().mid(1) << QStringLiteral("/restart"));
            terminateWithoutQuery();
        };
        m_backup = new TfrmBackup(m_tempFiles, std::move(hooks), this);
    }
    m_backup->exec();
}

void Tmain::openFilters()
{
    if (!m_filters) {
        FiltersContext context;
        context.whiteList = &m_whiteList;
        context.rules = &m_rules;
        context.settings = &m_settings;
        context.accountNames = [this] {
            QList<QByteArray> names;
            for (int i = 0; i < m_accounts.count(); ++i)
                names.append(m_accounts.at(i).Name);
            return names;
        };
        context.saveWhiteList = [this] { m_dataFiles.saveWhiteList(); };
        context.saveRules = [this] { m_dataFiles.saveRules(); };
        context.saveSettings = [this] {
            QString error;
            if (!m_settings.save(&error))
                core::logText(QStringLiteral("error: save settings: ") + error);
        };
        m_filters = new TfrmTools(context, this);
    }
    m_filters->exec();
    // The marks went into the settings, whose change redraws the list's
    // colours; repaint in case they did not move.
    m_grid->viewport()->update();
}

void Tmain::tickAll(bool ticked)
{
    for (int i = 0; i < m_accounts.count(); ++i)
        m_accounts.setChecked(i, ticked);
    refreshTree();
}

void Tmain::invertTicks()
{
    for (int i = 0; i < m_accounts.count(); ++i)
        m_accounts.setChecked(i, !m_accounts.at(i).Checked);
    refreshTree();
}

void Tmain::openAccounts()
{
    TfrmAccounts dialog(m_accounts, this);
    dialog.setFiltersPresent([this] { return m_whiteList.count() > 0 || m_rules.count() > 0; });
    dialog.exec();
    m_tree->rebuild();
    m_selected = -1;
    showSelectedMailbox();
}

void Tmain::rollBackBase()
{
    TfrmBackUPc window(m_accounts, [this] { return m_mailboxes.anyHasEntries(); }, this);
    window.exec();
}

void Tmain::editAccount(int index)
{
    if (index < 0 || index >= m_accounts.count())
        return;
    TfrmAccounts dialog(m_accounts, this);
    dialog.editAccount(index);
    refreshTree();
}

void Tmain::newAccount()
{
    TfrmAccounts dialog(m_accounts, this);
    dialog.setFiltersPresent([this] { return m_whiteList.count() > 0 || m_rules.count() > 0; });
    dialog.addAccount();
    m_tree->rebuild();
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
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("WarningBox"));
    QPushButton *help = box.addButton(QStringLiteral("Справка"), QMessageBox::HelpRole);
    box.exec();
    if (box.clickedButton() == help)
        openHelpTopic(topic);
}

QString Tmain::processCaption() const
{
    return m_btnGo->text();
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
    std::vector<std::unique_ptr<check::TCheckMailThread>> tasks;
    int firstStarted = -1;
    for (const int index : toCheck) {
        auto task = std::make_unique<check::TCheckMailThread>(check::PrepareTask(check::CheckMode::Check, env, index),
                                                             m_taskObserver);
        queue->addTask(task.get());
        task->start();
        tasks.push_back(std::move(task));
        if (firstStarted < 0)
            firstStarted = index;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    {
        const QSignalBlocker block(m_tree);
        m_tree->clearSelection();
        m_tree->setCurrentItem(nullptr);
    }
    m_selected = -1;
    showSelectedMailbox();
    Q_EMIT checkTasksStarted(int(tasks.size()));
    queue->waitForTasks();
    for (auto &task : tasks)
        task->wait();
    // Reports a task made just before its end are still queued.
    QCoreApplication::processEvents();
    // A server whose certificate is not trusted yet: the user decides, and
    // the next check uses the answer. A timer never asks.
    for (const auto &task : tasks)
        reportCheckResult(task->mailboxName(), task->result());
    for (const auto &task : tasks) {
        const check::CheckTaskResult &result = task->result();
        if (!byTimer && result.certificateRefused && !result.peerFingerprint.isEmpty()) {
            const store::TAccount &account = task->setup().account;
            CertificateTrustPrompt::ask(this, core::fromCp1251(account.Server), account.Port, result.peerFingerprint);
        }
    }
    tasks.clear();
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
    m_selected = select;
    // 7.
    showSelectedMailbox();
    m_dataFiles.saveStatistics();
    // 8.
    const bool found = m_mailboxes.anyHasEntries();
    if (found)
        startProcessIndicator();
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
    refreshTree();
    Q_EMIT checkFinished();
    if (m_closeWhenIdle)
        QTimer::singleShot(0, this, &QWidget::close);
}

bool Tmain::processIndicatorRunning() const
{
    return m_timerGo->isActive();
}

void Tmain::startProcessIndicator()
{
    m_blinkPhase = 0;
    m_timerGo->start();
    m_btnGo->setEnabled(true);
}

void Tmain::stopProcessIndicator()
{
    m_timerGo->stop();
    setProcessPicture(false);
}

void Tmain::setProcessPicture(bool highlighted)
{
    QIcon icon;
    icon.addPixmap(pictures::toolbar(highlighted ? 9 : 1), QIcon::Normal);
    icon.addPixmap(pictures::toolbar(9), QIcon::Active);
    m_btnGo->setIcon(icon);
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
    m_idleCounter = -1;
    m_processing = true;
    m_desk->setProcessing(true);
    {
        TfrmLearn window(environment(), m_taskObserver, taskWindow(), this);
        window.setTrayQuery([this] { return m_inTray; });
        m_learn = &window;
        window.exec();
        m_learn = nullptr;
    }
    m_desk->setProcessing(false);
    m_processing = false;
    // What the pass learnt is on disk even if the run ends without its
    // shutdown.
    m_dataFiles.saveAfterPass();
    refreshTree();
    showSelectedMailbox();
    stopProcessIndicator();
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
        m_tray->setToolTip(m_trouble->toolTipFor(windowTitle()));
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
        QMessageBox box(QMessageBox::Warning, core::msg(u"msg_Warning"),
                        QStringLiteral("Невозможно открыть программу в данный момент. Идет процесс передачи почты."),
                        QMessageBox::Ok, nullptr);
        box.setObjectName(QStringLiteral("WarningBox"));
        box.exec();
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
    const core::SettingsValues v = m_settings.values();
    // 1. The idle count.
    if (v.rgCheckMode == 1 && v.chAutoGo) {
        if (m_idleCounter == -1) {
            m_idleCounter = 0;
            m_workUser->takeSnapshot();
        } else if (m_workUser->cursorMoved() || m_workUser->keyboardChanged()) {
            m_workUser->takeSnapshot();
            m_idleCounter = 0;
        }
        ++m_idleCounter;
    }
    // 2. Blinking, unless the mouse is on the button.
    if (!m_mouseOnGo) {
        setProcessPicture(m_blinkPhase == 0);
        m_blinkPhase = 1 - m_blinkPhase;
    }
    // 3.
    if (v.chAutoGo && m_idleCounter > v.seAutoGoTime * 60) {
        m_idleCounter = -1;
        processMail(Trigger::Timer);
    }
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
    const core::Registry registry;
    QRect bounds = geometry();
    auto read = [&registry](const char *name, int &target) {
        if (registry.contains(QLatin1String(name)))
            target = registry.value(QLatin1String(name)).toInt();
    };
    int left = bounds.left(), top = bounds.top(), width = bounds.width(), height = bounds.height();
    read("left", left);
    read("top", top);
    read("width", width);
    read("height", height);
    setGeometry(left, top, qMax(width, kMinimumWidth), height);
    if (registry.contains(QStringLiteral("preview"))) {
        const int preview = registry.value(QStringLiteral("preview")).toInt();
        const int total = m_vSplit->height() > 0 ? m_vSplit->height() : 400;
        m_vSplit->setSizes({qMax(50, total - preview), preview});
    }
    if (registry.contains(QStringLiteral("tree"))) {
        const int tree = registry.value(QStringLiteral("tree")).toInt();
        const int total = m_hSplit->width() > 0 ? m_hSplit->width() : 800;
        m_hSplit->setSizes({tree, qMax(50, total - tree)});
    }
    if (registry.value(QStringLiteral("zoom"), false).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    m_reloadMailChk = m_settings.values().ReloadMailChk;
    m_sortColumn = 6;
    buildSortMenu();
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
    if (watched == m_btnGo) {
        if (event->type() == QEvent::Enter)
            m_mouseOnGo = true;
        else if (event->type() == QEvent::Leave)
            m_mouseOnGo = false;
    }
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
        QMessageBox box(QMessageBox::Warning, core::msg(u"msg_Warning"), core::msg(u"msg_TransProgress"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("WarningBox"));
        box.exec();
        return false;
    }
    // 2.
    for (int i = 0; i < m_mailboxes.count(); ++i) {
        if (m_mailboxes.at(i).hasEntries() && m_mailboxes.at(i).ProxyFlag) {
            QMessageBox box(QMessageBox::Warning, core::msg(u"msg_Warning"), core::msg(u"msg_TransProgress"),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("WarningBox"));
            box.exec();
            return false;
        }
    }
    // A check still running would be cut off in the middle of its mail.
    if (m_checkRunning || m_processing)
        return false;
    // 3.
    if (m_mailboxes.anyHasEntries()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvex"), core::msg(u"msg_MailFound"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("MailFoundBox"));
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::No)
            return true;
        if (!processIndicatorRunning())
            startProcessIndicator();
        processMail(Trigger::User);
        // The pass empties every mailbox it can; mail it could not hand
        // over keeps the program open rather than waiting for ever.
        while (m_mailboxes.anyHasEntries() && m_processing) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return !m_mailboxes.anyHasEntries();
    }
    // 4.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvex"), core::msg(u"msg_CloseQuery"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("CloseQueryBox"));
    return box.exec() == QMessageBox::Yes;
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
    close();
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
    {
        const core::Registry registry;
        const bool zoomed = isMaximized();
        const QRect bounds = zoomed ? normalGeometry() : geometry();
        registry.setValue(QStringLiteral("zoom"), zoomed);
        registry.setValue(QStringLiteral("left"), bounds.left());
        registry.setValue(QStringLiteral("top"), bounds.top());
        registry.setValue(QStringLiteral("width"), bounds.width());
        registry.setValue(QStringLiteral("height"), bounds.height());
        const QList<int> v = m_vSplit->sizes();
        registry.setValue(QStringLiteral("preview"), v.size() > 1 ? v.at(1) : 0);
        const QList<int> h = m_hSplit->sizes();
        registry.setValue(QStringLiteral("tree"), h.isEmpty() ? 0 : h.at(0));
    }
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
    // 4-7. Statistics, accounts, white list, rules.
    m_grid->listModel()->setSource(nullptr, &m_rowIndex);
    for (int i = 0; i < m_mailboxes.count(); ++i)
        m_mailboxes.at(i).clearMessages();
    m_dataFiles.saveAtExit();
    // 8.
    m_tempFiles.deleteAll();
    // 9. The local proxies.
    stopProxies();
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
    const core::SettingsValues v = m_settings.values();
    core::logLine("POP3 Proxy Server Startup");
    proxy::Pop3ProxyEnvironment pop3;
    pop3.check = environment();
    pop3.judgingObserver = &m_taskObserver;
    pop3.desk = m_desk;
    m_pop3 = std::make_unique<proxy::Pop3Proxy>(pop3);
    m_pop3Port = listenReported(*m_pop3, QStringLiteral("POP3"), v.sePOP3port, *m_trouble);

    core::logLine("IMAP Proxy Server Startup");
    proxy::ImapProxyEnvironment imap;
    imap.findAccount = proxy::ImapProxy::accountFinder(&m_accounts, &m_mailboxes);
    imap.settings = &m_settings;
    imap.desk = m_desk;
    m_imap = std::make_unique<proxy::ImapProxy>(imap);
    m_imapPort = listenReported(*m_imap, QStringLiteral("IMAP"), v.seIMAPport, *m_trouble);
}

void Tmain::retryFailedProxies()
{
    const core::SettingsValues v = m_settings.values();
    if (m_pop3 && !m_pop3->isListening() && v.sePOP3port != m_pop3Port)
        m_pop3Port = listenReported(*m_pop3, QStringLiteral("POP3"), v.sePOP3port, *m_trouble);
    if (m_imap && !m_imap->isListening() && v.seIMAPport != m_imapPort)
        m_imapPort = listenReported(*m_imap, QStringLiteral("IMAP"), v.seIMAPport, *m_trouble);
}

void Tmain::stopProxies()
{
    if (m_pop3 && m_pop3->isListening()) {
        m_pop3->stop();
        core::logLine("POP3 Proxy Server Shutdown");
    }
    if (m_imap && m_imap->isListening()) {
        m_imap->stop();
        core::logLine("IMAP Proxy Server Shutdown");
    }
    m_pop3.reset();
    m_imap.reset();
}

void Tmain::refreshMailboxes()
{
    refreshTree();
    if (m_selected >= 0 && !m_checkRunning)
        showSelectedMailbox();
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
    if (!processIndicatorRunning())
        startProcessIndicator();
    refreshTree();
}

void Tmain::processRequestedByProxy()
{
    if (processIndicatorRunning())
        processMail(Trigger::Timer);
}

void Tmain::warnProcessFirst()
{
    warn(QStringLiteral("Небходимо закончить процесс обработки. Нажмите на кнопку ") + processCaption()
             + QStringLiteral("."),
         QStringLiteral("1"), core::msg(u"msg_AttentionHeader"));
}

// ================================================================ troubles

void Tmain::troubleChanged(const QString &text)
{
    statusBar()->setVisible(!m_trouble->texts().isEmpty());
    m_tray->setToolTip(m_trouble->toolTipFor(windowTitle()));
    // Someone working with the program in the tray hears of it at once.
    if (!text.isEmpty() && m_tray->isVisible())
        m_tray->showMessage(windowTitle(), text, QSystemTrayIcon::Warning);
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
