#pragma once

#include <QDate>
#include <QDateTime>

// OLE Automation dates, as the program's binary files store them: a double
// counting days since 30 December 1899, the fraction being the local time of
// day.
namespace qv::core {

double toOleDate(const QDateTime &local);
double toOleDate(QDate date);
// Invalid for NaN, infinities and values outside the years 100..9999.
QDateTime fromOleDate(double ole);
QDate oleDateToDate(double ole);

} // namespace qv::core
