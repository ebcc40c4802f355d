#pragma once

#include "classify/MessageJudge.h"
#include "stats/TStatDay.h"

#include <QMutex>

namespace qv::stats {

// The in-memory day record of one mailbox and the counting into it. Check
// tasks and proxy sessions count from their own threads at the same time;
// every change and every read holds one lock, so no increment is lost.
// Callers count only while chUseStatistic is on.
class DayCounter
{
public:
    explicit DayCounter(const TStatDay &start = {}) : m_day(start) {}
    DayCounter(const DayCounter &) = delete;
    DayCounter &operator=(const DayCounter &) = delete;

    // One fetched and judged message: `size` bytes, fetched in `fetchMs`
    // milliseconds, classed by the white list and the analyzer.
    void countMessage(classify::JudgeClass judgeClass, qint64 size, qint64 fetchMs);
    // A mail client logged in through a local proxy.
    void countClientLogin();

    TStatDay record() const;
    void setRecord(const TStatDay &day);

    // Kilobytes per second over the whole seconds the fetch took; a fetch of
    // less than a second counts as the size in kilobytes.
    static double downloadSpeed(qint64 size, qint64 fetchMs);

private:
    mutable QMutex m_mutex;
    TStatDay m_day;
};

} // namespace qv::stats
