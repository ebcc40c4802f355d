/*
 * Turns one field of each entry into an upper-case key and keeps a map from list positions to
 * entry indexes. Sorting and searching rearrange only the map; the keys stay in entry order, so a
 * mapped value indexes both keys and entries. Sorting discards a search, while searching filters a
 * saved copy of the sorted map that leaving the search puts back. The keys are copies, so the
 * index must be rebuilt when the entries change.
 */
#include "check/TSStringList.h"

#include <algorithm>
#include <numeric>

namespace qv::check {

namespace {

char upperKeyChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z')
        return static_cast<char>(u - ('a' - 'A'));
    if (u >= 224) // "а".."я" -> "А".."Я"
        return static_cast<char>(u - 32);
    return c;
}

} // namespace

QByteArray TSStringList::upperKey(QByteArrayView text)
{
    QByteArray key(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        key[i] = upperKeyChar(text[i]);
    return key;
}

QByteArray TSStringList::makeKey(QByteArrayView text, bool padNumber)
{
    QByteArray padded;
    // A missing field is padded too, so its key becomes "000" rather than empty.
    if (padNumber && text.size() < 3)
        padded = QByteArray(3 - text.size(), '0');
    padded += text;
    return upperKey(padded);
}

void TSStringList::build(const QList<MessageEntry> &entries, int field, bool padNumber, Direction direction)
{
    m_keys.clear();
    m_keys.reserve(entries.size());
    for (const MessageEntry &entry : entries)
        m_keys.append(makeKey(field >= 0 && field < entry.size() ? QByteArrayView(entry.at(field))
                                                                 : QByteArrayView(),
                              padNumber));
    sort(direction);
}

void TSStringList::sort(Direction direction)
{
    m_searching = false;
    m_savedMap.clear();
    const int n = int(m_keys.size());

    // Comparing byte arrays n²/2 times is slow for a large mailbox; the
    // selection sort runs on the keys' ranks instead, which order and tie
    // exactly as the keys do.
    QList<int> byKey(n);
    std::iota(byKey.begin(), byKey.end(), 0);
    std::stable_sort(byKey.begin(), byKey.end(), [this](int a, int b) { return m_keys.at(a) < m_keys.at(b); });
    QList<int> rank(n);
    for (int i = 0, r = 0; i < n; ++i) {
        // The rank grows only when the key changes, so equal keys share one: keys B, B, A get
        // ranks 1, 1, 0.
        if (i > 0 && m_keys.at(byKey.at(i - 1)) != m_keys.at(byKey.at(i)))
            ++r;
        rank[byKey.at(i)] = r;
    }

    m_map.resize(n);
    std::iota(m_map.begin(), m_map.end(), 0);
    const bool up = direction != Direction::Down;
    for (int i = 0; i + 1 < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j) {
            const int candidate = rank.at(m_map.at(j));
            const int current = rank.at(m_map.at(best));
            if (up ? candidate < current : candidate > current)
                best = j;
        }
        // The swap can reorder equal keys: ranks 1, 1, 0 sorted up turn map 0, 1, 2 into 2, 1, 0.
        if (best != i)
            std::swap(m_map[i], m_map[best]);
    }
}

void TSStringList::clear()
{
    m_keys.clear();
    m_map.clear();
    m_savedMap.clear();
    m_searching = false;
}

void TSStringList::enterSearch(QByteArrayView text1251)
{
    // Only the first search saves the map; saving again would store the filtered one and lose the
    // hidden rows.
    if (!m_searching) {
        m_savedMap = m_map;
        m_searching = true;
    }
    const QByteArray wanted = upperKey(text1251);
    m_map.clear();
    for (int entry : std::as_const(m_savedMap)) {
        if (wanted.isEmpty() || m_keys.at(entry).contains(wanted))
            m_map.append(entry);
    }
}

void TSStringList::leaveSearch()
{
    if (!m_searching)
        return;
    m_map = m_savedMap;
    m_savedMap.clear();
    m_searching = false;
}

int TSStringList::entryAt(int position) const
{
    if (position < 0 || position >= m_map.size())
        return -1;
    return m_map.at(position);
}

int TSStringList::positionOf(int entry) const
{
    // A linear scan, yielding -1 for an entry the search has filtered out.
    return int(m_map.indexOf(entry));
}

} // namespace qv::check
