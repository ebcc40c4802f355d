/*
 * Two timers drive the same tick(), which updates the idle count, flips the button's picture and
 * emits idleProcessingDue() once the count passes its limit. start() and stop() control the blink
 * timer alone, while applySettings() runs the other one from the options. The event filter on the
 * process button keeps the flag that freezes the picture under the mouse.
 */
#include "ui/ProcessIndicator.h"

#include "core/Settings.h"
#include "ui/MainToolBar.h"
#include "ui/TWorkUser.h"

#include <QEvent>
#include <QTimer>
#include <QToolButton>

namespace qv::ui {

namespace {
constexpr int kBlinkMs = 800;
}

ProcessIndicator::ProcessIndicator(core::Settings &settings, TWorkUser &workUser, MainToolBar &toolBar,
                                   QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_workUser(workUser)
    , m_toolBar(toolBar)
{
    m_timerGo = new QTimer(this);
    m_timerGo->setObjectName(QStringLiteral("TimerGo"));
    m_timerGo->setInterval(kBlinkMs);
    m_timerAutoGo = new QTimer(this);
    m_timerAutoGo->setObjectName(QStringLiteral("TimerAutoGo"));
    connect(m_timerGo, &QTimer::timeout, this, &ProcessIndicator::tick);
    connect(m_timerAutoGo, &QTimer::timeout, this, &ProcessIndicator::tick);
    m_toolBar.processButton()->installEventFilter(this);
}

bool ProcessIndicator::running() const
{
    return m_timerGo->isActive();
}

void ProcessIndicator::start()
{
    // Phase 0 makes the next tick show the picture, so a new run begins with the "on" half.
    m_blinkPhase = 0;
    m_timerGo->start();
    m_toolBar.processButton()->setEnabled(true);
}

void ProcessIndicator::stop()
{
    m_timerGo->stop();
    // The last tick may have left the picture on, so it is put back explicitly.
    m_toolBar.setProcessPicture(false);
}

void ProcessIndicator::applySettings()
{
    const core::SettingsValues v = m_settings.values();
    // Minutes to milliseconds, so 5 gives 300000. The lower bound matters because a QTimer with
    // interval 0 fires on every pass of the event loop.
    m_timerAutoGo->setInterval(qMax(1, v.seAutoGoTime) * 60000);
    if (v.chAutoGo) {
        if (!m_timerAutoGo->isActive())
            m_timerAutoGo->start();
    } else {
        m_timerAutoGo->stop();
    }
}

void ProcessIndicator::tick()
{
    const core::SettingsValues v = m_settings.values();
    // 1. The idle count.
    if (v.rgCheckMode == 1 && v.chAutoGo) {
        // -1 asks for a fresh snapshot, so input from before the count is not taken for activity
        // now.
        if (m_idleCounter == -1) {
            m_idleCounter = 0;
            m_workUser.takeSnapshot();
        } else if (m_workUser.cursorMoved() || m_workUser.keyboardChanged()) {
            m_workUser.takeSnapshot();
            m_idleCounter = 0;
        }
        ++m_idleCounter;
    }
    // 2. Blinking, unless the mouse is on the button.
    if (!m_mouseOnGo) {
        m_toolBar.setProcessPicture(m_blinkPhase == 0);
        m_blinkPhase = 1 - m_blinkPhase;
    }
    // 3.
    if (v.chAutoGo && m_idleCounter > v.seAutoGoTime * 60) {
        // Reset before the signal, so that a directly connected slot already sees -1 and a tick
        // during its work does not emit again.
        m_idleCounter = -1;
        Q_EMIT idleProcessingDue();
    }
}

bool ProcessIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolBar.processButton()) {
        if (event->type() == QEvent::Enter)
            m_mouseOnGo = true;
        else if (event->type() == QEvent::Leave)
            m_mouseOnGo = false;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv::ui
