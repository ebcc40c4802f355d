/*
 * Turns index entries into display rows, orders and searches those rows, and loads them from disk.
 * LoadArchiveRange builds the rows once, taking texts from the stored messages where the index may
 * have lost characters. archiveCellText then derives the visible cells from a row, and both
 * sorting and searching work on that derived text. Sorting leaves the rows in place and returns
 * indexes, which findArchiveRow takes as the list order, so an order must be rebuilt when its rows
 * change.
 */
#include "archive/ArchiveListing.h"

#include "archive/ArchiveStore.h"
#include "core/Cp1251.h"
#include "core/OleDate.h"
#include "mail/UnicodeText.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

namespace qv::archive {
namespace {

// The header of a stored message is read from at most this many bytes.
constexpr qint64 kMaxHeaderRead = 64 * 1024;

QString dateText(double ole)
{
    const QDate date = core::oleDateToDate(ole);
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

// Whether a stored field may have lost characters on its way into
// Windows-1251 ("?") or was cut at its width.
bool mayHaveLost(const QByteArray &field, int width)
{
    // A field of exactly its width may also be uncut, but the stored bytes cannot tell: a 50-byte
    // From counts as suspect, which costs one more read.
    return field.contains('?') || field.size() >= width;
}

} // namespace

int markPicture(quint8 mark)
{
    return mark <= 1 ? mark : 2;
}

QString archiveCellText(const ArchiveRow &row, int column)
{
    switch (column) {
    case kColumnFrom: return row.From;
    case kColumnTo: return row.To;
    case kColumnSubject: return row.Subject;
    case kColumnArchived: return dateText(row.entry.ArchivedAt);
    case kColumnCreated: return dateText(row.entry.MessageDate);
    case kColumnAttachments: return row.entry.HasAttachments ? QStringLiteral("X") : QString();
    default: return {};
    }
}

int compareArchiveRows(const ArchiveRow &a, const ArchiveRow &b, int column)
{
    if (column == kColumnMark)
        return markPicture(a.entry.Mark) - markPicture(b.entry.Mark);
    return archiveCellText(a, column).compare(archiveCellText(b, column), Qt::CaseInsensitive);
}

QList<int> sortedArchiveOrder(const QList<ArchiveRow> &rows, int column, bool descending)
{
    QList<int> order(rows.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    // Cell texts once per row, not once per comparison.
    QStringList keys;
    if (column != kColumnMark) {
        keys.reserve(rows.size());
        for (const ArchiveRow &row : rows)
            keys.append(archiveCellText(row, column));
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = column == kColumnMark
                          ? markPicture(rows[a].entry.Mark) - markPicture(rows[b].entry.Mark)
                          : keys[a].compare(keys[b], Qt::CaseInsensitive);
        // Turning the test round, rather than reversing the finished order, keeps equal rows in
        // index order in both directions.
        return descending ? c > 0 : c < 0;
    });
    return order;
}

int findArchiveRow(const QList<ArchiveRow> &rows, const QList<int> &order, const QString &text)
{
    if (text.isEmpty())
        return -1;
    // The result is a place in the order, not a row index: with order {2, 0, 1} and the only match
    // in row 0, it is 1.
    for (int position = 0; position < order.size(); ++position) {
        const ArchiveRow &row = rows.at(order.at(position));
        for (int column = kColumnFrom; column < kArchiveColumnCount; ++column)
            if (archiveCellText(row, column).contains(text, Qt::CaseInsensitive))
                return position;
    }
    return -1;
}

ArchiveRange LoadArchiveRange(const QString &base, QDate from, QDate to,
                              const std::function<void(qint64 position, qint64 size)> &progress,
                              const std::atomic<bool> *stop)
{
    ArchiveRange range;
    const ArchiveIndex index = ReadArchiveIndex(base, progress, stop);
    range.error = index.error;
    // Stopped while reading the index: the entries read so far are listed.
    const bool stoppedReading = stop && stop->load();
    range.cancelled = stoppedReading;
    QFile data(dataPath(base));
    // When the data file does not open, no error is set and the rows keep the index's own texts.
    const bool dataOpen = !index.entries.isEmpty() && data.open(QIODevice::ReadOnly);
    for (const ArchiveIndexEntry &entry : index.entries) {
        // A stop during the index read has already shortened the entries, so the loop then runs to
        // its end; only a later stop breaks it here.
        if (!stoppedReading && stop && stop->load()) {
            range.cancelled = true;
            break;
        }
        if (!InArchiveRange(entry.ArchivedAt, from, to))
            continue;
        ArchiveRow row{entry, core::fromCp1251(entry.From), core::fromCp1251(entry.To),
                       core::fromCp1251(entry.Subject)};
        // The end is computed in 64 bits because two 32-bit numbers can overflow when added. The
        // seek comes last, so the read below starts at this message.
        if (dataOpen
            && (mayHaveLost(entry.From, ArchiveIndexEntry::kFromWidth)
                || mayHaveLost(entry.To, ArchiveIndexEntry::kToWidth)
                || mayHaveLost(entry.Subject, ArchiveIndexEntry::kSubjectWidth))
            && entry.DataOffset >= 0 && entry.DataLength > 0 && qint64(entry.DataOffset) + entry.DataLength <= data.size()
            && data.seek(entry.DataOffset)) {
            const mail::UnicodeFields sent =
                mail::unicodeFields(data.read(qMin<qint64>(entry.DataLength, kMaxHeaderRead)));
            // An empty field leaves the index text in place, so the cell is not blanked.
            if (!sent.From.isEmpty())
                row.From = sent.From;
            if (!sent.To.isEmpty())
                row.To = sent.To;
            if (!sent.Subject.isEmpty())
                row.Subject = sent.Subject;
        }
        range.rows.append(row);
    }
    return range;
}

} // namespace qv::archive
