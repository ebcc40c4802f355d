#pragma once

#include <QList>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWidget;

namespace qv::core {
class Settings;
}

namespace qv::ui {

// The main window's tray icon (TrayIcon) with its menu (pmTray): open, check,
// the check mode and the check interval, exit. The mode and the interval go
// straight into the settings and are applied; the other items are the main
// window's commands, reported by signals. User-interface thread only.
class MainTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
public:
    // The menu is made as a child of `window`, the icon too.
    MainTrayIcon(core::Settings &settings, QWidget *window);

Q_SIGNALS:
    // "Открыть программу", a click or a double click on the icon.
    void openRequested();
    void checkRequested();
    // "Задать..." of the interval menu: the options' automatic check page.
    void customIntervalRequested();
    void exitRequested();

private:
    void updateMenuChecks();
    void setCheckMode(int mode);
    void setCheckInterval(int minutes);

    core::Settings &m_settings;
    QMenu *m_menu = nullptr;
    QAction *m_careful = nullptr;
    QAction *m_strict = nullptr;
    QList<QAction *> m_intervals;
    QAction *m_custom = nullptr;
    bool m_menuWidened = false;
};

} // namespace qv::ui
