/*
 * A small always-on-top strip that shows the progress of one mailbox's transfer and can be dragged
 * by any part. The owner calls startTransfer() to set the mailbox and range, showTransfer() to
 * place it, and setProgress() as messages go by. A counter shared by all instances tells how many
 * strips are open; each strip leaves it once, on its first accepted close or else in its
 * destructor.
 */
#include "ui/TfrmMailTrans.h"

#include "core/Cp1251.h"
#include "ui/TaskbarPlacement.h"
#include "ui/TfrmBar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

namespace qv::ui {

namespace {
int g_openTransfers = 0;
}

TfrmMailTrans::TfrmMailTrans(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_lbMail(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_lbPos(new QLabel(QStringLiteral("(0/0)"), this))
{
    setObjectName(QStringLiteral("frmMailTrans"));
    // An accepted close deletes the object, so it must be created with new and not used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    setWindowOpacity(kOpacity);

    m_lbMail->setObjectName(QStringLiteral("lbMail"));
    m_lbMail->setGeometry(6, 3, 140, 15);
    m_lbPos->setObjectName(QStringLiteral("lbPos"));
    m_lbPos->setGeometry(146, 3, kWidth - 152, 15);
    m_lbPos->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setGeometry(6, 20, kWidth - 12, 14);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    // The whole window is the handle for dragging.
    for (QWidget *child : {static_cast<QWidget *>(m_lbMail), static_cast<QWidget *>(m_lbPos),
                           static_cast<QWidget *>(m_progress)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    ++g_openTransfers;
}

TfrmMailTrans::~TfrmMailTrans()
{
    // A strip destroyed without having been closed still counts; a closed one was taken off in
    // closeEvent().
    if (!m_closed)
        --g_openTransfers;
}

int TfrmMailTrans::openCount()
{
    return g_openTransfers;
}

void TfrmMailTrans::startTransfer(const QByteArray &mailbox1251, int count)
{
    m_mailbox = mailbox1251;
    m_lbMail->setText(core::fromCp1251(mailbox1251));
    // A count of 0 or less gives the range 0 to 0, which QProgressBar shows as a busy animation.
    m_progress->setRange(0, qMax(0, count));
    m_progress->setValue(0);
    m_lbPos->setText(QStringLiteral("(1/%1)").arg(count));
}

void TfrmMailTrans::setProgress(int done, int count)
{
    // A negative count keeps the old maximum. The bar value is clamped to the range, while the
    // label prints both numbers as given.
    if (count >= 0 && m_progress->maximum() != count)
        m_progress->setMaximum(count);
    m_progress->setValue(qBound(0, done, m_progress->maximum()));
    m_lbPos->setText(QStringLiteral("(%1/%2)").arg(done).arg(count));
}

void TfrmMailTrans::showTransfer()
{
    // Placed and masked before show(), so the strip does not first appear elsewhere or with square
    // corners.
    move(placeStrip(this));
    applyRoundedMask(this);
    show();
    raise();
    activateWindow();
}

void TfrmMailTrans::closeEvent(QCloseEvent *event)
{
    if (!m_closeAllowed) {
        event->ignore();
        return;
    }
    // A repeated close must neither lower the counter twice nor signal twice. The counter drops
    // before the signal, so a slot that asks openCount() no longer finds this strip in it.
    if (!m_closed) {
        m_closed = true;
        --g_openTransfers;
        Q_EMIT transferClosed(m_mailbox);
    }
    QWidget::closeEvent(event);
}

void TfrmMailTrans::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void TfrmMailTrans::mouseMoveEvent(QMouseEvent *event)
{
    // Keeps the grabbed point under the pointer, using the offset stored at the press.
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void TfrmMailTrans::resizeEvent(QResizeEvent *event)
{
    // A mask does not follow the window's size, so it is made again after each resize.
    applyRoundedMask(this);
    QWidget::resizeEvent(event);
}

} // namespace qv::ui
