#pragma once

#include "classify/VirusUpdateService.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QThread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qv::ui {

// "Обновление вирусной базы": lists the update files the server offers that
// are newer than the local virlist.vdb, downloads them and merges them in
// (classify::VirusUpdateService and classify::MergeVirusUpdates do the work).
// Without an update host configured (the registry value "update_host") it
// says so and asks nothing of the network.
//
// "Отмена" stops a request or download that is running (nothing is merged
// then); otherwise it closes the window. Closing clears the list, shows
// "Нет обновлений", disables "&Загрузить обновления" and resets both bars.
// The merge runs on a thread of its own, so the window keeps painting; it
// cannot be cancelled (it replaces virlist.vdb in one rename) and the window
// does not close until it is over.
class TfrmLoadVir : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmLoadVir(QWidget *parent = nullptr);
    ~TfrmLoadVir() override;

    // The virus names the filters window showed when the update was started:
    // definitions with these names (any letter case) are not added again.
    void setKnownNames(const QList<QByteArray> &names) { m_knownNames = names; }

    // "Объем (Кб)": bytes / 1024 with one or two decimals ("##0.0#").
    static QString sizeText(qint64 bytes);

    // A list request, the downloads or the merge are running.
    bool busy() const { return m_running || m_mergeThread; }

Q_SIGNALS:
    // The merge replaced virlist.vdb (the filters window reloads its page).
    void baseUpdated(int added);

protected:
    void showEvent(QShowEvent *event) override;

public:
    void done(int result) override;

private:
    void build();
    void resetState();
    void requestList();
    void listReady(const QList<classify::VirusUpdateOffer> &offers, const QString &error);
    void download();
    void downloadProgress(int index, qint64 received, qint64 total);
    void downloadsFinished(const QList<classify::VirusDownload> &downloads);
    void mergeFinished(const classify::VirusMergeResult &result);
    // What went wrong in a merge: how many downloads failed, then each problem.
    static QString problemsText(const classify::VirusMergeResult &result);
    void cancel();
    void stopService();
    void updateButtons();

    QList<QByteArray> m_knownNames;
    QList<classify::VirusUpdateOffer> m_offers;
    QPointer<classify::VirusUpdateService> m_service;
    QPointer<QThread> m_mergeThread;
    QString m_host;
    bool m_running = false;

    QLabel *m_lbNoServer = nullptr;
    QTreeWidget *m_lvUpdates = nullptr;
    QLabel *m_pnlNoUpdates = nullptr;
    QProgressBar *m_progress = nullptr;
    QProgressBar *m_progressTotal = nullptr;
    QPushButton *m_btnGetList = nullptr;
    QPushButton *m_btnDownload = nullptr;
    QPushButton *m_btnCancel = nullptr;
};

} // namespace qv::ui
