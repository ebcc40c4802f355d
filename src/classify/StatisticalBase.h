#pragma once

#include "store/AccountList.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace qv::classify {

// How many learnt spam and good messages held a token.
struct TokenCounts {
    quint32 spam = 0;
    quint32 ham = 0;

    bool operator==(const TokenCounts &) const = default;
};

// The statistical analyzer's base of one mailbox: per-token message counts
// and the number of messages learnt on each side.
struct StatisticalBase {
    quint32 spamMessages = 0;
    quint32 hamMessages = 0;
    QHash<QByteArray, TokenCounts> tokens;

    bool operator==(const StatisticalBase &) const = default;
};

struct StatisticalBaseLoad {
    StatisticalBase base;
    QString error; // empty on success; a missing file is an empty base

    bool ok() const { return error.isEmpty(); }
};

// File beside the mailbox's .sdb: db\<name>.swc, little-endian:
//   0  "QVSWC1", 0x1E, 0        8 uint32 spam messages
//   12 uint32 good messages     16 uint32 token count
//   20 a bzip2 stream of the tokens in byte order, each a length byte, its
//      bytes, uint32 spam count, uint32 good count.
// Loading and saving of one file never overlap (a lock per path, shared with
// the .sdb files); saving goes through a temporary file and a rename.
StatisticalBaseLoad LoadStatisticalBase(const QString &path);
QString SaveStatisticalBase(const QString &path, const StatisticalBase &base);

// Loads, changes and saves the word counts at `path` under the same kind of
// lock as UpdateAnalyzerBase, with the same results: nothing changes when
// the lock cannot be had or a file that is there cannot be read
// (`loadError`, also returned); otherwise the save error, empty on success.
QString UpdateStatisticalBase(const QString &path, const std::function<void(StatisticalBase &)> &change,
                              QString *loadError = nullptr);

QByteArray serializeStatisticalBase(const StatisticalBase &base);
StatisticalBaseLoad parseStatisticalBase(QByteArrayView bytes);

// db\<name>.swc for an account name (Windows-1251), as a journal key and as
// a path in the data directory.
QByteArray statisticalBaseKey(QByteArrayView accountName);
QString statisticalBaseFile(QByteArrayView accountName);
inline constexpr auto &kStatisticalBaseExtension = store::AccountList::kWordCountsExtension;

} // namespace qv::classify
