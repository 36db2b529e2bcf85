/*
 * Maps modes and cues to fixed English wording, with one switch per kind of text. The returned
 * views point at string literals, so they stay valid for the whole run and callers need not copy
 * them. The switches have no default branch, which lets a compiler that warns about unhandled
 * enumerators point out a text that a new mode or cue still lacks.
 */
#include "Tavi/liveness/LivenessText.hpp"

namespace tavi::livenessText {

std::string_view modeDisplayName(LivenessMode mode) {
    switch (mode) {
        case LivenessMode::light: return "Light";
        case LivenessMode::heavy: return "Heavy";
    }
    // A value outside the enumerators yields an empty view here, whereas rawValue falls back to a
    // mode.
    return {};
}

std::string_view cueTitle(LivenessCue cue) {
    switch (cue) {
        case LivenessCue::glossGlare: return "Gloss/glare";
        case LivenessCue::deviceDetected: return "Device detected";
        case LivenessCue::textureSpoof: return "Print or screen texture";
        case LivenessCue::passive: return "Skin, sway and open eyes";
        case LivenessCue::flatVs3D: return "Flat vs 3D";
        case LivenessCue::depthPose: return "Depth/pose";
        case LivenessCue::blink: return "Blink";
    }
    // A cue without a case above gets an empty title.
    return {};
}

std::string_view cueExplanation(LivenessCue cue) {
    switch (cue) {
        case LivenessCue::glossGlare:
            return "Large flat specular highlight \u2014 glass/screen glare rather than skin's small scattered shine.";
        case LivenessCue::deviceDetected:
            return "A device-shaped rectangle overlaps the face \u2014 a phone or tablet held up.";
        case LivenessCue::textureSpoof:
            return "The texture model reads the face as paper or a screen, frame after frame.";
        case LivenessCue::passive:
            return "Real skin texture, depth in the head's natural sway, and eyes open \u2014 no blink needed.";
        case LivenessCue::flatVs3D: return "Held-out nose points miss the plane fit \u2014 the face has real depth.";
        case LivenessCue::depthPose:
            return "Nose offset tracks head yaw \u2014 the nose sits off the eye plane, so this isn't flat.";
        case LivenessCue::blink: return "Eye aspect ratio dipped and recovered \u2014 a photo cannot blink.";
    }
    return {};
}

}  // namespace tavi::livenessText
