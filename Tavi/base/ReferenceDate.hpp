#pragma once

#include <chrono>
#include <optional>

namespace tavi {

// The stored files' clock: seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);
// Absent when the value is not finite or lies outside the clock's range.
std::optional<std::chrono::system_clock::time_point> timeFromReferenceDate(double seconds);

}  // namespace tavi
