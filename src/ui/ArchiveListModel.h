#pragma once

#include "archive/ArchiveListing.h"
#include "core/SettingsValues.h"

#include <QAbstractTableModel>

namespace qv::ui {

// The rows of the archive window's list in their sort order, drawn with the
// message list's colours for spam, not spam and undetermined messages.
class ArchiveListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ArchiveListModel(QObject *parent = nullptr);

    void setRows(QList<archive::ArchiveRow> rows);
    void clear();
    void setColours(const core::SettingsValues &values);
    // Sorts by `column`; clicking the sort column again flips the direction.
    void sortBy(int column, bool descending);
    int sortColumn() const { return m_sortColumn; }
    bool descending() const { return m_descending; }

    const QList<archive::ArchiveRow> &rows() const { return m_rows; }
    const QList<int> &order() const { return m_order; }
    // The row shown at list position `position`, or null.
    const archive::ArchiveRow *rowAt(int position) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<archive::ArchiveRow> m_rows;
    QList<int> m_order;
    core::SettingsValues m_colours;
    int m_sortColumn = archive::kColumnArchived;
    bool m_descending = false;
};

} // namespace qv::ui
