#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/liveness/LivenessFrame.hpp"

namespace tavi {

// Flat picture or head? Every point of a photo or a screen moves by one
// homography however it is moved; a turning head's nose leaves the homography
// that carries its eye, brow and lip points. The analysis fits that
// homography between pairs of frames and measures how far the nose points
// miss it compared with how well the plane points fit.
struct GeometryLivenessResult {
    float planarResidualScore = 0;        // 0-1, how three-dimensional the window looks
    float planarConfidence = 0;           // 0-1, how much the score can be trusted
    std::int64_t validLandmarkCount = 0;  // landmark points of the newest frame
    std::int64_t pairsAnalyzed = 0;       // frame pairs whose measure was accepted
    std::int64_t rejectedPairCount = 0;   // frame pairs no measure could be formed for
    // Over the accepted pairs, in interocular distances; absent without one.
    std::optional<double> medianFitResidual;
    std::optional<double> medianProbeResidual;
    std::optional<double> excessRatio;
    std::optional<double> coherence;
    std::optional<double> motionMagnitude;
    // Face-shape ratios of the newest frame and the window's yaw range.
    std::map<std::string, double, std::less<>> diagnosticRatios;

    // The value before any analysis: all zero, nothing measured.
    static const GeometryLivenessResult& empty();
    friend bool operator==(const GeometryLivenessResult&, const GeometryLivenessResult&) = default;
};

// Keys of GeometryLivenessResult::diagnosticRatios.
namespace diagnosticKey {
inline constexpr std::string_view interocular = "interocular";
inline constexpr std::string_view eyeOverFaceWidth = "eye / faceW";
inline constexpr std::string_view noseEyeOverFaceHeight = "nose-eye / faceH";
inline constexpr std::string_view noseMouthOverFaceHeight = "nose-mouth / faceH";
inline constexpr std::string_view mouthWidthOverFaceWidth = "mouthW / faceW";
inline constexpr std::string_view eyeOverNoseMouth = "eye / nose-mouth";
inline constexpr std::string_view yawRangeDegrees = "yaw range (deg)";
}  // namespace diagnosticKey

struct PlanarParallaxParameters {
    double excessFloor = 1.15;     // excess ratio that maps to score 0
    double excessCeiling = 2.0;    // excess ratio that maps to score 1
    double coherenceFloor = 0.35;  // coherence that maps to a coherence term of 0
    double minimumMotion = 0.008;  // smallest pair motion (interocular distances) for a pair to be used
    double minimumYawRange = 12;   // degrees the head must turn within the window for a non-zero score
};

// The measure of one frame pair, in interocular distances of the newer frame.
struct PlanarPairMeasure {
    double medianFitResidual = 0;
    double medianProbeResidual = 0;
    double excessRatio = 0;
    double coherence = 0;
    double motion = 0;
    friend bool operator==(const PlanarPairMeasure&, const PlanarPairMeasure&) = default;
};

// Analyses a window of frames, oldest first. Never fails: what cannot be
// measured is left absent or zero.
GeometryLivenessResult analyzePlanarParallax(std::span<const LivenessFrame> frames,
                                             const PlanarParallaxParameters& parameters);

// The same analysis under several parameter sets (one result each, in
// order) for the cost of one: the frame-pair measures do not depend on them.
std::vector<GeometryLivenessResult> analyzePlanarParallax(std::span<const LivenessFrame> frames,
                                                          std::span<const PlanarParallaxParameters> parameterSets);

// Building blocks of the analysis, pure functions.

struct FramePair {
    std::size_t older = 0;
    std::size_t newer = 0;
    double weight = 1;
    friend bool operator==(const FramePair&, const FramePair&) = default;
};

// Neighbours (weight 1), half-window pairs from 5 frames on (weight 2) and the
// whole span from 3 frames on (weight 3): wider pairs weigh more.
std::vector<FramePair> framePairSchedule(std::size_t frameCount);

// None when either frame lacks reliable landmarks, the newer one lacks a
// positive interocular distance, fewer than 6 plane or 2 probe points match,
// or no homography can be fitted.
std::optional<PlanarPairMeasure> analyzeFramePair(const LivenessFrame& older, const LivenessFrame& newer);

// Largest minus smallest yaw in degrees over the frames that have one; none
// for fewer than 3 such frames.
std::optional<double> yawRangeDegrees(std::span<const LivenessFrame> frames);

std::map<std::string, double, std::less<>> makeDiagnosticRatios(const LivenessFrame* newest);

}  // namespace tavi
