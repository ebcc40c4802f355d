#pragma once

#include "check/MessageEntry.h"

#include <QByteArray>
#include <QList>

namespace qv::check {

// The row index of the message list: one key per entry of the selected
// mailbox (in entry order) and the map from list positions to entries that
// sorting and searching rearrange. The message grid asks entryAt(row - 1)
// for every row it paints, so texts, icons and colours all come from the
// same entry.
//
// Keys are the sort column's field in upper case (Windows-1251: Latin
// letters and "а".."я", codes 224-255, become upper case; other bytes stay),
// compared byte by byte as unsigned values. Not thread-safe; owned by the
// window (or the command line) that shows the list.
class TSStringList
{
public:
    enum class Direction { Up = 1, Down = 2 };

    // The key of one field text. `padNumber` (the sort column is the first
    // visible column, normally the probability) pads the text on the left
    // with "0" to three characters first, so that "9" sorts before "10".
    static QByteArray makeKey(QByteArrayView text, bool padNumber);
    // The upper-case rule of the keys, also applied to search texts.
    static QByteArray upperKey(QByteArrayView text);

    // Rebuilds the index from `entries`, keyed by field `field` (an
    // EntryField index; an entry without that field gets an empty key), and
    // sorts it. Any search is left.
    void build(const QList<MessageEntry> &entries, int field, bool padNumber, Direction direction);
    // Sorts the current keys anew from the identity map. The order is the
    // one of a selection sort in which the first of equal keys wins, so the
    // list shows equal keys in the same order every time (which is not
    // always their entry order).
    void sort(Direction direction);
    void clear();

    // Keeps, in map order, the positions whose key contains `text1251`
    // (upper-cased as the keys); an empty text keeps all of them. Searching
    // again while a search is active starts from the full map.
    void enterSearch(QByteArrayView text1251);
    // Restores the full map saved when the search was entered.
    void leaveSearch();
    bool searching() const { return m_searching; }

    // Positions in the (possibly filtered) map.
    int count() const { return int(m_map.size()); }
    bool isEmpty() const { return m_map.isEmpty(); }
    // The entry shown at `position` (0-based), or -1 outside the map.
    int entryAt(int position) const;
    // The position that shows entry `entry`, or -1 when it is not shown.
    int positionOf(int entry) const;
    // The key of entry `entry` (not of a position).
    QByteArray key(int entry) const { return m_keys.value(entry); }
    int keyCount() const { return int(m_keys.size()); }
    const QList<int> &map() const { return m_map; }

private:
    QList<QByteArray> m_keys;
    QList<int> m_map;
    QList<int> m_savedMap;
    bool m_searching = false;
};

} // namespace qv::check
