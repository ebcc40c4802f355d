#pragma once

#include <QObject>

class QMenu;

namespace qv::ui {

class Tmain;

// The commands of the main window's mailbox tree: its menu (pmTree), the
// tick of a node, the double click that edits a mailbox, and the mailbox
// dialogs they open. User-interface thread only.
class MailBoxTreeCommands : public QObject
{
    Q_OBJECT
public:
    // Wires main's tree; the menu is a child of `main`.
    explicit MailBoxTreeCommands(Tmain &main);

    void tickAll(bool ticked);
    void invertTicks();
    // "Управление почтовыми ящиками…": the mailbox list window.
    void manageAccounts();
    void editAccount(int index);
    void newAccount();

private:
    void buildMenu();
    bool filtersPresent() const;

    Tmain &m_main;
    QMenu *m_menu = nullptr;
};

} // namespace qv::ui
