#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavi {

// How strict the liveness decision is: light lets through anything no deny cue
// rejects; heavy also needs a confirm cue. Persisted by its raw value.
enum class LivenessMode { light, heavy };

inline constexpr std::array<LivenessMode, 2> allLivenessModes{LivenessMode::light, LivenessMode::heavy};

std::string_view rawValue(LivenessMode mode);
// Exact, case-sensitive match of the raw value; anything else is no mode.
std::optional<LivenessMode> livenessModeFromRaw(std::string_view raw);
// The user-facing name ("Light", "Heavy").
std::string_view displayName(LivenessMode mode);

}  // namespace tavi
