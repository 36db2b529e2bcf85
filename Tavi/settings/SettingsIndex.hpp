#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Tavi/security/SettingsEnums.hpp"

// The conversions between the stop index a slider binds (a double) and the
// settings behind it. A slider only yields whole stops, but a setter may see
// anything: a non-finite index is refused (nothing is written) and a finite
// one is rounded half away from zero and held within the integer range before
// it is converted, never converted out of range.
namespace tavi::settings_index {

// The index rounded half away from zero; none when it is not finite. Values
// beyond +-2^53 are held there (they are out of range of every slider anyway).
std::optional<std::int64_t> rounded(double index);

// A three-stop table of single-precision values, index 0 on the left.
struct StopTable {
    std::array<float, 3> stops;
    float fallback;  // the value of any other whole index
};
inline constexpr StopTable matchConfidence{{0.58f, 0.63f, 0.68f}, 0.63f};
inline constexpr StopTable detectionDistance{{0.23f, 0.19f, 0.15f}, 0.19f};

// The nearest stop to `value` (the lower index on a tie), as 0.0, 1.0 or 2.0.
double nearestStop(const StopTable& table, float value);
// The value for a slider index; none for a non-finite index.
std::optional<float> valueAt(const StopTable& table, double index);

// Auto lock: the interval's position among 7, 14, 30 days and never.
double autoLockIndex(AutoLockInterval interval);
// An index out of range is held at the nearest stop (never the weakest choice
// by default); none for a non-finite index.
std::optional<AutoLockInterval> autoLockInterval(double index);

// Face detection: stops 0 to 7 are 3 to 10 seconds.
double faceDetectionIndex(std::int64_t seconds);
// The seconds for an index (index + 3; the setting clamps to 3..10); none for
// a non-finite index.
std::optional<std::int64_t> faceDetectionSeconds(double index);

}  // namespace tavi::settings_index
