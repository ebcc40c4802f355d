/*
 * Connects the mailbox tree's signals and its context menu to changes in the accounts. The tree
 * only reports clicks; the handlers here change the account list of the main window, directly for
 * ticks and through a TfrmAccounts dialog for the rest. Tick changes need just a repaint, because
 * the delegate reads them while painting, whereas adding or managing accounts needs the nodes
 * built anew.
 */
#include "ui/MailBoxTreeCommands.h"

#include "ui/MailBoxTree.h"
#include "ui/TfrmAccounts.h"
#include "ui/Tmain.h"

#include <QMenu>

namespace qv::ui {

// The main window is the QObject parent and deletes this object, so the reference to it stays
// usable for the object's working life.
MailBoxTreeCommands::MailBoxTreeCommands(Tmain &main)
    : QObject(&main)
    , m_main(main)
{
    buildMenu();
    MailBoxTree *tree = m_main.tree();
    connect(tree, &MailBoxTree::tickToggled, this, [this, tree](int index) {
        store::AccountList &accounts = m_main.accounts();
        accounts.setChecked(index, !accounts.at(index).Checked);
        tree->viewport()->update();
    });
    connect(tree, &MailBoxTree::nodeDoubleClicked, this, &MailBoxTreeCommands::editAccount);
    // For a scroll area such as the tree, the position arrives in viewport coordinates, so it is
    // mapped from the viewport and not from the tree. Qt emits this signal only under the
    // Qt::CustomContextMenu policy.
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree](const QPoint &pos) { m_menu->popup(tree->viewport()->mapToGlobal(pos)); });
}

void MailBoxTreeCommands::buildMenu()
{
    MailBoxTree *tree = m_main.tree();
    m_menu = new QMenu(&m_main);
    m_menu->setObjectName(QStringLiteral("pmTree"));
    QAction *edit = m_menu->addAction(QStringLiteral("&Изменить параметры почтового ящика..."));
    edit->setObjectName(QStringLiteral("mnuEditAccount"));
    // The selection is read when the command runs, not when the menu is built.
    connect(edit, &QAction::triggered, this, [this, tree] { editAccount(tree->selectedIndex()); });
    // Checked each time the menu opens, since the selection changes between uses.
    connect(m_menu, &QMenu::aboutToShow, this, [tree, edit] { edit->setEnabled(tree->selectedIndex() >= 0); });
    QAction *add = m_menu->addAction(QStringLiteral("&Новый почтовый ящик..."));
    add->setObjectName(QStringLiteral("mnuNewAccount"));
    connect(add, &QAction::triggered, this, &MailBoxTreeCommands::newAccount);
    m_menu->addSeparator();
    QAction *all = m_menu->addAction(QStringLiteral("&Пометить все ящики для проверки"));
    all->setObjectName(QStringLiteral("mnuTickAll"));
    connect(all, &QAction::triggered, this, [this] { tickAll(true); });
    QAction *none = m_menu->addAction(QStringLiteral("&Снять пометку со всех ящиков для проверки"));
    none->setObjectName(QStringLiteral("mnuUntickAll"));
    connect(none, &QAction::triggered, this, [this] { tickAll(false); });
    QAction *invert = m_menu->addAction(QStringLiteral("И&нвертировать выделение"));
    invert->setObjectName(QStringLiteral("mnuInvertTicks"));
    connect(invert, &QAction::triggered, this, &MailBoxTreeCommands::invertTicks);
    m_menu->addSeparator();
    QAction *manage = m_menu->addAction(QStringLiteral("Управление почтовыми ящиками…"));
    manage->setObjectName(QStringLiteral("mnuManageAccounts"));
    connect(manage, &QAction::triggered, this, &MailBoxTreeCommands::manageAccounts);
}

// Handed to the dialogs as a callback, so the answer reflects the white list and rules at the
// moment of asking.
bool MailBoxTreeCommands::filtersPresent() const
{
    return m_main.whiteList().count() > 0 || m_main.rules().count() > 0;
}

void MailBoxTreeCommands::tickAll(bool ticked)
{
    store::AccountList &accounts = m_main.accounts();
    for (int i = 0; i < accounts.count(); ++i)
        accounts.setChecked(i, ticked);
    m_main.tree()->viewport()->update();
}

// Flips each account by itself: ticks of on, off, on become off, on, off.
void MailBoxTreeCommands::invertTicks()
{
    store::AccountList &accounts = m_main.accounts();
    for (int i = 0; i < accounts.count(); ++i)
        accounts.setChecked(i, !accounts.at(i).Checked);
    m_main.tree()->viewport()->update();
}

void MailBoxTreeCommands::manageAccounts()
{
    TfrmAccounts dialog(m_main.accounts(), &m_main);
    dialog.setFiltersPresent([this] { return filtersPresent(); });
    dialog.exec();
    // The dialog may have changed the list, so old indices can no longer be relied on: the nodes
    // are rebuilt first and the selection is then dropped with -1.
    m_main.tree()->rebuild();
    m_main.selectMailbox(-1);
}

void MailBoxTreeCommands::editAccount(int index)
{
    // Turns away -1, which selectedIndex() gives without a selection, and an index past the end of
    // the accounts.
    if (index < 0 || index >= m_main.accounts().count())
        return;
    TfrmAccounts dialog(m_main.accounts(), &m_main);
    dialog.editAccount(index);
    m_main.tree()->viewport()->update();
}

void MailBoxTreeCommands::newAccount()
{
    TfrmAccounts dialog(m_main.accounts(), &m_main);
    dialog.setFiltersPresent([this] { return filtersPresent(); });
    dialog.addAccount();
    // Done whatever the outcome of the dialog; if nothing was added, the same nodes are simply
    // made again.
    m_main.tree()->rebuild();
}

} // namespace qv::ui
