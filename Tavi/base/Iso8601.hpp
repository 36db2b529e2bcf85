#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavi {

// ISO-8601 internet date-time in UTC with whole seconds: "2026-12-16T03:36:22Z".
// The fraction of a second is dropped (rounded towards the past).
std::string formatIso8601(std::chrono::system_clock::time_point time);

// Parses exactly the form above; anything else, and dates the system clock
// cannot represent (before 1678 or after 2261), give nothing.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

}  // namespace tavi
