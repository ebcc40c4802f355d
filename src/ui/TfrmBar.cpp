/*
 * Shows one progress bar in a frameless, fixed-size strip that can be opened and closed
 * repeatedly. Each show brings back the opacity that closeTransparent() set to zero, then
 * positions the strip and cuts its corners before the base class handles the event.
 */
#include "ui/TfrmBar.h"

#include "ui/TaskbarPlacement.h"

#include <QPainterPath>
#include <QProgressBar>
#include <QRegion>

namespace qv::ui {

void applyRoundedMask(QWidget *window)
{
    // Corner ellipses of 5 × 5 pixels: radius 2.5 on each axis.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, window->width() + 1, window->height() + 1), 2.5, 2.5);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

TfrmBar::TfrmBar(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_progress(new QProgressBar(this))
{
    setObjectName(QStringLiteral("frmBar"));
    setFixedSize(kWidth, kHeight);
    setWindowOpacity(kOpacity);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setGeometry(6, 12, kWidth - 12, 18);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 0);
    m_progress->setValue(0);
    m_progress->setRange(0, 1);
}

void TfrmBar::setProgress(int position, int maximum)
{
    m_progress->setMaximum(qMax(0, maximum));
    // Both calls raise a negative maximum to 0, so the bounds never cross: 7 of 5 shows 5. A
    // maximum of 0 leaves the range 0..0, which Qt draws as a busy indicator.
    m_progress->setValue(qBound(0, position, qMax(0, maximum)));
}

void TfrmBar::placeNextToTaskbar()
{
    move(placeStrip(this));
}

void TfrmBar::closeTransparent()
{
    setWindowOpacity(0.0);
    if (isVisible())
        done(QDialog::Rejected);
}

void TfrmBar::showEvent(QShowEvent *event)
{
    setWindowOpacity(kOpacity);
    placeNextToTaskbar();
    applyRoundedMask(this);
    QDialog::showEvent(event);
}

void TfrmBar::resizeEvent(QResizeEvent *event)
{
    applyRoundedMask(this);
    QDialog::resizeEvent(event);
}

} // namespace qv::ui
