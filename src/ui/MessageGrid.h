#pragma once

#include "check/TMailBox.h"
#include "check/TSStringList.h"
#include "core/SettingsValues.h"
#include "mail/UnicodeText.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <memory>

namespace qv::ui {

// The rows of the message list: the entries of the selected mailbox in the
// order of its row index. Row r of the view is list row r + 1 (the header is
// list row 0), so it shows the entry the index gives for position r.
//
// Without a mailbox, or for one without entries, the list has two empty
// rows; a search that matches nothing leaves one empty row.
class MessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit MessageListModel(QObject *parent = nullptr);

    // `box` and `index` belong to the main window and outlive the model's
    // use of them; null: no mailbox selected.
    void setSource(check::TMailBox *box, const check::TSStringList *index);
    check::TMailBox *mailbox() const { return m_box; }
    // Column types (message-entry fields 0-10) of the visible columns.
    void setColumns(const QList<int> &types);
    const QList<int> &columns() const { return m_columns; }
    int columnType(int column) const { return m_columns.value(column, -1); }
    int columnOfType(int type) const { return int(m_columns.indexOf(type)); }
    // The entry shown in view row `row`, or -1 for an empty row.
    int entryAt(int row) const;
    const check::MessageEntry *entryForRow(int row) const;
    // Rebuilds every row (after the index or the mailbox changed).
    void refresh();
    // Repaints one row (after a mark changed).
    void rowChanged(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The header title of a column type (ListHeaderTypeStrN).
    static QString columnTitle(int type);
    // Whether a column type shows a picture instead of its title, and which.
    static int headerPicture(int type);

private:
    // From, To or Subject with the characters as sent, decoded from the
    // entry's stored text (the entry's own Windows-1251 field where the
    // text yields none).
    QString sentField(int entry, int type) const;

    check::TMailBox *m_box = nullptr;
    const check::TSStringList *m_index = nullptr;
    QList<int> m_columns;
    // The Unicode copies beside the stored fields, made when a row is first
    // drawn; an entry's copy is remade when its text is another one.
    struct SentFields {
        const char *text = nullptr;
        qsizetype size = 0;
        mail::UnicodeFields fields;
    };
    mutable QHash<int, SentFields> m_sent;
};

// Draws the cells: row colours by precedence (current row, rule colour,
// deletion highlight, probability band), the mark icons, the probability
// bar with the virus text.
class MessageGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit MessageGridDelegate(QObject *parent = nullptr);
    void setSettings(const core::SettingsValues &values);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    struct RowLook {
        QColor background;
        QColor text;
        bool bold = false;
        bool italic = false;
    };
    // The colours of a message row that is not the current row.
    static RowLook rowLook(const check::MessageEntry &entry, const core::SettingsValues &settings);
    // The probability bar's value: Probability, or 100 with a virus.
    static int barValue(const check::MessageEntry &entry);
    static QString barText(const check::MessageEntry &entry);

private:
    core::SettingsValues m_settings;
};

// The header row: pictures for the mark columns (with their titles as
// hints), titles cut with an ellipsis for the others.
class MessageGridHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit MessageGridHeader(QWidget *parent = nullptr);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    bool viewportEvent(QEvent *event) override;
};

// The message grid. Mark cells toggle on mouse release; Space toggles the
// spam mark of the current row. The view only reports: the main window
// changes the entries.
class MessageGrid : public QTableView
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 20;
    static constexpr int kRowHeight = 17;
    static constexpr int kMinimumColumn = 20;

    explicit MessageGrid(QWidget *parent = nullptr);

    MessageListModel *listModel() const { return m_model; }
    MessageGridDelegate *gridDelegate() const { return m_delegate; }
    // Widths by column type.
    void applyColumns(const QList<int> &types, const std::array<qint32, core::SettingsValues::kColumnCount> &widths);
    // The width of each visible column type, for storing back.
    void storeWidths(std::array<qint32, core::SettingsValues::kColumnCount> &widths) const;

Q_SIGNALS:
    // A mark cell (column type 1, 2 or 8) of a message row was clicked.
    void markClicked(int row, int field);
    // Space on a message row.
    void spacePressed(int row);
    // The message of `row` is to be shown (click elsewhere, navigation keys).
    void rowShown(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    static bool isMarkType(int type) { return type == 1 || type == 2 || type == 8; }

    MessageListModel *m_model;
    MessageGridDelegate *m_delegate;
    QModelIndex m_pressed;
};

} // namespace qv::ui
