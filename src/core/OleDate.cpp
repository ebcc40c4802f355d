/*
 * Converts between Qt dates and day counts in a double, whose whole part picks the day and whose
 * fraction, sign dropped, gives the time in it.
 */
#include "core/OleDate.h"

#include <cmath>

namespace qv::core {
namespace {

const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
// 1 January 100 and 31 December 9999, the range OLE dates cover.
constexpr double kMinOle = -657434.0;
constexpr double kMaxOle = 2958466.0;

} // namespace

double toOleDate(const QDateTime &local)
{
    const QDateTime l = local.toLocalTime();
    // 29 December 1899, 06:00 gives days -1 and fraction 0.25, so the result is -1.25, not -0.75.
    const double days = static_cast<double>(kEpoch.daysTo(l.date()));
    const double fraction = l.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the fraction still counts forward within the day.
    return days >= 0 ? days + fraction : days - fraction;
}

double toOleDate(QDate date)
{
    return static_cast<double>(kEpoch.daysTo(date));
}

QDateTime fromOleDate(double ole)
{
    if (!std::isfinite(ole) || ole < kMinOle || ole >= kMaxOle)
        return {};
    const double whole = std::trunc(ole);
    const double fraction = std::fabs(ole - whole);
    const QDate date = kEpoch.addDays(static_cast<qint64>(whole));
    const int ms = static_cast<int>(std::llround(fraction * kMsPerDay));
    // A fraction just below 1 can round up to 86400000; the cap keeps it at 23:59:59.999 of the
    // same day.
    return QDateTime(date, QTime(0, 0)).addMSecs(std::min(ms, 86400000 - 1));
}

QDate oleDateToDate(double ole)
{
    return fromOleDate(ole).date();
}

} // namespace qv::core
