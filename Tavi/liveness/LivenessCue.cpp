/*
 * Holds the fixed facts about each cue and the rule that counts its readings. Names, roles, levels
 * and frame counts are looked up by switch, with the adjustable numbers taken from the tuning
 * passed in. countReading() combines the level and frame count into a new state and keeps nothing
 * itself, so the caller must store what it returns.
 */
#include "Tavi/liveness/LivenessCue.hpp"

#include "Tavi/liveness/LivenessText.hpp"

namespace tavi {

std::string_view rawValue(LivenessCue cue) {
    switch (cue) {
        case LivenessCue::glossGlare: return "glossGlare";
        case LivenessCue::deviceDetected: return "deviceDetected";
        case LivenessCue::textureSpoof: return "textureSpoof";
        case LivenessCue::passive: return "passive";
        case LivenessCue::flatVs3D: return "flatVs3D";
        case LivenessCue::depthPose: return "depthPose";
        case LivenessCue::blink: return "blink";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<LivenessCue> livenessCueFromRaw(std::string_view raw) {
    // Searches through rawValue(), so the two directions can't drift apart.
    for (LivenessCue cue : allLivenessCues)
        if (rawValue(cue) == raw) return cue;
    return std::nullopt;
}

LivenessCueRole role(LivenessCue cue) {
    switch (cue) {
        case LivenessCue::glossGlare:
        case LivenessCue::deviceDetected:
        case LivenessCue::textureSpoof: return LivenessCueRole::deny;
        case LivenessCue::passive:
        case LivenessCue::flatVs3D:
        case LivenessCue::depthPose:
        case LivenessCue::blink: return LivenessCueRole::confirm;
    }
    return LivenessCueRole::confirm;
}

std::string_view title(LivenessCue cue) { return livenessText::cueTitle(cue); }

std::string_view explanation(LivenessCue cue) { return livenessText::cueExplanation(cue); }

const LivenessTuning& LivenessTuning::defaults() {
    // Built on the first call and kept for the rest of the program, so the reference stays valid.
    static const LivenessTuning value{};
    return value;
}

float countingLevel(LivenessCue cue, const LivenessTuning& tuning) {
    switch (cue) {
        case LivenessCue::glossGlare: return tuning.glossLevel;
        case LivenessCue::deviceDetected: return tuning.deviceLevel;
        case LivenessCue::textureSpoof: return tuning.textureSpoofLevel;
        // Passive and blink have no level in the tuning; theirs is fixed here.
        case LivenessCue::passive: return 0.5f;
        case LivenessCue::flatVs3D: return tuning.flatVs3DLevel;
        case LivenessCue::depthPose: return tuning.depthPoseLevel;
        case LivenessCue::blink: return 0.5f;
    }
    return 0.5f;
}

std::int64_t framesToFire(LivenessCue cue, const LivenessTuning& tuning) {
    switch (cue) {
        case LivenessCue::glossGlare: return tuning.glossFrames;
        case LivenessCue::deviceDetected: return tuning.deviceFrames;
        case LivenessCue::textureSpoof: return tuning.textureSpoofFrames;
        case LivenessCue::passive: return tuning.passiveFrames;
        case LivenessCue::flatVs3D: return tuning.flatVs3DFrames;
        case LivenessCue::depthPose: return tuning.depthPoseFrames;
        case LivenessCue::blink: return tuning.blinkFrames;
    }
    return 1;
}

LivenessCueState countReading(LivenessCueState state, LivenessCue cue, CueReading reading,
                              const LivenessTuning& tuning) {
    state.reading = reading;
    // A NaN level or confidence fails these comparisons and isn't counted.
    if (reading.confidence > 0 && reading.level >= countingLevel(cue, tuning)) {
        state.framesCounted += 1;
        // Frames needn't be consecutive. With level 0.04 and 3 frames, readings of 0.05, 0.01,
        // 0.06 and 0.04 count 1, 1, 2, 3, and the cue fires on the fourth. Even a frame count of 0
        // needs one counted frame, as the check sits inside this branch.
        if (state.framesCounted >= framesToFire(cue, tuning)) state.hasFired = true;
    }
    return state;
}

}  // namespace tavi
