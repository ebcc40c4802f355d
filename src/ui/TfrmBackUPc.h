#pragma once

#include "backup/BaseRollback.h"

#include <QDialog>
#include <QList>

#include <functional>

class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace qv::store {
class AccountList;
}

namespace qv::ui {

// "Восстановление базы анализатора": every account's mailbox and the copies
// of removed ones kept in the recovery journal, one row per mailbox, with the
// way back to a copy (where there is one) or to the shipped default base, and
// how many learning passes lie between copies.
// The journal is read each time the window is shown.
class TfrmBackUPc : public QDialog
{
    Q_OBJECT
public:
    // `mailWaiting` tells whether some mailbox still holds messages that
    // were not processed: a base is not replaced then.
    TfrmBackUPc(store::AccountList &accounts, std::function<bool()> mailWaiting, QWidget *parent = nullptr);

    // The journal keys of the rows, in list order.
    QList<QByteArray> keys() const;

    // "Восстановление", "По умолчанию", "При&менить" (also the buttons).
    void restoreCopy();
    void restoreDefault();
    void apply();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reload();
    const backup::BaseSnapshot *selected() const;
    QByteArray selectedKey() const;
    // Empty unless the selected mailbox has a copy in the journal.
    QByteArray selectedCopyKey() const;
    void setEveryForAll(int every);
    void inform(const QString &text);

    store::AccountList &m_accounts;
    std::function<bool()> m_mailWaiting;
    QList<backup::BaseSnapshot> m_snapshots;
    QTreeWidget *m_list = nullptr;
    QSpinBox *m_every = nullptr;
    QPushButton *m_restore = nullptr;
};

} // namespace qv::ui
