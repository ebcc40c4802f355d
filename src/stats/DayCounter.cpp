/*
 * Turns judged messages and client logins into one mailbox's day figures, and hands the whole
 * record out or takes a new one in its place. Speed and volume are worked out from the arguments
 * before the mutex is taken, so the lock covers only the shared record. Readers get a copy, which
 * later counting does not change.
 */
#include "stats/DayCounter.h"

namespace qv::stats {
namespace {

// Adds in unsigned arithmetic, where overflow is defined: 2147483647 becomes -2147483648.
qint32 plusOne(qint32 count)
{
    return static_cast<qint32>(static_cast<quint32>(count) + 1u);
}

} // namespace

double DayCounter::downloadSpeed(qint64 size, qint64 fetchMs)
{
    // Whole seconds only: 10240 bytes in 2500 ms count as 2 s and give 5; in 900 ms they count as
    // 0 s and give the plain 10.
    const qint64 seconds = fetchMs / 1000;
    const double kilobytes = static_cast<double>(size) / 1024.0;
    return seconds > 0 ? kilobytes / static_cast<double>(seconds) : kilobytes;
}

void DayCounter::countMessage(classify::JudgeClass judgeClass, qint64 size, qint64 fetchMs)
{
    const double speed = downloadSpeed(size, fetchMs);
    // Volumes keep the 32-bit fields of the file and wrap past 4 GiB.
    const quint32 volume = static_cast<quint32>(size);
    QMutexLocker lock(&m_mutex);
    // 0 stands for no minimum yet, so the first positive speed is taken whatever its size.
    if (speed > 0 && (m_day.MinSpeed == 0 || speed < m_day.MinSpeed))
        m_day.MinSpeed = speed;
    if (speed > m_day.MaxSpeed)
        m_day.MaxSpeed = speed;
    switch (judgeClass) {
    case classify::JudgeClass::WhiteList:
        m_day.WhiteCount = plusOne(m_day.WhiteCount);
        m_day.GoodVolume += volume;
        break;
    case classify::JudgeClass::Spam:
        m_day.SpamCount = plusOne(m_day.SpamCount);
        m_day.SpamVolume += volume;
        break;
    case classify::JudgeClass::NotSpam:
        m_day.GoodCount = plusOne(m_day.GoodCount);
        m_day.GoodVolume += volume;
        break;
    case classify::JudgeClass::Unsure:
        m_day.UnknownCount = plusOne(m_day.UnknownCount);
        m_day.UnknownVolume += volume;
        break;
    }
}

void DayCounter::countClientLogin()
{
    QMutexLocker lock(&m_mutex);
    m_day.ClientCount = plusOne(m_day.ClientCount);
}

TStatDay DayCounter::record() const
{
    QMutexLocker lock(&m_mutex);
    return m_day;
}

void DayCounter::setRecord(const TStatDay &day)
{
    QMutexLocker lock(&m_mutex);
    m_day = day;
}

} // namespace qv::stats
