/*
 * Turns a liveness mode into its stored text and back; parsing compares against the writer's own
 * output, so both directions agree.
 */
#include "Tavi/liveness/LivenessMode.hpp"

#include "Tavi/liveness/LivenessText.hpp"

namespace tavi {

std::string_view rawValue(LivenessMode mode) {
    switch (mode) {
        case LivenessMode::light: return "light";
        case LivenessMode::heavy: return "heavy";
    }
    // A value outside the enumerators reads as the stricter mode.
    return "heavy";
}

std::optional<LivenessMode> livenessModeFromRaw(std::string_view raw) {
    for (LivenessMode mode : allLivenessModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::string_view displayName(LivenessMode mode) { return livenessText::modeDisplayName(mode); }

}  // namespace tavi
