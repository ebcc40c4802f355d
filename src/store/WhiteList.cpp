/*
 * Holds the white list in memory, tests addresses against it and keeps it in step with its text
 * file. Each entry stores its text with two lowered forms worked out once: one for matching, the
 * other for finding duplicates and sorting. A read-write lock guards the entries and m_onDisk, the
 * lines last read or written; methods that take it must not be called while it is held. load sets
 * m_onDisk, and save uses it to merge changes made to the file meanwhile before writing.
 */
#include "store/WhiteList.h"

#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/FileLock.h"
#include "core/TLogSession.h"
#include "store/MaskMatches.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace qv::store {
namespace {

// Changes only A to Z; other bytes, including all above 127, stay as they are. MatchWhiteList
// lowers both sides this way.
QByteArray latinLower(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return out;
}

bool readTextFile(const QString &path, QByteArray &out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Tested before reading, so a huge file is not pulled into memory; a file of exactly the limit
    // is accepted.
    if (file.size() > WhiteList::kMaxFileSize) {
        if (error)
            *error = QStringLiteral("the file is larger than %1 bytes").arg(WhiteList::kMaxFileSize);
        return false;
    }
    out = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

WhiteList::Entry WhiteList::makeEntry(const QByteArray &text)
{
    Entry e;
    e.text = text;
    e.latinLower = latinLower(text);
    e.folded = core::lowerCp1251(text);
    e.pattern = text.contains('*') || text.contains('?');
    return e;
}

bool WhiteList::equalIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (core::lowerCp1251(a[i]) != core::lowerCp1251(b[i]))
            return false;
    }
    return true;
}

bool WhiteList::MatchWhiteList(QByteArrayView address) const
{
    QReadLocker lock(&m_lock);
    if (m_entries.isEmpty())
        return false;
    const QByteArray lowered = latinLower(address);
    for (const Entry &e : m_entries) {
        if (e.pattern ? MaskMatches(lowered, e.latinLower) : lowered == e.latinLower)
            return true;
    }
    return false;
}

// The caller must hold m_lock, shared or exclusive. With duplicates in the list the first index is
// returned, and -1 when there is no match.
int WhiteList::indexOfFoldedLocked(const QByteArray &folded) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].folded == folded)
            return int(i);
    }
    return -1;
}

bool WhiteList::AddWhiteListEntry(QByteArrayView text)
{
    // A line break inside an entry would split it in two when the file is read again.
    if (text.isEmpty() || text.contains('\r') || text.contains('\n'))
        return false;
    const QByteArray folded = core::lowerCp1251(text);
    QWriteLocker lock(&m_lock);
    // Search and append share one exclusive hold, so two threads cannot both add the same text.
    if (indexOfFoldedLocked(folded) >= 0)
        return false;
    m_entries.append(makeEntry(text.toByteArray()));
    return true;
}

int WhiteList::indexOfIgnoringCase(QByteArrayView text) const
{
    const QByteArray folded = core::lowerCp1251(text);
    QReadLocker lock(&m_lock);
    return indexOfFoldedLocked(folded);
}

bool WhiteList::removeEntry(QByteArrayView text)
{
    QWriteLocker lock(&m_lock);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].text == text) {
            m_entries.removeAt(i);
            return true;
        }
    }
    const int i = indexOfFoldedLocked(core::lowerCp1251(text));
    if (i < 0)
        return false;
    m_entries.removeAt(i);
    return true;
}

void WhiteList::clear()
{
    QWriteLocker lock(&m_lock);
    // m_onDisk stays, so the next save sees the missing entries as removed here and does not take
    // them back from the file.
    m_entries.clear();
}

QList<QByteArray> WhiteList::entries() const
{
    QReadLocker lock(&m_lock);
    QList<QByteArray> out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out.append(e.text);
    return out;
}

int WhiteList::count() const
{
    QReadLocker lock(&m_lock);
    return int(m_entries.size());
}

void WhiteList::replaceEntries(const QList<QByteArray> &entries)
{
    QList<Entry> fresh;
    fresh.reserve(entries.size());
    for (const QByteArray &text : entries)
        fresh.append(makeEntry(text));
    QWriteLocker lock(&m_lock);
    m_entries = std::move(fresh);
}

void WhiteList::sortEntries(QList<Entry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.folded < b.folded; });
}

void WhiteList::sortIgnoringCase()
{
    QWriteLocker lock(&m_lock);
    sortEntries(m_entries);
}

// Puts an edited copy in place of the list without losing entries added since taken was read out.
// Example: taken a, b; copy a, c; the list now a, b, d. The result is a, c, d and 1 is returned: b
// was in taken and is dropped by the copy, d is new.
int WhiteList::replaceKeepingAdditions(const QList<QByteArray> &taken, const QList<QByteArray> &copy)
{
    QSet<QByteArray> before;
    before.reserve(taken.size());
    for (const QByteArray &text : taken)
        before.insert(core::lowerCp1251(text));
    QList<Entry> fresh;
    fresh.reserve(copy.size());
    QSet<QByteArray> present;
    present.reserve(copy.size());
    for (const QByteArray &text : copy) {
        fresh.append(makeEntry(text));
        present.insert(fresh.last().folded);
    }
    QWriteLocker lock(&m_lock);
    int kept = 0;
    for (const Entry &e : std::as_const(m_entries)) {
        if (before.contains(e.folded) || present.contains(e.folded))
            continue;
        present.insert(e.folded);
        fresh.append(e);
        ++kept;
    }
    sortEntries(fresh);
    m_entries = std::move(fresh);
    return kept;
}

int WhiteList::addLines(QByteArrayView lines)
{
    const QList<QByteArray> candidates = parseLines(lines);
    QWriteLocker lock(&m_lock);
    // A set keeps large imports linear instead of comparing every line with
    // every entry.
    QSet<QByteArray> present;
    present.reserve(m_entries.size() + candidates.size());
    for (const Entry &e : m_entries)
        present.insert(e.folded);
    int added = 0;
    for (const QByteArray &line : candidates) {
        if (line.isEmpty())
            continue;
        Entry e = makeEntry(line);
        if (present.contains(e.folded))
            continue;
        present.insert(e.folded);
        m_entries.append(std::move(e));
        ++added;
    }
    return added;
}

bool WhiteList::load(QString *error)
{
    const QString path = core::DataDir::file(fileName());
    if (!QFileInfo::exists(path)) {
        QWriteLocker lock(&m_lock);
        m_entries.clear();
        // An empty base, not an unset one: lines that turn up in the file later count as
        // additions, and save merges them.
        m_onDisk = QList<QByteArray>();
        return true;
    }
    QByteArray data;
    QString reason;
    if (!readTextFile(path, data, &reason)) {
        core::logText(QStringLiteral("error: load white list: ") + reason);
        if (error)
            *error = reason;
        return false;
    }
    // Entries from the file are taken as they are, duplicates and empty lines
    // included: the file is the user's.
    const QList<QByteArray> lines = parseLines(data);
    replaceEntries(lines);
    QWriteLocker lock(&m_lock);
    m_onDisk = lines;
    return true;
}

// Three-way merge of the lines last seen on disk, the file now and the list. Example: base a, b;
// file b, c; list a, b, d. a was removed in the file and goes, c was added there and comes in, d
// is new in the list and stays, which gives b, d, c. save calls this with the file lock held and
// m_lock free.
bool WhiteList::takeChangesOnDisk(const QString &path, QString *error)
{
    QList<QByteArray> base;
    {
        QReadLocker lock(&m_lock);
        // Without a base, additions and removals cannot be told apart, so the list is written as
        // it stands.
        if (!m_onDisk)
            return true;
        base = *m_onDisk;
    }
    QList<QByteArray> theirs;
    if (QFileInfo::exists(path)) {
        QByteArray data;
        if (!readTextFile(path, data, error))
            return false;
        theirs = parseLines(data);
    }
    if (theirs == base)
        return true;
    const auto foldedSet = [](const QList<QByteArray> &texts) {
        QSet<QByteArray> set;
        set.reserve(texts.size());
        for (const QByteArray &text : texts)
            set.insert(core::lowerCp1251(text));
        return set;
    };
    const QSet<QByteArray> before = foldedSet(base);
    const QSet<QByteArray> now = foldedSet(theirs);
    QWriteLocker lock(&m_lock);
    m_entries.removeIf([&](const Entry &e) { return before.contains(e.folded) && !now.contains(e.folded); });
    QSet<QByteArray> present;
    present.reserve(m_entries.size() + theirs.size());
    for (const Entry &e : std::as_const(m_entries))
        present.insert(e.folded);
    for (const QByteArray &text : theirs) {
        Entry e = makeEntry(text);
        // A text of the base that is no longer in the list was removed here, so it must not come
        // back from the file.
        if (before.contains(e.folded) || present.contains(e.folded))
            continue;
        present.insert(e.folded);
        m_entries.append(std::move(e));
    }
    return true;
}

bool WhiteList::save(QString *error)
{
    const QString path = core::DataDir::file(fileName());
    core::FileLock fileLock(core::FileLock::lockFileFor(path));
    QString reason;
    // The file lock lasts until return, so others that take it cannot write between the merge and
    // the write below.
    bool saved = fileLock.lock(&reason) && takeChangesOnDisk(path, &reason);
    if (saved) {
        const QList<QByteArray> written = entries();
        saved = core::writeFileAtomically(path, serialize(written), &reason);
        if (saved) {
            QWriteLocker lock(&m_lock);
            // The lines written become the new base, not the current list, so an entry added
            // during the write still counts as new at the next save.
            if (m_onDisk)
                m_onDisk = written;
        }
    }
    if (!saved) {
        core::logText(QStringLiteral("error: save white list: ") + reason);
        if (error)
            *error = reason;
    }
    return saved;
}

// -1 means a failed read, 0 a file with nothing new. The white list's own file is not written
// here.
int WhiteList::importTextFile(const QString &path, QString *error)
{
    QByteArray data;
    if (!readTextFile(path, data, error))
        return -1;
    return addLines(data);
}

bool WhiteList::exportTextFile(const QString &chosen, QString *written, QString *error) const
{
    const QString path = exportFileName(chosen);
    if (written)
        *written = path;
    return core::writeFileAtomically(path, serialize(entries()), error);
}

QString WhiteList::exportFileName(const QString &chosen)
{
    // The rule looks at the file name only: a folder called "notes.txt" must
    // not stop the extension from being added to the file inside it.
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    const QString name = chosen.mid(slash + 1);
    QString upper = name;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    const qsizetype index = upper.indexOf(QLatin1String(".TXT"));
    // Up to two characters may follow the extension: "a.txt~1" has index 1 and 2 >= 7 - 5, so it
    // stays, while "a.txt.bak" needs 2 >= 9 - 5, fails and becomes "a.txt.bak.txt".
    if (index >= 0 && index + 1 >= name.size() - 5)
        return chosen;
    return chosen + QStringLiteral(".txt");
}

QByteArray WhiteList::serialize(const QList<QByteArray> &entries)
{
    QByteArray out;
    qsizetype size = 0;
    for (const QByteArray &e : entries)
        size += e.size() + 2;
    out.reserve(size);
    for (const QByteArray &e : entries) {
        out += e;
        out += "\r\n";
    }
    return out;
}

// CR, LF and CR LF each end one line, and empty lines are kept: "a", CR LF, CR LF, "b" gives "a",
// an empty text and "b". A last line without a line end counts as well.
QList<QByteArray> WhiteList::parseLines(QByteArrayView data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < data.size()) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            lines.append(data.sliced(start, i - start).toByteArray());
            i += (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < data.size())
        lines.append(data.sliced(start).toByteArray());
    return lines;
}

} // namespace qv::store
