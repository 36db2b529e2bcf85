/*
 * Converts between system clock times and the fixed 20-character UTC text, using only the calendar
 * types of std::chrono, so neither locale nor time zone plays a part. Both functions are
 * stateless, and parsing checks shape, then digits, then ranges, before it builds a time.
 */
#include "Tavi/base/Iso8601.hpp"

#include <cstdio>

namespace tavi {

using namespace std::chrono;

std::string formatIso8601(system_clock::time_point time) {
    const auto secs = floor<seconds>(time);
    // Flooring, unlike truncating, keeps the remainder non-negative before 1970: one second before
    // the epoch gives day -1 and 86399 s, printed as 1969-12-31T23:59:59Z.
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::optional<system_clock::time_point> parseIso8601(std::string_view text) {
    // YYYY-MM-DDThh:mm:ssZ
    if (text.size() != 20) return std::nullopt;
    // Reads `len` digits from `pos`; -1 marks a non-digit, which no valid field can yield. The
    // length check above keeps the indexes in range.
    auto number = [&](std::size_t pos, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    // The calendar check catches what two digits alone cannot, such as month 13 or February 30.
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    const sys_seconds secs = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // The clock counts nanoseconds in 64 bits: dates it cannot hold are rejected, not wrapped.
    constexpr auto lo = ceil<seconds>(system_clock::time_point::min()).time_since_epoch();
    constexpr auto hi = floor<seconds>(system_clock::time_point::max()).time_since_epoch();
    if (secs.time_since_epoch() < lo || secs.time_since_epoch() > hi) return std::nullopt;
    return time_point_cast<system_clock::duration>(secs);
}

}  // namespace tavi
