#pragma once

#include "stats/TStatDay.h"

#include <QDate>
#include <QString>

// The statistics file of one mailbox (db/<name>.sta): 64-byte day records
// back to back, in the order the days were first saved; readers take the
// first record of a day. Call from one thread at a time per file (the user
// interface thread in the desktop program).
namespace qv::stats {

// The record stored for `day` (its whole-day part), or a zero record with
// Date = that whole day when there is none or the file cannot be read. A
// cut-short file logs "Error! Statistic file \"<path>\" corrupted.".
TStatDay LoadDayStat(const QString &path, double day);
TStatDay LoadDayStat(const QString &path, QDate day);

// Stores `record` under `day` (the current date): replaces the first record
// of that day, or appends one. The file is replaced whole and atomically; a
// trailing piece of a record that a damaged file ends with is dropped (and
// reported as corruption). On failure "Error while save statistic file
// \"<path>\"" is logged, false returned and the file left as it was.
bool SaveDayStat(const QString &path, const TStatDay &record, QDate day);

// The sums of the records whose Date lies between the whole-day parts of
// `first` and `last`, both inclusive; Date 0; MinSpeed is the lowest positive
// one (0 when none), MaxSpeed the highest. Counts and volumes wrap around in
// their 32-bit fields. A cut-short file logs the corruption and gives the
// sums up to the damage.
TStatDay SumStat(const QString &path, double first, double last);
TStatDay SumStat(const QString &path, QDate first, QDate last);

} // namespace qv::stats
