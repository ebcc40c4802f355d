#pragma once

#include <QByteArray>
#include <QList>
#include <QReadWriteLock>
#include <QString>

#include <optional>

namespace qv::store {

// The white list of friendly sender addresses: exact addresses and patterns
// with "*", "?" (and "[...]" sets) for MaskMatches. Entries are Windows-1251
// bytes, kept as entered.
//
// One lock guards the list: check tasks call MatchWhiteList and
// AddWhiteListEntry from their own threads while the user-interface thread
// edits, loads and saves it. Every public member may be called from any
// thread.
class WhiteList
{
public:
    // The file in the data directory.
    static QString fileName() { return QStringLiteral("friends.dat"); }
    // Text files (friends.dat, imports) larger than this are refused rather
    // than read into memory.
    static constexpr qsizetype kMaxFileSize = qsizetype(256) << 20;

    WhiteList() = default;
    WhiteList(const WhiteList &) = delete;
    WhiteList &operator=(const WhiteList &) = delete;

    // True when `address` matches at least one entry. Latin letters are
    // compared without case on both sides; an entry holding "*" or "?" is a
    // pattern, any other entry must equal the address byte for byte.
    bool MatchWhiteList(QByteArrayView address) const;

    // Appends `text` unless an entry equal to it ignoring letter case (Latin
    // and Cyrillic) exists. Returns true when it was appended. An empty text
    // and a text holding CR or LF are refused (false): the first would make
    // every message without a sender address a friend, the second would come
    // back from friends.dat as several entries.
    bool AddWhiteListEntry(QByteArrayView text);

    // The index of the first entry equal to `text` ignoring letter case, or -1.
    int indexOfIgnoringCase(QByteArrayView text) const;

    // Removes the entry equal to `text` byte for byte, or failing that the
    // first one equal ignoring letter case. Returns whether one was removed.
    bool removeEntry(QByteArrayView text);
    void clear();
    QList<QByteArray> entries() const;
    int count() const;
    // Replaces the whole list (the filters window's copy when it closes).
    void replaceEntries(const QList<QByteArray> &entries);

    // Sorts the entries alphabetically ignoring letter case (by their
    // Windows-1251 lower-cased form; entries equal in it keep their order).
    void sortIgnoringCase();

    // Hands an edited copy back: the list becomes `copy` plus every entry
    // that was added to the list since `taken` was read from it (one not in
    // `taken` ignoring letter case) and that `copy` lacks, sorted ignoring
    // letter case. So an address that a check or a proxy session added while
    // the copy was edited is not lost. Returns the number of such entries
    // kept.
    int replaceKeepingAdditions(const QList<QByteArray> &taken, const QList<QByteArray> &copy);

    // Appends every line of `lines` (the same line ends as friends.dat) that is
    // not yet in the list ignoring case, in order. Empty lines are skipped.
    // Returns the number of entries added.
    int addLines(QByteArrayView lines);

    // friends.dat in the data directory. A missing file gives an empty list
    // and success; a file that cannot be read leaves the list unchanged,
    // returns false and fills `error`.
    bool load(QString *error = nullptr);
    // Writes friends.dat atomically. Returns false (the old file kept) on
    // failure.
    //
    // Another program may have saved the file since this list read it (a
    // running check or serve keeps the list for long). Under the file's lock
    // (core::FileLock), a list that was loaded first takes in what the file
    // changed since, ignoring letter case: entries added there are appended
    // (unless listed), entries removed there are removed. A file that cannot
    // be read then is not written over. A list that was never loaded
    // replaces the file.
    bool save(QString *error = nullptr);

    // Import from a text file: every line not yet listed (ignoring case) is
    // appended. Returns the number added, or -1 with `error` set (the platform's
    // file error) when the file cannot be read; the list is then unchanged.
    int importTextFile(const QString &path, QString *error = nullptr);
    // Export in the form of friends.dat to exportFileName(chosen). `written`
    // gets the path actually used.
    bool exportTextFile(const QString &chosen, QString *written = nullptr,
                        QString *error = nullptr) const;

    // The chosen export name with ".txt" appended unless its file name part,
    // Latin letters upper-cased, holds ".TXT" starting at a 1-based position
    // not below the name's length minus 5.
    static QString exportFileName(const QString &chosen);

    // friends.dat's text form: every entry followed by CR LF.
    static QByteArray serialize(const QList<QByteArray> &entries);
    // Lines ended by CR LF, LF or CR; every line, an empty one included, is an
    // entry; a last line without an end counts too.
    static QList<QByteArray> parseLines(QByteArrayView data);

    // The comparison used to keep entries unique: equal after the
    // Windows-1251 lower-casing, which folds Latin and Cyrillic letters
    // (Ё/ё and the other Cyrillic pairs of the code page included).
    static bool equalIgnoringCase(QByteArrayView a, QByteArrayView b);

private:
    struct Entry {
        QByteArray text;
        QByteArray latinLower; // for MatchWhiteList
        QByteArray folded;     // for the case-insensitive uniqueness test
        bool pattern = false;
    };
    static Entry makeEntry(const QByteArray &text);
    static void sortEntries(QList<Entry> &entries);
    int indexOfFoldedLocked(const QByteArray &folded) const;
    // Takes in what another program changed in the file at `path` since this
    // list last read or wrote it; the caller holds the file's lock.
    bool takeChangesOnDisk(const QString &path, QString *error);

    mutable QReadWriteLock m_lock;
    QList<Entry> m_entries;
    // friends.dat's entries as this list last read or wrote it; none before
    // the first load.
    std::optional<QList<QByteArray>> m_onDisk;
};

} // namespace qv::store
