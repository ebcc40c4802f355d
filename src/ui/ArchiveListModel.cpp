/*
 * Shows archive rows in a table through an index list: the rows stay in the order they were given,
 * and the order list holds, for each list position, the index of the row shown there. New rows or
 * a new sort rebuild that order inside a model reset, so the indexes match the rows when a view
 * reads them. Text, picture, colours and font are worked out on request from the row's data and
 * the colour settings.
 */
#include "ui/ArchiveListModel.h"

#include "ui/MainPictures.h"

#include <QColor>
#include <QFont>

namespace qv::ui {
namespace {

// Red sits in the lowest byte, then green, then blue; the top byte is dropped. So 0x00FF8000 gives
// red 0, green 128, blue 255.
QColor storedColour(qint32 value)
{
    const auto v = static_cast<quint32>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

struct RowStyle {
    qint32 background;
    qint32 foreground;
    bool italic;
    bool bold;
};

// Chosen by the same picture number that data() uses for the mark column, so icon and colours
// agree; a number other than 1 and 0 takes the undetermined style.
RowStyle styleOf(const core::SettingsValues &v, quint8 mark)
{
    switch (archive::markPicture(mark)) {
    case 1: return {v.crSpamBg, v.crSpamFg, v.crSpamItalic, v.crSpamBold};
    case 0: return {v.crNoSpamBg, v.crNoSpamFg, v.crNoSpamItalic, v.crNoSpamBold};
    default: return {v.crUnkSpamBg, v.crUnkSpamFg, v.crUnkSpamItalic, v.crUnkSpamBold};
    }
}

} // namespace

ArchiveListModel::ArchiveListModel(QObject *parent) : QAbstractTableModel(parent) {}

void ArchiveListModel::setRows(QList<archive::ArchiveRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // The indexes point into m_rows, so they are rebuilt after the move and before the reset ends;
    // the current sort column and direction carry over.
    m_order = archive::sortedArchiveOrder(m_rows, m_sortColumn, m_descending);
    endResetModel();
}

void ArchiveListModel::clear()
{
    setRows({});
}

void ArchiveListModel::setColours(const core::SettingsValues &values)
{
    m_colours = values;
    // With no rows there is no last cell to name: rowCount() - 1 would be -1.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void ArchiveListModel::sortBy(int column, bool descending)
{
    beginResetModel();
    m_sortColumn = column;
    m_descending = descending;
    m_order = archive::sortedArchiveOrder(m_rows, m_sortColumn, m_descending);
    endResetModel();
}

const archive::ArchiveRow *ArchiveListModel::rowAt(int position) const
{
    // The pointer leads into m_rows and holds only until the rows are next replaced.
    return position >= 0 && position < m_order.size() ? &m_rows.at(m_order.at(position)) : nullptr;
}

int ArchiveListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int ArchiveListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : archive::kArchiveColumnCount;
}

QVariant ArchiveListModel::data(const QModelIndex &index, int role) const
{
    const archive::ArchiveRow *row = rowAt(index.row());
    if (!row)
        return {};
    const RowStyle style = styleOf(m_colours, row->entry.Mark);
    switch (role) {
    case Qt::DisplayRole:
        return archive::archiveCellText(*row, index.column());
    case Qt::DecorationRole:
        if (index.column() == archive::kColumnMark) {
            const int picture = archive::markPicture(row->entry.Mark);
            // Picture 2 is drawn as number 4; 0 and 1 pass unchanged.
            return pictures::mark(picture == 2 ? 4 : picture);
        }
        return {};
    case Qt::BackgroundRole:
        return storedColour(style.background);
    case Qt::ForegroundRole:
        return storedColour(style.foreground);
    case Qt::FontRole: {
        QFont font;
        // Bold wins over italic.
        font.setBold(style.bold);
        font.setItalic(style.italic && !style.bold);
        return font;
    }
    default:
        return {};
    }
}

QVariant ArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case archive::kColumnFrom: return QStringLiteral("От кого");
    case archive::kColumnTo: return QStringLiteral("Кому");
    case archive::kColumnSubject: return QStringLiteral("Тема письма");
    case archive::kColumnArchived: return QStringLiteral("Дата получения");
    case archive::kColumnCreated: return QStringLiteral("Дата создания");
    case archive::kColumnAttachments: return QStringLiteral("Вложения");
    default: return QString();
    }
}

} // namespace qv::ui
