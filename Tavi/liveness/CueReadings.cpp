/*
 * Turns a window of liveness frames into a value and a confidence for each cue. The glare, device
 * and texture readings use the newest frame alone, the passive, depth and blink readings scan the
 * window, and flatVs3DReading passes on a geometry result computed beforehand. cueReadings gathers
 * them in one map. Nothing is remembered between calls, so the result depends only on the
 * arguments, and the last frame must be the newest.
 */
#include "Tavi/liveness/CueReadings.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavi {

namespace {

constexpr CueReading kNothing{0, 0};

// 0 for x <= 0 (and for NaN), 1 for x >= 1.
float clamp01(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }
double clamp01(double x) { return x > 0 ? std::min(x, 1.0) : 0.0; }

// depthPose needs the head to have turned through more than this.
constexpr double kMinimumPoseSpan = 0.20943951023931953;    // 12 degrees
// Added on top of the minimum: confidence rises from 0 at a 12 degree span to 1 at 27 degrees.
constexpr double kFullPoseSpanBeyond = 0.2617993877991494;  // 15 degrees

// blink: an eye counts as open above 70 % of the window's widest opening and
// as closed below 65 % of it; the opening must be seen within three values
// on both sides of the closure.
constexpr double kBlinkOpenRatio = 0.7;
constexpr double kBlinkClosedRatio = 0.65;
constexpr std::ptrdiff_t kBlinkNeighbourhood = 3;

// Both eyes are required; a frame with one ratio missing is left out rather than judged by the
// other eye.
std::optional<double> meanEyeOpenness(const LivenessFrame& f) {
    if (!f.leftEyeAspectRatio || !f.rightEyeAspectRatio) return std::nullopt;
    return (*f.leftEyeAspectRatio + *f.rightEyeAspectRatio) / 2;
}

// Compares the newest frame with the widest mean opening in the window, so openEyesRatio is
// relative to the eyes being seen. The window must not be empty, which passiveReading checks
// before calling.
bool eyesOpen(std::span<const LivenessFrame> frames, double openEyesRatio) {
    const auto current = meanEyeOpenness(frames.back());
    if (!current) return false;
    double reference = 0;
    bool any = false;
    for (const LivenessFrame& f : frames) {
        if (const auto m = meanEyeOpenness(f)) {
            reference = any ? std::max(reference, *m) : *m;
            any = true;
        }
    }
    return reference > 0 && *current / reference >= openEyesRatio;
}

}  // namespace

CueReading glossGlareReading(const LivenessFrame* frame) {
    if (!frame || !frame->glare) return kNothing;
    const GlareSample& g = *frame->glare;
    // Maps a specular fraction of 0.01 to 0.08 onto 0 to 1. For example, 0.045 gives 0.5; a
    // cluster ratio of 0.65 gives a cluster term of 0.65, so the value is 0.325, and a crop 90
    // pixels wide gives confidence 0.5.
    const float f = (g.specularFraction - 0.01f) / 0.07f;
    const float fractionTerm = f > 0 ? std::min(1.0f, f) : 0.0f;
    // A flat highlight gathers in one place; scattered shine keeps 30 % of its weight.
    const float c = (g.specularClusterRatio - 0.3f) / 0.7f;
    const float clusterTerm = c > 0 ? 0.3f + 0.7f * std::min(1.0f, c) : 0.3f;
    // Small crops are too coarse to judge glare by.
    const float confidence = clamp01((static_cast<float>(g.cropPixelWidth) - 50.0f) / 80.0f);
    return {fractionTerm * clusterTerm, confidence};
}

CueReading deviceDetectedReading(const LivenessFrame& newest) {
    if (!newest.deviceOverlapFraction) return kNothing;
    // A measured overlap of 0 still has full confidence, which sets it apart from a frame without
    // a measurement.
    return {static_cast<float>(clamp01(*newest.deviceOverlapFraction)), 1};
}

CueReading textureSpoofReading(const LivenessFrame& newest) {
    if (!newest.textureScore) return kNothing;
    // A high score speaks for a live face in passiveReading, so it is inverted here: 0.2 reads as
    // 0.8.
    return {1 - clamp01(*newest.textureScore), 1};
}

// All or nothing: texture, parallax and open eyes must all agree, and one failed test gives the
// empty reading.
CueReading passiveReading(std::span<const LivenessFrame> frames, const GeometryLivenessResult& swayGeometry,
                          const LivenessTuning& tuning) {
    if (frames.empty()) return kNothing;
    std::vector<float> scores;
    for (const LivenessFrame& f : frames)
        if (f.textureScore) scores.push_back(*f.textureScore);
    // The floor at 0 comes before the unsigned cast, which would turn a negative setting into a
    // huge count.
    const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(tuning.textureConfirmFrames, 0));
    if (scores.size() < needed) return kNothing;
    // Looks at the latest scores, not the latest frames: a frame without a score does not break
    // the run.
    if (!std::all_of(scores.end() - static_cast<std::ptrdiff_t>(needed), scores.end(),
                     [&](float s) { return s >= tuning.textureConfirmLevel; }))
        return kNothing;
    if (!(swayGeometry.planarConfidence > 0) || !(swayGeometry.planarResidualScore >= tuning.swayParallaxLevel))
        return kNothing;
    if (!eyesOpen(frames, tuning.openEyesRatio)) return kNothing;
    return {1, 1};
}

CueReading flatVs3DReading(const GeometryLivenessResult& geometry) {
    return {geometry.planarResidualScore, geometry.planarConfidence};
}

CueReading depthPoseReading(std::span<const LivenessFrame> frames) {
    // The nose sits off the eye plane, so on a head its offset follows the
    // tangent of the yaw; on a picture it does not.
    std::vector<double> offsets, tangents;
    for (const LivenessFrame& f : frames) {
        // A frame adds to both lists or to neither, so the same index pairs an offset with the yaw
        // of its own frame.
        if (!f.noseOffsetRatio || !f.yaw || !f.hasReliableLandmarks) continue;
        offsets.push_back(*f.noseOffsetRatio);
        tangents.push_back(static_cast<double>(std::tan(*f.yaw)));
    }
    if (offsets.size() < 4) return kNothing;
    const auto [lo, hi] = std::minmax_element(tangents.begin(), tangents.end());
    // The arctangent turns the extreme tangents back into angles, so the span is in radians like
    // the thresholds.
    const double span = std::abs(std::atan(*hi) - std::atan(*lo));
    if (!(span > kMinimumPoseSpan)) return kNothing;

    const double count = static_cast<double>(offsets.size());
    double meanN = 0, meanT = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) meanN += offsets[i], meanT += tangents[i];
    meanN /= count;
    meanT /= count;
    double sNT = 0, sNN = 0, sTT = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const double dn = offsets[i] - meanN, dt = tangents[i] - meanT;
        sNT += dn * dt;
        sNN += dn * dn;
        sTT += dt * dt;
    }
    // Without any spread in one of the lists the correlation is undefined and would divide by
    // zero.
    if (sNN == 0 || sTT == 0) return kNothing;
    // The correlation runs from -1 to 1 and is mapped to 0 to 1, so unrelated offsets read 0.5 and
    // opposed ones 0. Confidence depends on the span alone: 19.5 degrees gives 0.5.
    const double r = sNT / (std::sqrt(sNN) * std::sqrt(sTT));
    return {static_cast<float>(clamp01((r + 1) / 2)),
            static_cast<float>(clamp01((span - kMinimumPoseSpan) / kFullPoseSpanBeyond))};
}

CueReading blinkReading(std::span<const LivenessFrame> frames) {
    std::vector<double> m;
    for (const LivenessFrame& f : frames)
        if (const auto v = meanEyeOpenness(f)) m.push_back(*v);
    // Positions count only frames with both eye ratios, so frames without them do not use up the
    // neighbourhood.
    const auto k = static_cast<std::ptrdiff_t>(m.size());
    if (k < 4) return kNothing;
    const double widest = *std::max_element(m.begin(), m.end());
    if (!(widest > 0)) return kNothing;
    const auto closest = std::min_element(m.begin(), m.end());  // the first of equal minima
    const std::ptrdiff_t i = closest - m.begin();
    auto openIn = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t j = from; j <= to; ++j)
            if (m[static_cast<std::size_t>(j)] / widest > kBlinkOpenRatio) return true;
        return false;
    };
    // With the minimum at either end one of these ranges is empty and openIn returns false without
    // reading outside the list. Openings of 0.30, 0.29, 0.12 and 0.28 count as a blink: the third
    // is 40 % of the widest, with open eyes on both sides. Without the last value there is no
    // blink yet.
    const bool openBefore = openIn(std::max<std::ptrdiff_t>(0, i - kBlinkNeighbourhood), i - 1);
    const bool openAfter = openIn(i + 1, std::min(i + kBlinkNeighbourhood, k - 1));
    if (openAfter && i > 0 && i < k - 1 && *closest / widest < kBlinkClosedRatio && openBefore) return {1, 1};
    return kNothing;
}

std::map<LivenessCue, CueReading> cueReadings(std::span<const LivenessFrame> frames,
                                              const GeometryLivenessResult& geometry,
                                              const GeometryLivenessResult& swayGeometry,
                                              const LivenessTuning& tuning) {
    std::map<LivenessCue, CueReading> readings;
    // Gives each listed cue an entry first, so the map has the same keys for an empty window.
    for (LivenessCue cue : allLivenessCues) readings[cue] = kNothing;
    if (frames.empty()) return readings;
    const LivenessFrame& newest = frames.back();
    readings[LivenessCue::glossGlare] = glossGlareReading(&newest);
    readings[LivenessCue::deviceDetected] = deviceDetectedReading(newest);
    readings[LivenessCue::textureSpoof] = textureSpoofReading(newest);
    readings[LivenessCue::passive] = passiveReading(frames, swayGeometry, tuning);
    readings[LivenessCue::flatVs3D] = flatVs3DReading(geometry);
    readings[LivenessCue::depthPose] = depthPoseReading(frames);
    readings[LivenessCue::blink] = blinkReading(frames);
    return readings;
}

}  // namespace tavi
