#pragma once

#include <QByteArray>
#include <QString>

// The recovery journal log.rdb in the data directory: the newest copy of each
// protected file (and the analyzer base snapshots) under its key, a path
// relative to the data directory written with "\" (for example "db\name.sdb").
namespace qv::core {

// Puts the current content of DataDir + key into the journal, as
// StoreContent does. A missing source file changes nothing. Returns false
// (and logs why) when the copy could not be stored.
bool StoreCopy(QByteArrayView key);

// Puts `content` into the journal as the copy of `key`, for callers that
// have read and checked the file themselves. The journal is rewritten through
// a temporary file and a rename, so a failure at any point leaves the old
// journal in place. A damaged journal keeps the records that could be read
// (the damaged file is kept as log.rdb.bad); a journal that cannot be read at
// all is left alone and the copy is not stored. Returns false (and logs why)
// when the copy could not be stored.
bool StoreContent(QByteArrayView key, QByteArrayView content);

// The journal's copy of a key, unpacked.
struct JournalCopy {
    enum class State {
        Absent,  // no such record, or no journal
        Damaged, // the record is there but its data does not unpack
        Present,
    };
    State state = State::Absent;
    QByteArray content;
};
JournalCopy FindCopy(QByteArrayView key);

// Writes the journal's copy of `key` to `targetPath` (atomically). Returns
// whether the journal holds the key and the copy was written.
bool RestoreCopy(QByteArrayView key, const QString &targetPath);

// The path of log.rdb in the data directory.
QString journalPath();

} // namespace qv::core
