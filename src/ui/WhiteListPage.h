#pragma once

#include "store/WhiteList.h"
#include "ui/FiltersContext.h"

#include <QWidget>

class QListWidget;
class QPushButton;

namespace qv::ui {

class TfrmAddAddress;

// The filters window's page "Белый список": the list box "Список друзей" over
// a copy of the white list, sorted ignoring letter case, with add, delete,
// clear, import (a text file, an address book) and export.
//
// The copy is taken when the window is shown (takeCopy) and handed back when
// it closes (handBack): the white list becomes the copy plus whatever a check
// or a proxy session added to it meanwhile, and is saved.
class WhiteListPage : public QWidget
{
    Q_OBJECT
public:
    WhiteListPage(const FiltersContext &context, QWidget *parent = nullptr);

    void takeCopy();
    // Returns how many entries added meanwhile were kept.
    int handBack();

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    const store::WhiteList &copy() const { return m_copy; }

    // The page's commands (the buttons and the menu call these).
    void addAddress();
    void deleteSelected();
    void clearAll();
    void importTextFile();
    void importContacts();
    void exportTextFile();

private:
    void showCopy(int selectRow = -1);
    void updateButtons();
    QString chooseFile(FilePurpose purpose);

    FiltersContext m_context;
    store::WhiteList m_copy;
    QList<QByteArray> m_taken;
    FileChooser m_chooseFile;
    TfrmAddAddress *m_addDialog = nullptr;
    QListWidget *m_lbFriends = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QPushButton *m_btnClear = nullptr;
};

} // namespace qv::ui
