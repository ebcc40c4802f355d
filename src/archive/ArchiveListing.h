#pragma once

#include "archive/ArchiveIndexEntry.h"

#include <QDate>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// What the archive window lists: the entries of a range of days with their
// cells, sorting, the quick search, and the loading of a range that a
// window can run on a worker thread and cancel.
namespace qv::archive {

// The list's columns in order; the hidden DataOffset and DataLength cells
// are not among them (they are never shown or searched).
enum ArchiveColumn {
    kColumnMark = 0,  // picture: 0 not spam, 1 spam, other undetermined
    kColumnFrom,
    kColumnTo,
    kColumnSubject,
    kColumnArchived, // "Дата получения"
    kColumnCreated,  // "Дата создания"
    kColumnAttachments,
    kArchiveColumnCount
};

struct ArchiveRow {
    ArchiveIndexEntry entry;
    // From, To and Subject with the characters as sent: read from the
    // stored message where the index's Windows-1251 fields lost characters
    // ("?") or were cut at their width, otherwise the index's own.
    QString From;
    QString To;
    QString Subject;
};

// The picture number of a Mark: 0, 1, or 2 for undetermined.
int markPicture(quint8 mark);
// A cell's text: the fields, the two dates in the short date format of the
// default locale, "X" for attachments; the picture column has none.
QString archiveCellText(const ArchiveRow &row, int column);
// Compares two rows by a column: texts without regard to letter case
// (dates thus as texts), the picture column by picture number. <0, 0, >0.
int compareArchiveRows(const ArchiveRow &a, const ArchiveRow &b, int column);
// The list order (row indexes) sorted by `column`, ascending or descending.
QList<int> sortedArchiveOrder(const QList<ArchiveRow> &rows, int column, bool descending);
// The quick search: the first position in `order` whose row has a visible
// cell (From, To, Subject, the two dates, the attachment mark) containing
// `text`, letter case ignored; -1 when none does or `text` is empty.
int findArchiveRow(const QList<ArchiveRow> &rows, const QList<int> &order, const QString &text);

struct ArchiveRange {
    QList<ArchiveRow> rows; // in index order
    QString error;          // a damaged or unreadable archive, else empty
    bool cancelled = false;
};
// Reads the index of the archive at `base` and keeps the entries archived
// within `from`..`to` (the archive's range rule). `progress` gets the byte
// position in the index and its size; `stop` ends the reading early (the
// result is then marked cancelled). Runs on any one thread; touches no
// window. Missing files give an empty range.
ArchiveRange LoadArchiveRange(const QString &base, QDate from, QDate to,
                              const std::function<void(qint64 position, qint64 size)> &progress = {},
                              const std::atomic<bool> *stop = nullptr);

} // namespace qv::archive
