/*
 * Shows one row per mailbox base, rolls a chosen one back and sets how often copies are made. Each
 * showing runs reload, which fills m_snapshots and the list in the same order; a selected row is
 * traced back to its snapshot by that shared index, so the list must not be sorted or filtered on
 * its own. The restore methods pass the snapshot's key and the answer of m_mailWaiting to the
 * backup functions and show the message that comes back. The interval is separate from the rows
 * and is written for all accounts at once.
 */
#include "ui/TfrmBackUPc.h"

#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>

namespace qv::ui {

// The account list is kept by reference and must outlive the window. The list stays empty until
// the first showing, so the restore button starts disabled.
TfrmBackUPc::TfrmBackUPc(store::AccountList &accounts, std::function<bool()> mailWaiting, QWidget *parent)
    : QDialog(parent), m_accounts(accounts), m_mailWaiting(std::move(mailWaiting))
{
    setObjectName(QStringLiteral("frmBackUPc"));
    setWindowTitle(QStringLiteral("Восстановление базы анализатора"));
    auto *layout = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    auto *page = new QWidget(tabs);
    tabs->addTab(page, QStringLiteral("База анализатора"));
    layout->addWidget(tabs);

    auto *pageLayout = new QVBoxLayout(page);
    m_list = new QTreeWidget(page);
    m_list->setObjectName(QStringLiteral("lvBases"));
    m_list->setHeaderLabels({QStringLiteral("Почтовый ящик"), QStringLiteral("ДАТА"), QStringLiteral("Кол.")});
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    pageLayout->addWidget(m_list);

    auto *actions = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("Восстановление"), page);
    m_restore->setObjectName(QStringLiteral("btnRestore"));
    m_restore->setEnabled(false);
    connect(m_restore, &QPushButton::clicked, this, &TfrmBackUPc::restoreCopy);
    // Only a mailbox whose copy the journal holds can go back to it.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_restore->setEnabled(!selectedCopyKey().isEmpty()); });
    auto *toDefault = new QPushButton(QStringLiteral("По умолчанию"), page);
    toDefault->setObjectName(QStringLiteral("btnDefault"));
    connect(toDefault, &QPushButton::clicked, this, &TfrmBackUPc::restoreDefault);
    actions->addWidget(m_restore);
    actions->addWidget(toDefault);
    actions->addStretch();
    pageLayout->addLayout(actions);

    auto *everyRow = new QHBoxLayout;
    everyRow->addWidget(new QLabel(QStringLiteral("Сохранять базу через каждые:"), page));
    m_every = new QSpinBox(page);
    m_every->setObjectName(QStringLiteral("seBackUpEvery"));
    // The value is later cast to quint16, so the upper limit of 65535 keeps it from wrapping. The
    // range is set before the connection below because raising the minimum to 1 moves the initial
    // 0 and emits valueChanged, which would write 1 to every account.
    m_every->setRange(1, std::numeric_limits<quint16>::max());
    // Changes are saved as they happen, so closing the window does not take them back. Typing 250
    // over the old number reports 2, 25 and 250, and each of them is written.
    connect(m_every, &QSpinBox::valueChanged, this, &TfrmBackUPc::setEveryForAll);
    everyRow->addWidget(m_every);
    everyRow->addWidget(new QLabel(QStringLiteral("проверок"), page));
    everyRow->addStretch();
    pageLayout->addLayout(everyRow);

    auto *buttons = new QDialogButtonBox(this);
    auto *applyButton = buttons->addButton(QStringLiteral("При&менить"), QDialogButtonBox::AcceptRole);
    applyButton->setObjectName(QStringLiteral("btnApply"));
    // The clicked signals of both buttons are connected directly; the accepted and rejected
    // signals of the button box are not used here.
    connect(applyButton, &QPushButton::clicked, this, &TfrmBackUPc::apply);
    auto *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(460, 320);
}

// Empty while the window is hidden, because hideEvent drops the snapshots.
QList<QByteArray> TfrmBackUPc::keys() const
{
    QList<QByteArray> keys;
    for (const backup::BaseSnapshot &snapshot : m_snapshots)
        keys.append(snapshot.key);
    return keys;
}

void TfrmBackUPc::showEvent(QShowEvent *event)
{
    reload();
    QDialog::showEvent(event);
}

void TfrmBackUPc::hideEvent(QHideEvent *event)
{
    // The journal's copies are not kept between showings.
    m_snapshots.clear();
    m_list->clear();
    QDialog::hideEvent(event);
}

// Replaces the snapshots and rebuilds the rows from them in one pass, which is what keeps index i
// of both the same mailbox. The texts are decoded from Windows-1251 for display, while the key
// stays as raw bytes.
void TfrmBackUPc::reload()
{
    m_snapshots = backup::ListMailboxBases(m_accounts);
    m_list->clear();
    for (const backup::BaseSnapshot &snapshot : m_snapshots) {
        auto *row = new QTreeWidgetItem(m_list);
        row->setText(0, core::fromCp1251(snapshot.mailbox));
        row->setText(1, core::fromCp1251(snapshot.backUpDate));
        row->setText(2, core::fromCp1251(snapshot.analisCount));
    }
    if (m_accounts.count() > 0) {
        // Without the blocker, showing the first account's interval would count as a change and be
        // written to all the others. A stored 0 is shown as 1, and with no accounts the box keeps
        // its value.
        const QSignalBlocker block(m_every);
        m_every->setValue(qMax(1, int(m_accounts.at(0).BackUpEvery)));
    }
}

// The pointer leads into m_snapshots and is valid only until the next reload or hide. The range
// check keeps a row without a snapshot from being looked up.
const backup::BaseSnapshot *TfrmBackUPc::selected() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = m_list->indexOfTopLevelItem(selected.first());
    return row >= 0 && row < m_snapshots.size() ? &m_snapshots.at(row) : nullptr;
}

QByteArray TfrmBackUPc::selectedKey() const
{
    const backup::BaseSnapshot *row = selected();
    return row ? row->key : QByteArray();
}

QByteArray TfrmBackUPc::selectedCopyKey() const
{
    const backup::BaseSnapshot *row = selected();
    return row && row->hasCopy ? row->key : QByteArray();
}

// The key is held as a copy of its own, so it does not depend on the list while the restore and
// its message box run. The window closes only on success; after a refusal another row can be
// chosen.
void TfrmBackUPc::restoreCopy()
{
    const QByteArray key = selectedCopyKey();
    if (key.isEmpty())
        return;
    const backup::RollbackOutcome outcome = backup::RestoreBaseSnapshot(key, m_mailWaiting());
    if (!outcome.message.isEmpty())
        inform(outcome.message);
    if (outcome.ok)
        accept();
}

// Works for rows without a copy too, and with nothing selected it passes an empty key on. The
// window stays open whatever the outcome.
void TfrmBackUPc::restoreDefault()
{
    const backup::RollbackOutcome outcome = backup::RestoreDefaultBase(selectedKey(), m_mailWaiting());
    if (!outcome.message.isEmpty())
        inform(outcome.message);
}

void TfrmBackUPc::apply()
{
    // Writes the value even if it was not changed. The box shows only the first account's
    // interval, so this is what brings differing accounts to the same number.
    setEveryForAll(m_every->value());
    accept();
}

// A failed save goes to the log and not to a message box, since this runs for every step of the
// spin box.
void TfrmBackUPc::setEveryForAll(int every)
{
    QString error;
    if (!backup::SetBackUpEveryAll(m_accounts, quint16(every), &error))
        core::logText(QStringLiteral("error: save accounts: ") + error);
}

void TfrmBackUPc::inform(const QString &text)
{
    QMessageBox::information(this, windowTitle(), text);
}

} // namespace qv::ui
