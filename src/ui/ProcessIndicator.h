#pragma once

#include <QObject>

class QTimer;

namespace qv::core {
class Settings;
}

namespace qv::ui {

class MainToolBar;
class TWorkUser;

// The sign that mail waits for processing: while it runs, the toolbar's
// process button blinks (TimerGo) unless the mouse is on it. With idle
// processing on (chAutoGo) it also counts the seconds the user has left the
// mouse and keyboard alone and asks for processing once seAutoGoTime minutes
// have passed; TimerAutoGo keeps the count going while nothing blinks.
// User-interface thread only.
class ProcessIndicator : public QObject
{
    Q_OBJECT
public:
    ProcessIndicator(core::Settings &settings, TWorkUser &workUser, MainToolBar &toolBar, QObject *parent);

    bool running() const;
    void start();
    void stop();
    // Seconds counted idle; -1 before counting starts.
    int idleCounter() const { return m_idleCounter; }
    void resetIdleCounter() { m_idleCounter = -1; }
    // TimerAutoGo after the options.
    void applySettings();
    // One beat of either timer.
    void tick();

Q_SIGNALS:
    void idleProcessingDue();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    core::Settings &m_settings;
    TWorkUser &m_workUser;
    MainToolBar &m_toolBar;
    QTimer *m_timerGo = nullptr;
    QTimer *m_timerAutoGo = nullptr;
    int m_idleCounter = -1;
    int m_blinkPhase = 0;
    bool m_mouseOnGo = false;
};

} // namespace qv::ui
