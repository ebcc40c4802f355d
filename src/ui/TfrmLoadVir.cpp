/*
 * Takes the user through a virus base update in three stages: fetch the list of offers, download
 * them, merge them into the local base. A VirusUpdateService reports the first two by signals to
 * listReady(), downloadProgress() and downloadsFinished(); the last of these starts a thread for
 * the merge, which posts its result to mergeFinished(). m_running covers the network stages and
 * m_mergeThread the merge, and busy() joins the two. The buttons are derived from these and from
 * m_host and m_offers, so updateButtons() has to run after a change to any of them.
 */
#include "ui/TfrmLoadVir.h"

#include "classify/VirusBase.h"
#include "classify/WebProxySettings.h"
#include "core/Catalogue.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv::ui {

TfrmLoadVir::TfrmLoadVir(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLoadVir"));
    setWindowTitle(QStringLiteral("Обновление вирусной базы"));
    // The widgets must exist before resetState() touches them. m_host is still empty at this
    // point, so the list button stays disabled until showEvent() reads the host.
    build();
    resetState();
}

TfrmLoadVir::~TfrmLoadVir()
{
    // The service is cut off first so that it cannot start a merge while the window is going away.
    // The wait for a running merge is needed because its thread posts to this object, and a
    // QThread must not be deleted while it runs.
    stopService();
    // The merge reports to this window; it is short and must not be cut.
    if (m_mergeThread) {
        m_mergeThread->wait();
        delete m_mergeThread;
    }
}

QString TfrmLoadVir::sizeText(qint64 bytes)
{
    QString text = QString::number(double(bytes) / 1024.0, 'f', 2);
    // At most one zero is dropped, so one decimal remains: 2048 bytes give "2.00" and then "2.0",
    // 1536 give "1.5", and 1000 keep "0.98".
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

void TfrmLoadVir::build()
{
    m_lbNoServer = new QLabel(
        QStringLiteral("Сервер обновлений не задан: получить список обновлений и загрузить их нельзя."), this);
    m_lbNoServer->setObjectName(QStringLiteral("lbNoServer"));
    m_lbNoServer->setWordWrap(true);
    m_lbNoServer->setStyleSheet(QStringLiteral("color: maroon;"));

    m_lvUpdates = new QTreeWidget(this);
    m_lvUpdates->setObjectName(QStringLiteral("lvUpdates"));
    m_lvUpdates->setRootIsDecorated(false);
    m_lvUpdates->setSelectionMode(QAbstractItemView::NoSelection);
    m_lvUpdates->setHeaderLabels(
        {QStringLiteral("Дата"), QStringLiteral("Количество вирусов"), QStringLiteral("Объем (Кб)")});
    m_lvUpdates->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_lvUpdates->setMinimumHeight(140);

    // The panel over the empty list.
    m_pnlNoUpdates = new QLabel(QStringLiteral("Нет обновлений"), m_lvUpdates->viewport());
    m_pnlNoUpdates->setObjectName(QStringLiteral("pnlNoUpdates"));
    m_pnlNoUpdates->setAlignment(Qt::AlignCenter);
    m_pnlNoUpdates->setFrameShape(QFrame::Panel);
    m_pnlNoUpdates->setFrameShadow(QFrame::Raised);
    m_pnlNoUpdates->setAutoFillBackground(true);
    m_pnlNoUpdates->setFixedSize(160, 30);
    auto *overlay = new QVBoxLayout(m_lvUpdates->viewport());
    overlay->addWidget(m_pnlNoUpdates, 0, Qt::AlignCenter);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progressTotal = new QProgressBar(this);
    m_progressTotal->setObjectName(QStringLiteral("ProgressTotal"));

    auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // QDialog lets Enter press an auto-default button; turning this off keeps Enter from
        // starting a request or a download.
        b->setAutoDefault(false);
        return b;
    };
    m_btnGetList = button("btnGetList", QStringLiteral("&Получить список"));
    m_btnDownload = button("btnDownload", QStringLiteral("&Загрузить обновления"));
    m_btnCancel = button("btnCancel", QStringLiteral("Отмена"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lbNoServer);
    layout->addWidget(m_lvUpdates, 1);
    auto *bars = new QGridLayout;
    bars->addWidget(new QLabel(QStringLiteral("Текущий файл:"), this), 0, 0);
    bars->addWidget(m_progress, 0, 1);
    bars->addWidget(new QLabel(QStringLiteral("Всего:"), this), 1, 0);
    bars->addWidget(m_progressTotal, 1, 1);
    layout->addLayout(bars);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_btnGetList);
    buttons->addWidget(m_btnDownload);
    buttons->addStretch(1);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    resize(440, 320);

    connect(m_btnGetList, &QPushButton::clicked, this, &TfrmLoadVir::requestList);
    connect(m_btnDownload, &QPushButton::clicked, this, &TfrmLoadVir::download);
    connect(m_btnCancel, &QPushButton::clicked, this, &TfrmLoadVir::cancel);
}

void TfrmLoadVir::showEvent(QShowEvent *event)
{
    // Read at every showing, so a host configured since the last time takes effect without a new
    // window.
    m_host = classify::UpdateServerHost();
    m_lbNoServer->setVisible(m_host.trimmed().isEmpty());
    updateButtons();
    QDialog::showEvent(event);
}

void TfrmLoadVir::done(int result)
{
    // Escape, the close box and reject() all end up here, so this one test keeps the window open
    // during a merge.
    if (m_mergeThread)
        return;
    stopService();
    resetState();
    QDialog::done(result);
}

void TfrmLoadVir::resetState()
{
    m_offers.clear();
    m_lvUpdates->clear();
    m_pnlNoUpdates->show();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progressTotal->setRange(0, 100);
    m_progressTotal->setValue(0);
    updateButtons();
}

void TfrmLoadVir::updateButtons()
{
    const bool running = busy();
    m_btnGetList->setEnabled(!running && !m_host.trimmed().isEmpty());
    m_btnDownload->setEnabled(!running && !m_offers.isEmpty());
    // "Отмена" works while idle and during network stages, and is off just for the merge.
    m_btnCancel->setEnabled(!m_mergeThread);
}

void TfrmLoadVir::stopService()
{
    // The service may be in the middle of emitting to us: cut it off now and
    // let the event loop delete it, which aborts its network requests.
    if (m_service) {
        // Disconnecting at once matters because deleteLater() acts later, and signals emitted
        // until then would reach a window that has already been reset. A direct delete could
        // destroy the service inside its own signal.
        m_service->disconnect(this);
        m_service->deleteLater();
        m_service = nullptr;
    }
    m_running = false;
}

void TfrmLoadVir::requestList()
{
    if (busy() || m_host.trimmed().isEmpty())
        return;
    resetState();
    m_service = new classify::VirusUpdateService(m_host, classify::LoadWebProxySettings(), this);
    connect(m_service, &classify::VirusUpdateService::listReady, this, &TfrmLoadVir::listReady);
    connect(m_service, &classify::VirusUpdateService::downloadProgress, this, &TfrmLoadVir::downloadProgress);
    connect(m_service, &classify::VirusUpdateService::downloadsFinished, this, &TfrmLoadVir::downloadsFinished);
    // Raised before the request goes out, so that an error reported from within the call would not
    // have its lowering of the flag undone.
    m_running = true;
    updateButtons();
    m_service->requestList();
}

void TfrmLoadVir::listReady(const QList<classify::VirusUpdateOffer> &offers, const QString &error)
{
    if (!error.isEmpty()) {
        // The service is dropped and the buttons are refreshed before the box opens, since the box
        // runs its own event loop. A new attempt creates a new service.
        stopService();
        updateButtons();
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), error);
        return;
    }
    m_running = false;
    m_offers = offers;
    for (const classify::VirusUpdateOffer &offer : offers) {
        auto *item = new QTreeWidgetItem(m_lvUpdates);
        item->setText(0, offer.date.toString(QStringLiteral("dd.MM.yyyy")));
        item->setText(1, QString::number(offer.count));
        item->setText(2, sizeText(offer.size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_pnlNoUpdates->setVisible(offers.isEmpty());
    // The service stays for the downloads.
    updateButtons();
}

void TfrmLoadVir::download()
{
    // Downloads go through the service that delivered the list, so without one, or with no offers,
    // there is nothing to start.
    if (m_offers.isEmpty() || !m_service)
        return;
    m_running = true;
    updateButtons();
    const int n = int(m_offers.size());
    // One file shares the scale of the file bar; several files take two steps each, so 3 offers
    // give a range of 0 to 6.
    m_progressTotal->setRange(0, n == 1 ? 100 : 2 * n);
    m_progressTotal->setValue(0);
    m_service->download(m_offers);
}

void TfrmLoadVir::downloadProgress(int index, qint64 received, qint64 total)
{
    // Progress is counted in thousandths, which keeps large byte counts within int: 512 of 2048
    // bytes give 250. An unknown total gives the range 0 to 0, the busy animation.
    const int max = total > 0 ? 1000 : 0;
    const int value = total > 0 ? int(received * 1000 / total) : 0;
    m_progress->setRange(0, max);
    m_progress->setValue(value);
    if (m_offers.size() == 1) {
        m_progressTotal->setRange(0, max);
        m_progressTotal->setValue(value);
    } else {
        // One step before each download and one after it.
        m_progressTotal->setValue(2 * index + 1);
    }
}

void TfrmLoadVir::downloadsFinished(const QList<classify::VirusDownload> &downloads)
{
    m_progressTotal->setValue(m_progressTotal->maximum());
    // Lowers m_running, but the thread created below keeps busy() true. No events run in between,
    // so the window is not seen as idle.
    stopService();
    // The rows stay visible, but without offers the download button remains disabled until a new
    // list arrives.
    m_offers.clear();
    // The downloads and names are captured by value: the merge outlives this call and the service,
    // and a later setKnownNames() does not affect it.
    m_mergeThread = QThread::create([this, downloads, knownNames = m_knownNames] {
        const classify::VirusMergeResult result =
            classify::MergeVirusUpdates(downloads, knownNames, QDate::currentDate());
        // Delivered on the window's thread; dropped if the window is gone.
        QMetaObject::invokeMethod(this, [this, result] { mergeFinished(result); }, Qt::QueuedConnection);
    });
    m_mergeThread->setObjectName(QStringLiteral("virus merge"));
    setCursor(Qt::BusyCursor);
    updateButtons();
    m_mergeThread->start();
}

void TfrmLoadVir::mergeFinished(const classify::VirusMergeResult &result)
{
    // The result is posted from inside the thread function, so the thread may still be finishing
    // when it arrives; it has to end before it is deleted. Deleting it clears the QPointer, which
    // makes busy() false for updateButtons().
    m_mergeThread->wait();
    delete m_mergeThread;
    unsetCursor();
    updateButtons();
    const QString attention = core::msg(u"msg_AttentionHeader");
    // Neither of these two reports ends the method, because other downloads may still have been
    // merged; result.written decides what follows.
    if (result.badSignature)
        QMessageBox::critical(this, attention, core::msg(u"msg_bad_virdb"));
    if (result.badVersion)
        QMessageBox::critical(this, attention, core::msg(u"msg_bad_virdbver"));
    if (!result.written) {
        QMessageBox::warning(this, attention,
                             result.problems.isEmpty() ? classify::VirusUpdateService::retrieveErrorText()
                                                       : problemsText(result));
        return;
    }
    // Sent before the message box, so listeners can reload without waiting for the user to press
    // OK.
    Q_EMIT baseUpdated(result.added);
    QMessageBox::information(this, core::msg(u"msg_Information"),
                             core::formatCatalogue(core::msg(u"msg_virdb_updated"), {QString::number(result.added)}));
    // Part of the updates merged: the rest must not pass for success.
    if (!result.problems.isEmpty())
        QMessageBox::warning(this, attention, problemsText(result));
}

QString TfrmLoadVir::problemsText(const classify::VirusMergeResult &result)
{
    QStringList lines;
    // The count of failed downloads comes first, then one line per problem.
    if (result.notDownloaded > 0)
        lines.append(QStringLiteral("Не загружено обновлений: %1").arg(result.notDownloaded));
    lines.append(result.problems);
    return lines.join(QLatin1Char('\n'));
}

void TfrmLoadVir::cancel()
{
    // The first press abandons the network work and empties the list but leaves the window open; a
    // press while idle closes it. During a merge the button is disabled.
    if (busy()) {
        stopService();
        resetState();
        return;
    }
    reject();
}

} // namespace qv::ui
