/*
 * Paints a framed colour swatch and turns a left click or a key press into clicked(). Setting a
 * colour only schedules a repaint, and nothing is emitted for it.
 */
#include "ui/ColourPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace qv::ui {

ColourPanel::ColourPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(40, 20);
}

void ColourPanel::setColour(const QColor &colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void ColourPanel::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QFrame opens its own on the same widget to draw
        // the frame.
        QPainter painter(this);
        painter.fillRect(contentsRect(), m_colour);
    }
    QFrame::paintEvent(event);
}

void ColourPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the swatch cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void ColourPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace qv::ui
