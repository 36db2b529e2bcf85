#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>

namespace tavi {

// Dates and times in the locale's own styles. Qt has no abbreviated date
// style and its "C" locale keeps seconds in the short time, so both are
// derived from the locale's formats here.
namespace TaviDateFormat {

// The local time of a clock reading.
QDateTime local(std::chrono::system_clock::time_point time);

// The locale's long date without the weekday and with the month shortened
// ("Dec 16, 2026"), then its short time without seconds ("3:04 PM").
QString abbreviatedDateShortTime(const QDateTime& time, const QLocale& locale = QLocale());

// The time alone with seconds and without a time zone ("3:04:05 PM").
QString standardTime(const QDateTime& time, const QLocale& locale = QLocale());

}  // namespace TaviDateFormat

}  // namespace tavi
