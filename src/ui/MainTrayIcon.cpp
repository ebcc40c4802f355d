/*
 * Gives the tray icon its menu, a self-drawn style for that menu and the handling of clicks on the
 * icon. Open, check, custom interval and exit leave as signals, while a chosen check mode or
 * interval is written to the settings and applied at once through applyEdited. The ticks are read
 * from the settings each time the menu is about to show, so changes made elsewhere turn up too.
 */
#include "ui/MainTrayIcon.h"

#include "core/Registry.h"
#include "core/Settings.h"
#include "core/SettingsApply.h"
#include "ui/MainPictures.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace qv::ui {

namespace {

// The tray menu's own look: white items with black text, blue with white
// text when highlighted, a gray line for separators and a green dot for a
// checked item.
class TrayMenuStyle : public QProxyStyle
{
public:
    // Paints menu items completely by hand and leaves other elements to the base style. Only the
    // painting is replaced: item sizes still come from the base style, and the fixed offsets below
    // have to fit into them.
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
        // Text after a tab is the shortcut and is cut off. Every & is taken out as well, so access
        // keys are not underlined.
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0)
            text.truncate(tab);
        text.remove(QLatin1Char('&'));
        QFont font = item->font;
        if (item->menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setBold(true);
        painter->setFont(font);
        painter->drawText(r.adjusted(15, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
        // The 5 pixel dot starts 3 pixels from the left, within the 15 pixels kept free before the
        // text.
        if (item->checked) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0, 160, 0));
            painter->drawEllipse(QRect(r.left() + 3, r.top() + 8, 5, 5));
        }
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            // The arrow works on a copy of the option, because its rectangle shrinks to 12 pixels
            // at the right and its colour must follow the highlight.
            QStyleOptionMenuItem arrow = *item;
            arrow.rect = QRect(r.right() - 14, r.top(), 12, r.height());
            arrow.palette.setColor(QPalette::ButtonText, lit ? Qt::white : Qt::black);
            proxy()->drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
        }
        painter->restore();
    }
};

// The settings as edited by the menu go into force at once.
void applyEdited(core::Settings &settings)
{
    // The skin is read from the registry, with -1 as the index when none is stored. The request
    // does not carry the edited values, so the edit has to be made before this call.
    core::SettingsApplyRequest request;
    request.executablePath = QCoreApplication::applicationFilePath();
    request.skinName = core::Registry().value(QStringLiteral("SkinName")).toString();
    request.skinIndex = core::Registry().value(QStringLiteral("SkinInd"), -1).toInt();
    core::applySettings(settings, request);
}

} // namespace

MainTrayIcon::MainTrayIcon(core::Settings &settings, QWidget *window)
    : QSystemTrayIcon(pictures::programIcon(), window)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("TrayIcon"));
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("pmTray"));
    // setStyle does not take ownership, so the style becomes a child of the menu and is deleted
    // with it. A widget's style is not passed on to its children either, hence the separate
    // setStyle on each submenu.
    auto *style = new TrayMenuStyle;
    style->setParent(m_menu);
    m_menu->setStyle(style);

    QAction *open = m_menu->addAction(QStringLiteral("Открыть программу"));
    open->setObjectName(QStringLiteral("mnuTrayOpen"));
    m_menu->setDefaultAction(open);
    connect(open, &QAction::triggered, this, &MainTrayIcon::openRequested);
    QAction *check = m_menu->addAction(QStringLiteral("Проверить..."));
    check->setObjectName(QStringLiteral("mnuTrayCheck"));
    connect(check, &QAction::triggered, this, &MainTrayIcon::checkRequested);
    m_menu->addSeparator();
    QMenu *mode = m_menu->addMenu(QStringLiteral("Режим проверки"));
    mode->setObjectName(QStringLiteral("mnuTrayMode"));
    mode->setStyle(style);
    // An action group is exclusive by default, so ticking one mode clears the other.
    auto *modes = new QActionGroup(this);
    m_careful = mode->addAction(QStringLiteral("Осторожный"));
    m_strict = mode->addAction(QStringLiteral("Строгий"));
    m_careful->setObjectName(QStringLiteral("mnuTrayCareful"));
    m_strict->setObjectName(QStringLiteral("mnuTrayStrict"));
    for (QAction *a : {m_careful, m_strict}) {
        a->setCheckable(true);
        modes->addAction(a);
    }
    // The handlers hang on triggered, not toggled: updateMenuChecks calls setChecked, which emits
    // toggled but not triggered, so merely opening the menu writes no settings.
    connect(m_careful, &QAction::triggered, this, [this] { setCheckMode(1); });
    connect(m_strict, &QAction::triggered, this, [this] { setCheckMode(0); });
    QMenu *interval = m_menu->addMenu(QStringLiteral("Периодичность"));
    interval->setObjectName(QStringLiteral("mnuTrayInterval"));
    interval->setStyle(style);
    interval->addSeparator();
    const std::pair<const char *, int> items[] = {{"10 минут", 10}, {"15 минут", 15}, {"30 минут", 30},
                                                  {"1 час", 60},    {"2 часа", 120}};
    for (const auto &[caption, minutes] : items) {
        QAction *a = interval->addAction(QString::fromUtf8(caption));
        a->setObjectName(QStringLiteral("mnuTrayEvery%1").arg(minutes));
        a->setCheckable(true);
        // The minutes travel with the action, for updateMenuChecks to compare with the stored
        // interval.
        a->setData(minutes);
        // Before C++20 a lambda cannot capture a structured binding by its name, so the value is
        // copied first.
        const int m = minutes;
        connect(a, &QAction::triggered, this, [this, m] { setCheckInterval(m); });
        m_intervals.append(a);
    }
    interval->addSeparator();
    m_custom = interval->addAction(QStringLiteral("Задать..."));
    m_custom->setObjectName(QStringLiteral("mnuTrayCustom"));
    m_custom->setCheckable(true);
    connect(m_custom, &QAction::triggered, this, &MainTrayIcon::customIntervalRequested);
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Выход"));
    quit->setObjectName(QStringLiteral("mnuTrayExit"));
    connect(quit, &QAction::triggered, this, &MainTrayIcon::exitRequested);
    connect(m_menu, &QMenu::aboutToShow, this, &MainTrayIcon::updateMenuChecks);
    // The tray icon does not take ownership of its context menu; the window owns it as its parent.
    setContextMenu(m_menu);
    connect(this, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Depending on the platform a double click may arrive as Trigger followed by DoubleClick,
        // so openRequested can come twice and its receiver must bear that.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT openRequested();
    });
}

// A stored interval of 30 ticks the 30 minute item; 45 matches none, so found stays false and the
// custom item is ticked. This also corrects the tick that a click on the custom item toggled by
// itself. The interval ticks follow seAutoTime alone, whether or not automatic checking is on.
void MainTrayIcon::updateMenuChecks()
{
    const core::SettingsValues v = m_settings.values();
    m_careful->setChecked(v.rgCheckMode == 1);
    m_strict->setChecked(v.rgCheckMode == 0);
    bool found = false;
    for (QAction *a : m_intervals) {
        a->setChecked(a->data().toInt() == v.seAutoTime);
        found = found || a->isChecked();
    }
    m_custom->setChecked(!found);
    // The flag keeps the blanks from being added again at each opening.
    if (!m_menuWidened) {
        // Eleven blanks widen the two submenus the first time.
        m_menuWidened = true;
        m_careful->setText(m_careful->text() + QString(11, QLatin1Char(' ')));
        m_intervals.first()->setText(m_intervals.first()->text() + QString(11, QLatin1Char(' ')));
    }
}

// 1 is the careful mode and 0 the strict one, the same values that updateMenuChecks tests.
void MainTrayIcon::setCheckMode(int mode)
{
    m_settings.edit([mode](core::SettingsValues &v) { v.rgCheckMode = mode; });
    applyEdited(m_settings);
}

// Choosing an interval also switches automatic checking on, so a choice of 15 takes effect even if
// checking was off before. The three values change together in one edit.
void MainTrayIcon::setCheckInterval(int minutes)
{
    // The check timer and the idle processing timer exclude each other.
    m_settings.edit([minutes](core::SettingsValues &v) {
        v.chAutoChech = true;
        v.chAutoGo = false;
        v.seAutoTime = minutes;
    });
    applyEdited(m_settings);
}

} // namespace qv::ui
