#pragma once

#include <optional>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/liveness/GlareMeasure.hpp"
#include "Tavi/recognition/FaceLandmarks.hpp"

namespace tavi {

// The liveness signals of one analysed camera frame, built by the unlock
// engine and the Face Lab and fed to a LivenessAnalyzer.
struct LivenessFrame {
    // When the frame's analysis produced this record, after its other
    // measurements. Monotonic, so that a wall-clock step neither keeps stale
    // frames in the analyzer's window nor empties it.
    MonoTime timestamp{};
    // Every landmark point of the face in image pixels (top-left origin);
    // empty when the face has no landmarks.
    std::vector<LandmarkPoint> landmarks{};
    std::optional<double> interocularDistance{};  // pixels between the eye centres
    std::optional<float> yaw{};                   // radians, as face detection reports it
    std::optional<double> leftEyeAspectRatio{};
    std::optional<double> rightEyeAspectRatio{};
    std::optional<double> noseOffsetRatio{};  // signed, in interocular distances
    // True exactly when the face was aligned from five points, so its
    // landmarks can be trusted for geometry.
    bool hasReliableLandmarks = false;
    // Share of the face covered by a device-shaped rectangle; absent when none was found.
    std::optional<double> deviceOverlapFraction{};
    std::optional<GlareSample> glare{};   // absent when measuring failed
    std::optional<float> textureScore{};  // live probability 0-1; absent when not measured
};

}  // namespace tavi
