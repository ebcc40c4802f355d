#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;

namespace qv::ui {

class TfrmLoadVir;

// The filters window's page "Вирусы": the number of definitions in
// virlist.vdb, the date of its last update and the names of the definitions;
// "Загрузить с &сервера" opens the update window and reloads the page.
class VirusPage : public QWidget
{
    Q_OBJECT
public:
    explicit VirusPage(QWidget *parent = nullptr);

    // Reads virlist.vdb again. A file with a wrong header is reported
    // (msg_bad_virdb / msg_bad_virdbver) and leaves the list empty.
    void reload();
    // The names the list shows.
    QList<QByteArray> names() const { return m_names; }
    TfrmLoadVir *updateWindow() const { return m_updateWindow; }

    void openUpdateWindow();

private:
    QList<QByteArray> m_names;
    QLabel *m_lbCount = nullptr;
    QLabel *m_lbDate = nullptr;
    QListWidget *m_lbVirList = nullptr;
    TfrmLoadVir *m_updateWindow = nullptr;
};

} // namespace qv::ui
