/*
 * Controls which messages a MessageGrid lists, in what order, and what its context menu and search
 * strip do to them. The state shared by these paths is the selected mailbox, the visible column
 * types, a sort position among those columns, and one row index that the grid's model reads
 * through a pointer. A change of mailbox, column, direction or search text rebuilds that index
 * first and then makes the model reload from it. Mark changes go the other way: a view row is
 * turned into an entry number, the entry is changed in the mailbox, and the row is repainted.
 */
#include "ui/MessageListPresenter.h"

#include "check/MailBoxList.h"
#include "check/MessageMarks.h"
#include "classify/RuleEvaluation.h"
#include "core/Cp1251.h"
#include "core/Settings.h"
#include "store/WhiteList.h"
#include "ui/MainPictures.h"
#include "ui/MessageGrid.h"
#include "ui/PreviewPanel.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace qv::ui {

namespace {

// Strip heights in pixels. The layout has no top or bottom margin, so the picture button, 11 high,
// exactly fills the collapsed strip.
constexpr int kCollapsedStrip = 11;
constexpr int kExpandedStrip = 26;
// Also the limit for m_sortColumn: buildSortMenu keeps the position below this number.
constexpr int kSortItems = 8;

} // namespace

// Both build functions must have run before buildSortMenu is called, because it fills menus and a
// combo box that they create.
MessageListPresenter::MessageListPresenter(MessageGrid *grid, PreviewPanel *preview, check::MailBoxList &mailboxes,
                                           core::Settings &settings, QWidget *stripParent, QWidget *window)
    : QObject(window)
    , m_grid(grid)
    , m_preview(preview)
    , m_mailboxes(mailboxes)
    , m_settings(settings)
{
    buildSearchStrip(stripParent);
    m_grid->listModel()->setSource(nullptr, &m_rowIndex);
    connect(m_grid, &MessageGrid::markClicked, this, &MessageListPresenter::remark);
    connect(m_grid, &MessageGrid::spacePressed, this, &MessageListPresenter::remarkByKey);
    // No context menu while the search strip is expanded. The lambda reads m_gridMenu only when it
    // fires, so connecting before buildGridMenu is fine.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (!m_searchExpanded)
            m_gridMenu->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    buildGridMenu(window);
}

void MessageListPresenter::buildGridMenu(QWidget *window)
{
    m_gridMenu = new QMenu(window);
    m_gridMenu->setObjectName(QStringLiteral("pmList"));
    // The items act on the grid only: the same keys elsewhere in the window
    // (Ctrl+A in a text field) keep their own meaning.
    const auto addItem = [this](const QString &text, const char *name, const QList<QKeySequence> &keys) {
        QAction *a = m_gridMenu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WidgetShortcut);
        // A widget-context shortcut works only while a widget holding the action has the focus.
        // The popup menu is normally closed, so without this line the keys would do nothing in the
        // grid.
        m_grid->addAction(a);
        return a;
    };
    connect(addItem(QStringLiteral("Спам"), "mnuMarkSpam", {QKeySequence(Qt::CTRL | Qt::Key_J)}),
            &QAction::triggered, this, [this] { markSelected(classify::kSpamMark, true); });
    connect(addItem(QStringLiteral("Не спам"), "mnuMarkNotSpam", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)}),
            &QAction::triggered, this, [this] { markSelected(classify::kSpamMark, false); });
    connect(addItem(QStringLiteral("Удалить / не удалять"), "mnuMarkDelete",
                    {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_D)}),
            &QAction::triggered, this, &MessageListPresenter::toggleDeleteSelected);
    m_gridMenu->addSeparator();
    m_whiteListSender = addItem(QStringLiteral("Отправителя в белый список"), "mnuWhiteListSender",
                                {QKeySequence(Qt::CTRL | Qt::Key_W)});
    m_whiteListDomain = addItem(QStringLiteral("Домен отправителя в белый список"), "mnuWhiteListDomain", {});
    // Both items stay off until setWhiteList supplies a list.
    m_whiteListSender->setEnabled(false);
    m_whiteListDomain->setEnabled(false);
    connect(m_whiteListSender, &QAction::triggered, this, [this] { whiteListSelected(false); });
    connect(m_whiteListDomain, &QAction::triggered, this, [this] { whiteListSelected(true); });
    m_gridMenu->addSeparator();
    connect(addItem(QStringLiteral("Выделить все"), "mnuSelectAll", {QKeySequence(Qt::CTRL | Qt::Key_A)}),
            &QAction::triggered, m_grid, &QAbstractItemView::selectAll);
    m_gridMenu->addSeparator();
    // Left empty here; buildSortMenu fills it from the visible columns.
    m_sortMenu = m_gridMenu->addMenu(QStringLiteral("Тип Сортировки"));
    m_sortMenu->setObjectName(QStringLiteral("mnuSortType"));
    m_sortGroup = new QActionGroup(this);
    QMenu *direction = m_gridMenu->addMenu(QStringLiteral("Направление"));
    direction->setObjectName(QStringLiteral("mnuSortDirection"));
    m_directionGroup = new QActionGroup(this);
    QAction *up = direction->addAction(QStringLiteral("Вверх"));
    QAction *down = direction->addAction(QStringLiteral("Вниз"));
    up->setObjectName(QStringLiteral("mnuSortUp"));
    down->setObjectName(QStringLiteral("mnuSortDown"));
    // Up must be added before down: setSortDirection finds the two actions by their position in
    // the group.
    for (QAction *a : {up, down}) {
        a->setCheckable(true);
        m_directionGroup->addAction(a);
    }
    up->setChecked(true);
    connect(up, &QAction::triggered, this, [this] { setSortDirection(check::TSStringList::Direction::Up); });
    connect(down, &QAction::triggered, this, [this] { setSortDirection(check::TSStringList::Direction::Down); });
}

void MessageListPresenter::buildSearchStrip(QWidget *parent)
{
    m_searchStrip = new QWidget(parent);
    m_searchStrip->setObjectName(QStringLiteral("PanelSearch"));
    auto *layout = new QHBoxLayout(m_searchStrip);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);

    m_searchPicture = new QToolButton(m_searchStrip);
    m_searchPicture->setObjectName(QStringLiteral("imgSearch"));
    m_searchPicture->setAutoRaise(true);
    m_searchPicture->setIcon(QIcon(pictures::search(0)));
    m_searchPicture->setIconSize(QSize(11, 11));
    m_searchPicture->setFixedSize(13, 11);
    layout->addWidget(m_searchPicture, 0, Qt::AlignVCenter);
    connect(m_searchPicture, &QToolButton::clicked, this, [this] {
        if (m_searchExpanded)
            collapseSearch();
        else
            expandSearch();
    });

    m_searchCollapsed = new QLabel(QStringLiteral("<a href=\"#\">поиск</a>"), m_searchStrip);
    m_searchCollapsed->setObjectName(QStringLiteral("lbSearch"));
    static_cast<QLabel *>(m_searchCollapsed)->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QFont small = m_searchCollapsed->font();
    small.setPixelSize(9);
    m_searchCollapsed->setFont(small);
    connect(static_cast<QLabel *>(m_searchCollapsed), &QLabel::linkActivated, this, [this] { expandSearch(); });
    layout->addWidget(m_searchCollapsed, 0, Qt::AlignVCenter);

    m_searchExpandedBox = new QWidget(m_searchStrip);
    auto *box = new QHBoxLayout(m_searchExpandedBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("&Поиск:"), m_searchExpandedBox);
    m_searchText = new QLineEdit(m_searchExpandedBox);
    m_searchText->setObjectName(QStringLiteral("edSearch"));
    label->setBuddy(m_searchText);
    m_searchButton = new QToolButton(m_searchExpandedBox);
    m_searchButton->setObjectName(QStringLiteral("btnSearch"));
    m_searchButton->setText(QStringLiteral("Найти"));
    m_searchMenu = new QMenu(m_searchButton);
    m_searchButton->setMenu(m_searchMenu);
    m_searchButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_searchColumn = new QComboBox(m_searchExpandedBox);
    m_searchColumn->setObjectName(QStringLiteral("cbSearchColumn"));
    box->addWidget(label);
    box->addWidget(m_searchText, 1);
    box->addWidget(m_searchButton);
    box->addWidget(m_searchColumn);
    layout->addWidget(m_searchExpandedBox, 1);
    layout->addStretch();
    m_searchExpandedBox->hide();
    m_searchStrip->setFixedHeight(kCollapsedStrip);

    connect(m_searchButton, &QToolButton::clicked, this, [this] { search(m_searchText->text()); });
    connect(m_searchText, &QLineEdit::returnPressed, this, [this] { search(m_searchText->text()); });
    // textEdited reports typing only, not setText, so search() can write to the field without
    // calling itself again.
    connect(m_searchText, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_selected >= 0)
            search(text);
    });
    // The combo box lists the visible columns in order, so its index is a sort position and not a
    // column type. Searching by a column therefore also sorts by it.
    connect(m_searchColumn, &QComboBox::activated, this, [this](int column) {
        m_sortColumn = column;
        buildSortMenu();
        search(m_searchText->text());
    });
}

// Rebuilds all three column choosers from m_columns and m_sortColumn, so it has to run after
// either of them changes.
void MessageListPresenter::buildSortMenu()
{
    // Captions of the first eight visible columns, for the sort menu, the
    // search column list and the search button's menu.
    m_sortMenu->clear();
    for (QAction *a : m_sortGroup->actions())
        m_sortGroup->removeAction(a);
    m_searchMenu->clear();
    // Holds back the combo box's index changes until the function returns; clearing and refilling
    // it passes through positions nobody chose.
    const QSignalBlocker block(m_searchColumn);
    m_searchColumn->clear();
    const int count = qMin(kSortItems, int(m_columns.size()));
    // Keeps the sort position inside the offered items. With five visible columns count is 5, so a
    // position of 6 becomes 4; with no columns it becomes 0.
    if (m_sortColumn >= count)
        m_sortColumn = qMax(0, count - 1);
    for (int c = 0; c < count; ++c) {
        const QString title = MessageListModel::columnTitle(m_columns.at(c));
        QAction *a = m_sortMenu->addAction(title);
        a->setObjectName(QStringLiteral("mnuSort%1").arg(c));
        a->setCheckable(true);
        a->setChecked(c == m_sortColumn);
        m_sortGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, c] { setSortColumn(c); });
        // These actions are in no exclusive group. The single check mark comes from rebuilding the
        // menu after each choice.
        QAction *s = m_searchMenu->addAction(title);
        s->setCheckable(true);
        s->setChecked(c == m_sortColumn);
        connect(s, &QAction::triggered, this, [this, c] {
            m_sortColumn = c;
            buildSortMenu();
            search(m_searchText->text());
        });
        m_searchColumn->addItem(title);
    }
    m_searchColumn->setCurrentIndex(m_sortColumn);
}

// Takes the visible columns, in header order, from the settings. The delegate gets the new
// settings on each call, but the grid is laid out again only when the columns differ or the model
// has none yet.
void MessageListPresenter::applyColumns()
{
    const core::SettingsValues v = m_settings.values();
    QList<int> columns;
    for (const core::HeaderEntry &e : v.chListHeaders)
        if (e.shown && e.type < core::SettingsValues::kColumnCount)
            columns.append(e.type);
    const bool changed = columns != m_columns;
    m_columns = columns;
    m_grid->gridDelegate()->setSettings(v);
    if (changed || m_grid->listModel()->columns().isEmpty()) {
        // The widths the user dragged in this run, not those the settings
        // were read with.
        std::array<qint32, core::SettingsValues::kColumnCount> widths = v.columnWidths;
        // Must come before the grid's applyColumns, while the grid still has its old columns and
        // their dragged widths. The array starts as a copy of the settings, so a type that is not
        // written keeps its stored width.
        m_grid->storeWidths(widths);
        if (widths != v.columnWidths) {
            // Storing the widths is a side effect of this function, so listeners of m_settings are
            // not told about it.
            const QSignalBlocker block(&m_settings);
            m_settings.edit([&widths](core::SettingsValues &values) { values.columnWidths = widths; });
        }
        m_grid->applyColumns(m_columns, widths);
        // Goes first because it may lower m_sortColumn, which the rebuild below uses. The list is
        // sorted anew since the same position may now stand for another column type.
        buildSortMenu();
        if (m_selected >= 0)
            showSelectedMailbox();
    }
}

// An index outside the mailbox list becomes -1, the value the other methods test for "no mailbox".
void MessageListPresenter::selectMailbox(int index)
{
    m_selected = index >= 0 && index < m_mailboxes.count() ? index : -1;
    showSelectedMailbox();
}

// Changes only m_rowIndex. The model reads the same object, so a caller has to follow with
// refresh() or setSource() before the grid matches it.
void MessageListPresenter::rebuildIndex()
{
    if (m_selected < 0 || m_selected >= m_mailboxes.count() || !m_mailboxes.at(m_selected).hasEntries()
        || m_columns.isEmpty()) {
        m_rowIndex.clear();
        return;
    }
    // Turns the position into a valid one and then into a column type: position 6 with four
    // visible columns gives position 3, and build() receives the type stored there.
    const int column = qBound(0, m_sortColumn, int(m_columns.size()) - 1);
    m_rowIndex.build(m_mailboxes.at(m_selected).Entries, m_columns.at(column), column == 0, m_sortDirection);
}

// The index is rebuilt before the model gets its source, so the model never pairs the new mailbox
// with the old row order. The preview is emptied because its message may not belong to the new
// list.
void MessageListPresenter::showSelectedMailbox()
{
    rebuildIndex();
    m_grid->listModel()->setSource(m_selected >= 0 ? &m_mailboxes.at(m_selected) : nullptr, &m_rowIndex);
    m_preview->ClearPreview();
}

void MessageListPresenter::setSortColumn(int column)
{
    m_sortColumn = column;
    buildSortMenu();
    showSelectedMailbox();
}

void MessageListPresenter::setSortDirection(check::TSStringList::Direction direction)
{
    m_sortDirection = direction;
    // The group returns its actions in the order they were added: 0 is up, 1 is down. setChecked
    // does not emit triggered, so this cannot call the function again.
    const auto actions = m_directionGroup->actions();
    actions.at(0)->setChecked(direction == check::TSStringList::Direction::Up);
    actions.at(1)->setChecked(direction == check::TSStringList::Direction::Down);
    showSelectedMailbox();
}

void MessageListPresenter::expandSearch()
{
    m_searchExpanded = true;
    m_searchStrip->setFixedHeight(kExpandedStrip);
    m_searchCollapsed->hide();
    m_searchExpandedBox->show();
    m_searchPicture->setIcon(QIcon(pictures::search(1)));
    buildSortMenu();
    m_searchText->setFocus();
    // The index enters the search state with no text yet; search() replaces that as soon as a text
    // is given. Without entries only the strip changes.
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries()) {
        rebuildIndex();
        m_rowIndex.enterSearch({});
        m_grid->listModel()->refresh();
    }
}

// Undoes expandSearch. The index leaves the search state before it is rebuilt, the same order as
// in search(). The typed text stays in the field.
void MessageListPresenter::collapseSearch()
{
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries()) {
        m_rowIndex.leaveSearch();
        rebuildIndex();
        m_grid->listModel()->refresh();
    }
    m_searchExpanded = false;
    m_searchExpandedBox->hide();
    m_searchCollapsed->show();
    m_searchPicture->setIcon(QIcon(pictures::search(0)));
    m_searchStrip->setFixedHeight(kCollapsedStrip);
}

// Each search starts from a freshly built index and not from the previous matches, so shortening
// the text can bring rows back.
void MessageListPresenter::search(const QString &text)
{
    // Calls from the field itself pass its own text and skip this; setText would move the cursor
    // to the end and drop the undo history during typing.
    if (m_searchText->text() != text)
        m_searchText->setText(text);
    if (m_rowIndex.searching())
        m_rowIndex.leaveSearch();
    rebuildIndex();
    if (m_selected >= 0 && m_mailboxes.at(m_selected).hasEntries())
        m_rowIndex.enterSearch(core::toCp1251(text));
    m_grid->listModel()->refresh();
    m_preview->ClearPreview();
}

// `row` is a view row, while Entries is indexed by entry number, so the model translates first.
// Empty rows give -1 and are ignored. The row is repainted only if ToggleMark returns true.
void MessageListPresenter::remark(int row, int field)
{
    const int entry = m_grid->listModel()->entryAt(row);
    if (entry < 0)
        return;
    check::TMailBox &box = m_mailboxes.at(m_selected);
    if (check::ToggleMark(box.Entries[entry], field, m_settings.values().chAIDelSpam))
        m_grid->listModel()->rowChanged(row);
}

void MessageListPresenter::remarkByKey(int row)
{
    // Mark numbers are also column types, so Space works only while the spam mark column is
    // visible.
    if (!m_columns.contains(classify::kSpamMark))
        return;
    remark(row, classify::kSpamMark);
}

// Returns view rows, not entry numbers, and leaves out rows without an entry. When no selected row
// qualifies, the current row is used if it has one.
QList<int> MessageListPresenter::selectedEntryRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_grid->selectionModel()->selectedRows())
        if (m_grid->listModel()->entryAt(index.row()) >= 0)
            rows.append(index.row());
    const int current = m_grid->currentIndex().row();
    if (rows.isEmpty() && m_grid->currentIndex().isValid() && m_grid->listModel()->entryAt(current) >= 0)
        rows.append(current);
    return rows;
}

void MessageListPresenter::markSelected(int field, bool on)
{
    changeSelectedMarks([field, on](check::MessageEntry &entry, bool deleteSpam) {
        return check::SetMark(entry, field, on, deleteSpam);
    });
}

// Handles each entry separately, whereas markSelected passes one common value for the whole
// selection.
void MessageListPresenter::toggleDeleteSelected()
{
    changeSelectedMarks([](check::MessageEntry &entry, bool deleteSpam) {
        return check::ToggleMark(entry, classify::kDeleteMark, deleteSpam);
    });
}

// Runs `change` on every selected entry and repaints the rows where it returns true. marksChanged
// is emitted once, after the loop, even if no row reported a change.
void MessageListPresenter::changeSelectedMarks(
    const std::function<bool(check::MessageEntry &, bool deleteSpam)> &change)
{
    const QList<int> rows = selectedEntryRows();
    if (rows.isEmpty())
        return;
    check::TMailBox &box = m_mailboxes.at(m_selected);
    const bool deleteSpam = m_settings.values().chAIDelSpam;
    for (const int row : rows)
        if (change(box.Entries[m_grid->listModel()->entryAt(row)], deleteSpam))
            m_grid->listModel()->rowChanged(row);
    Q_EMIT marksChanged();
}

void MessageListPresenter::whiteListSelected(bool domain)
{
    if (!m_whiteList)
        return;
    bool added = false;
    // selectedEntryRows has dropped the rows without an entry; the unchecked use of entryForRow
    // depends on that.
    for (const int row : selectedEntryRows()) {
        QByteArray address = check::senderAddress(m_grid->listModel()->entryForRow(row)->value(classify::kFrom))
                                 .trimmed();
        const qsizetype at = address.lastIndexOf('@');
        if (domain) {
            // No domain to take: there is no @, or it is the last character.
            if (at < 0 || at + 1 == address.size())
                continue;
            address = "*" + address.mid(at);
        }
        // The call stands left of ||, so later addresses are still added once `added` is true.
        added = m_whiteList->AddWhiteListEntry(address) || added;
    }
    if (added)
        Q_EMIT whiteListChanged();
}

// Null is allowed: it disables both items, together with the Ctrl+W shortcut, and makes
// whiteListSelected return at once. The list has to stay alive until another one or null is set.
void MessageListPresenter::setWhiteList(store::WhiteList *list)
{
    m_whiteList = list;
    m_whiteListSender->setEnabled(list != nullptr);
    m_whiteListDomain->setEnabled(list != nullptr);
}

void MessageListPresenter::resetSortColumn()
{
    // A position among the visible columns, not a type; buildSortMenu lowers it when fewer than
    // seven are shown. The rows keep their order until the index is next rebuilt.
    m_sortColumn = 6;
    buildSortMenu();
}

void MessageListPresenter::retranslate()
{
    // Column titles are fetched anew on each build, and m_sortColumn keeps the choice.
    buildSortMenu();
}

// The model lets go of the mailbox but keeps the index. m_selected is not reset, so a later
// showSelectedMailbox attaches the selected mailbox again.
void MessageListPresenter::detach()
{
    m_grid->listModel()->setSource(nullptr, &m_rowIndex);
}

} // namespace qv::ui
