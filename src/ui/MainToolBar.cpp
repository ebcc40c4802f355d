/*
 * Builds the main window's toolbar and passes its clicks and menu choices on as signals; opening
 * the help is the one command it carries out itself. The constructor makes each button with one
 * helper and hangs menus on some of them with another, and a button and the menu item for the same
 * command emit the same signal. After that the code here changes only the process button's icon,
 * through setProcessPicture.
 */
#include "ui/MainToolBar.h"

#include "ui/HelpViewer.h"
#include "ui/MainPictures.h"

#include <QMenu>
#include <QToolButton>

namespace qv::ui {

// The buttons appear in the order in which they are made here, as the helper adds each one to the
// bar at once.
MainToolBar::MainToolBar(QWidget *parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("ToolBar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(32, 32));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    // The plain picture and the one 8 higher form a pair, for example 2 and 10 for the options
    // button.
    auto button = [this](const char *name, const QString &label, int picture) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(label);
        QIcon icon;
        icon.addPixmap(pictures::toolbar(picture), QIcon::Normal);
        icon.addPixmap(pictures::toolbar(picture + 8), QIcon::Active);
        b->setIcon(icon);
        // Qt's common style shows the Active picture only on an auto-raise button under the mouse,
        // so without this the highlighted form would not appear.
        b->setAutoRaise(true);
        // A tool button added with addWidget does not follow the bar's own button style, so the
        // style is set on the button too.
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumWidth(72);
        addWidget(b);
        return b;
    };
    // MenuButtonPopup gives the menu a separate arrow, so a click on the main part of the button
    // still emits clicked and runs its command.
    auto menuOf = [](QToolButton *b) {
        auto *menu = new QMenu(b);
        b->setMenu(menu);
        b->setPopupMode(QToolButton::MenuButtonPopup);
        return menu;
    };

    QToolButton *check = button("btnCheck", QStringLiteral("Проверить"), 0);
    connect(check, &QToolButton::clicked, this, &MainToolBar::checkRequested);
    m_btnGo = button("btnGo", QStringLiteral("Обработать"), 1);
    connect(m_btnGo, &QToolButton::clicked, this, &MainToolBar::processRequested);

    QToolButton *options = button("btnOptions", QStringLiteral("Параметры"), 2);
    connect(options, &QToolButton::clicked, this, &MainToolBar::optionsRequested);
    QMenu *optionsMenu = menuOf(options);
    QAction *general = optionsMenu->addAction(QStringLiteral("&Общие настройки..."));
    general->setObjectName(QStringLiteral("mnuOptions"));
    connect(general, &QAction::triggered, this, &MainToolBar::optionsRequested);
    QAction *boxes = optionsMenu->addAction(QStringLiteral("&Почтовые ящики..."));
    boxes->setObjectName(QStringLiteral("mnuAccounts"));
    connect(boxes, &QAction::triggered, this, &MainToolBar::accountsRequested);
    // Nothing is connected to this action here; the owner reaches it through previewAction() to
    // follow or set its tick.
    m_previewAction = optionsMenu->addAction(QStringLiteral("Панель просмотра писем"));
    m_previewAction->setObjectName(QStringLiteral("mnuPreviewPanel"));
    m_previewAction->setCheckable(true);

    QToolButton *filters = button("btnFilters", QStringLiteral("Фильтры"), 3);
    connect(filters, &QToolButton::clicked, this, &MainToolBar::filtersRequested);
    QToolButton *stats = button("btnStat", QStringLiteral("Статистика"), 4);
    connect(stats, &QToolButton::clicked, this, &MainToolBar::statisticsRequested);
    QToolButton *archiveButton = button("btnArchive", QStringLiteral("Архив"), 5);
    QMenu *archiveMenu = menuOf(archiveButton);
    QAction *archiveItem = archiveMenu->addAction(QStringLiteral("&Архив писем..."));
    archiveItem->setObjectName(QStringLiteral("mnuArchive"));
    connect(archiveItem, &QAction::triggered, this, &MainToolBar::archiveRequested);
    connect(archiveButton, &QToolButton::clicked, this, &MainToolBar::archiveRequested);
    QAction *backupItem = archiveMenu->addAction(QStringLiteral("А&рхивирование/Восстановление..."));
    backupItem->setObjectName(QStringLiteral("mnuBackup"));
    connect(backupItem, &QAction::triggered, this, &MainToolBar::backupRequested);

    QToolButton *tray = button("btnTray", QStringLiteral("В трей"), 6);
    connect(tray, &QToolButton::clicked, this, &MainToolBar::trayRequested);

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

// Replaces the whole icon. When highlighted, both modes show picture 9; otherwise the normal mode
// shows 1 and the mouse-over form stays 9. The pixmaps come from a cache, so frequent blinking
// does not draw them again.
void MainToolBar::setProcessPicture(bool highlighted)
{
    QIcon icon;
    icon.addPixmap(pictures::toolbar(highlighted ? 9 : 1), QIcon::Normal);
    icon.addPixmap(pictures::toolbar(9), QIcon::Active);
    m_btnGo->setIcon(icon);
}

} // namespace qv::ui
