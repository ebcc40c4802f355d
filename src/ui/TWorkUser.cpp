/*
 * Compares the present input state with a stored snapshot. An event filter on the application
 * object counts key and mouse button events, and current() reads that count together with cursor
 * and modifiers. The two query methods leave the snapshot as it is, so takeSnapshot() must be
 * called to start a new period.
 */
#include "ui/TWorkUser.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace qv::ui {

TWorkUser::TWorkUser(QObject *parent) : QObject(parent)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    takeSnapshot();
}

TWorkUser::~TWorkUser()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

TWorkUser::Snapshot TWorkUser::current() const
{
    Snapshot now;
    // Without a screen the cursor keeps its default point; cursorMoved() compares cursorRead too,
    // so a screen that appears or goes counts as a move.
    now.cursorRead = QGuiApplication::primaryScreen() != nullptr;
    if (now.cursorRead)
        now.cursor = QCursor::pos();
    now.modifiers = QGuiApplication::queryKeyboardModifiers();
    now.inputEvents = m_inputEvents;
    return now;
}

bool TWorkUser::cursorMoved() const
{
    const Snapshot now = current();
    return now.cursorRead != m_snapshot.cursorRead || now.cursor != m_snapshot.cursor;
}

bool TWorkUser::keyboardChanged() const
{
    const Snapshot now = current();
    return now.modifiers != m_snapshot.modifiers || now.inputEvents != m_snapshot.inputEvents;
}

bool TWorkUser::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // Only whether the count moved matters, so an event counted once
        // per receiver on its way up does no harm.
        ++m_inputEvents;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv::ui
