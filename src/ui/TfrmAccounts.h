#pragma once

#include "store/ConnectionTest.h"

#include <QDialog>
#include <QString>

#include <functional>

class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::store {
class AccountList;
}

namespace qv::ui {

class TfrmAccPropertys;

// The mailbox list: one row per account of the list it is given (which it
// does not own and which must outlive it), with Add, Edit, Delete, Clear and
// the connection test. Every change goes through the account list, whose
// signals keep the rows (and whoever else listens, the main window's tree
// and mailbox states) in step. Closing the dialog does not save accounts.dat.
class TfrmAccounts : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAccounts(store::AccountList &accounts, QWidget *parent = nullptr);
    // Waits for a running connection test (bounded by its time-outs).
    ~TfrmAccounts() override;

    // "&Добавить": asks for the properties of a new mailbox and adds it.
    // The main window's "new mailbox" command calls this without showing the
    // list. True when a mailbox was added.
    bool addAccount();
    // "&Изменить" on a row. True when the account was changed.
    bool editAccount(int row);
    // "&Удалить" and "&Очистить" on a row, each after the user's Yes.
    bool deleteAccount(int row);
    bool clearAccount(int row);
    // "&Проверить" on a row: tests the stored account on a worker thread;
    // the result is shown when it arrives (connectionTestFinished).
    void testAccount(int row);
    bool testRunning() const { return m_testThread != nullptr; }

    // The selected row, or -1.
    int currentRow() const;

    // The properties dialog, created on first use and kept.
    TfrmAccPropertys *properties();

    // Passed on to the properties dialog (see TfrmAccPropertys).
    void setFiltersPresent(std::function<bool()> filtersPresent);

Q_SIGNALS:
    // After the result box of a connection test was closed; `messageName` is
    // the catalogue name of the text shown (msg_Test_OK, ...).
    void connectionTestFinished(const QString &messageName);

private:
    struct TestState;

    void build();
    void fillRows();
    void setRowTexts(QTreeWidgetItem *item, int index, const QString &dash);
    void updateButtons();
    void startTest(const store::TAccount &account);
    void testDone(const std::shared_ptr<TestState> &state);

    store::AccountList &m_accounts;
    TfrmAccPropertys *m_properties = nullptr;
    std::function<bool()> m_filtersPresent;
    QTreeWidget *m_list = nullptr;
    QPushButton *m_btnAdd = nullptr;
    QPushButton *m_btnEdit = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QPushButton *m_btnClear = nullptr;
    QPushButton *m_btnTest = nullptr;
    QPushButton *m_btnHelp = nullptr;
    QPushButton *m_btnClose = nullptr;
    QThread *m_testThread = nullptr;
    bool m_retriedAfterTrust = false;
};

} // namespace qv::ui
