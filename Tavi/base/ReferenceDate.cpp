/*
 * Converts between system_clock times and seconds counted from 2001, doing the epoch shift in
 * 64-bit integers so that a double carries only the seconds and the fraction. The reverse
 * direction rejects unusable values before it casts them.
 */
#include "Tavi/base/ReferenceDate.hpp"

#include <cmath>
#include <cstdint>

namespace tavi {

using std::chrono::system_clock;

namespace {
constexpr std::int64_t kReferenceDateUnixSeconds = 978'307'200;  // 2001-01-01 00:00:00 UTC
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

double secondsSinceReferenceDate(system_clock::time_point time) {
    const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() -
                               kReferenceDateUnixSeconds * kNanosPerSecond;
    // Whole seconds and fraction apart, so the double is rounded only once.
    const std::int64_t whole = nanos / kNanosPerSecond;
    // Division truncates toward zero, so both parts share a sign: -1.5 s gives whole -1 and
    // fraction -500,000,000, which add up again to -1.5.
    const std::int64_t fraction = nanos % kNanosPerSecond;
    return static_cast<double>(whole) + static_cast<double>(fraction) / 1e9;
}

std::optional<system_clock::time_point> timeFromReferenceDate(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double unixSeconds = std::floor(seconds) + static_cast<double>(kReferenceDateUnixSeconds);
    // system_clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr double limit = 9.2e9;
    // Must precede the integer cast and multiplication below, which would overflow for large
    // values.
    if (unixSeconds > limit || unixSeconds < -limit) return std::nullopt;
    const double whole = std::floor(seconds);
    // Flooring keeps the fraction non-negative: -1.25 gives whole -2 and 750,000,000 ns. Rounding
    // up to a full 1,000,000,000 simply carries into the next second.
    const auto fractionNanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    const std::int64_t nanos =
        (static_cast<std::int64_t>(whole) + kReferenceDateUnixSeconds) * kNanosPerSecond + fractionNanos;
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanos)));
}

}  // namespace tavi
