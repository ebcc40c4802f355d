#pragma once

#include "check/TSStringList.h"

#include <QList>
#include <QObject>

#include <functional>

class QAction;
class QActionGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

namespace qv::check {
class MailBoxList;
}
namespace qv::core {
class Settings;
}
namespace qv::store {
class WhiteList;
}

namespace qv::ui {

class MessageGrid;
class PreviewPanel;

// The message list of the main window: which mailbox it shows, its visible
// columns (from chListHeaders), the sort column and direction with the
// grid's menu (pmList: the marks of the selected rows, white-listing their
// senders, select all, sorting), the search strip above the grid (PanelSearch) and the
// marks toggled in the grid. The row index (the quick-search list) maps grid
// rows to the selected mailbox's entries. User-interface thread only.
class MessageListPresenter : public QObject
{
    Q_OBJECT
public:
    // The search strip is made as a child of `stripParent` (the owner lays it
    // out); the menus as children of `window`.
    MessageListPresenter(MessageGrid *grid, PreviewPanel *preview, check::MailBoxList &mailboxes,
                         core::Settings &settings, QWidget *stripParent, QWidget *window);

    QWidget *searchStrip() const { return m_searchStrip; }

    // The mailbox shown (-1: none).
    int selected() const { return m_selected; }
    // Sets the mailbox shown without showing it yet.
    void setSelected(int index) { m_selected = index; }
    // Shows mailbox `index` (-1 or out of range: none).
    void selectMailbox(int index);
    // Shows the selected mailbox's entries anew, with the preview cleared.
    void showSelectedMailbox();
    // Lets go of the mailboxes (at the end of the run).
    void detach();

    const check::TSStringList &rowIndex() const { return m_rowIndex; }
    QList<int> visibleColumns() const { return m_columns; }
    int sortColumn() const { return m_sortColumn; }
    check::TSStringList::Direction sortDirection() const { return m_sortDirection; }
    bool searchExpanded() const { return m_searchExpanded; }

    void setSortColumn(int column);
    void setSortDirection(check::TSStringList::Direction direction);
    // The sort column of a new window: the date.
    void resetSortColumn();
    void expandSearch();
    void collapseSearch();
    void search(const QString &text);
    // Toggles a mark of the entry shown in grid row `row` (column type 1, 2
    // or 8), or the spam mark by Space.
    void remark(int row, int field);
    void remarkByKey(int row);
    // The list menu's marks over every selected row, by the mark columns'
    // own rules.
    void markSelected(int field, bool on);
    void toggleDeleteSelected();
    // Adds the sender of every selected row to the white list: the address,
    // or with `domain` the pattern "*@domain".
    void whiteListSelected(bool domain);
    // The white list the menu adds senders to (null: the items are off).
    void setWhiteList(store::WhiteList *list);

    // The columns and colours of the options in force; the widths the user
    // dragged in this run are kept.
    void applyColumns();
    // The column captions in the language now in use.
    void retranslate();

Q_SIGNALS:
    // The list menu changed marks of several rows: the owner saves them as
    // after a click on a mark cell.
    void marksChanged();
    // The list menu added senders to the white list.
    void whiteListChanged();

private:
    void buildSearchStrip(QWidget *parent);
    void buildGridMenu(QWidget *window);
    void buildSortMenu();
    void rebuildIndex();
    // The selected rows that show an entry, with the current row when none
    // is selected.
    QList<int> selectedEntryRows() const;
    // Applies `change` to the entry of every selected row and repaints the
    // rows it changed.
    void changeSelectedMarks(const std::function<bool(check::MessageEntry &, bool deleteSpam)> &change);

    MessageGrid *m_grid;
    PreviewPanel *m_preview;
    check::MailBoxList &m_mailboxes;
    core::Settings &m_settings;

    check::TSStringList m_rowIndex;
    QList<int> m_columns;
    int m_sortColumn = 6;
    check::TSStringList::Direction m_sortDirection = check::TSStringList::Direction::Up;
    bool m_searchExpanded = false;
    int m_selected = -1;

    QWidget *m_searchStrip = nullptr;
    QWidget *m_searchCollapsed = nullptr;
    QWidget *m_searchExpandedBox = nullptr;
    QToolButton *m_searchPicture = nullptr;
    QLineEdit *m_searchText = nullptr;
    QComboBox *m_searchColumn = nullptr;
    QToolButton *m_searchButton = nullptr;
    QMenu *m_searchMenu = nullptr;
    QMenu *m_gridMenu = nullptr;
    QMenu *m_sortMenu = nullptr;
    QAction *m_whiteListSender = nullptr;
    QAction *m_whiteListDomain = nullptr;
    store::WhiteList *m_whiteList = nullptr;
    QActionGroup *m_sortGroup = nullptr;
    QActionGroup *m_directionGroup = nullptr;
};

} // namespace qv::ui
