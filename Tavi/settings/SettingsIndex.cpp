/*
 * Converts setting values to slider stop indices and back. Each index-to-value function goes
 * through rounded() first, so a NaN or infinite index yields no value. Nothing here keeps state.
 */
#include "Tavi/settings/SettingsIndex.hpp"

#include <algorithm>
#include <cmath>

namespace tavi::settings_index {

std::optional<std::int64_t> rounded(double index) {
    // Casting NaN or an out-of-range double to an integer is undefined, hence this check and the
    // clamp below.
    if (!std::isfinite(index)) return std::nullopt;
    constexpr double limit = 9007199254740992.0;  // 2^53: every whole double up to here is exact
    return static_cast<std::int64_t>(std::clamp(std::round(index), -limit, limit));
}

double nearestStop(const StopTable& table, float value) {
    const float d0 = std::fabs(table.stops[0] - value);
    const float d1 = std::fabs(table.stops[1] - value);
    const float d2 = std::fabs(table.stops[2] - value);
    // Strict comparisons let the lower index win a tie: distances 2, 1, 1 give 1.
    int index = d1 < d0 ? 1 : 0;
    if (std::min(d0, d1) > d2) index = 2;
    return index;
}

std::optional<float> valueAt(const StopTable& table, double index) {
    const auto whole = rounded(index);
    if (!whole) return std::nullopt;
    if (*whole >= 0 && *whole <= 2) return table.stops[static_cast<std::size_t>(*whole)];
    // Index 2.4 rounds to stop 2, but 2.5 rounds to 3 and lands here.
    return table.fallback;
}

double autoLockIndex(AutoLockInterval interval) {
    for (std::size_t i = 0; i < allAutoLockIntervals.size(); ++i) {
        if (allAutoLockIntervals[i] == interval) return static_cast<double>(i);
    }
    return 0;
}

std::optional<AutoLockInterval> autoLockInterval(double index) {
    const auto whole = rounded(index);
    if (!whole) return std::nullopt;
    const auto last = static_cast<std::int64_t>(allAutoLockIntervals.size()) - 1;
    // Unlike valueAt, an index past either end takes the nearest interval.
    return autoLockIntervalFromIndex(static_cast<double>(std::clamp<std::int64_t>(*whole, 0, last)));
}

// Index 0 means 3 seconds, so 5 seconds gives 2; faceDetectionSeconds must use the same offset.
double faceDetectionIndex(std::int64_t seconds) { return static_cast<double>(seconds - 3); }

std::optional<std::int64_t> faceDetectionSeconds(double index) {
    const auto whole = rounded(index);
    if (!whole) return std::nullopt;
    return *whole + 3;  // within +-2^53, so no overflow; the setting clamps
}

}  // namespace tavi::settings_index
