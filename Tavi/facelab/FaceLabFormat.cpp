/*
 * Turns recognition results, liveness readings and identity data into the short texts the Face Lab
 * shows, without touching a widget or keeping any state. Each function reads its arguments and
 * returns strings, or for a liveness decision a text with a tone that the panel maps to a colour.
 * Numbers go through formatPercent, formatSigned or printf1, so rounding is settled in those
 * helpers. A missing value mostly becomes a dash, though captureQuality hands the absence back to
 * its caller.
 */
#include "Tavi/facelab/FaceLabFormat.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "Tavi/facelab/FaceLabController.hpp"
#include "Tavi/liveness/LivenessCue.hpp"

namespace tavi::faceLabFormat {

// The format must hold exactly one conversion that takes a double, since nothing checks it against
// the argument. snprintf cuts the result at 63 characters plus the terminator, so a huge value
// gives a shortened text instead of an overrun.
std::string printf1(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string facesDetected(std::size_t count) { return "Faces detected: " + std::to_string(count); }

// A missing result and a result without a quality both give nullopt, so the caller cannot tell
// them apart and has to choose the placeholder itself.
std::optional<std::string> captureQuality(const std::optional<FaceRecognitionResult>& result) {
    if (!result || !result->quality) return std::nullopt;
    return "Capture quality: " + formatPercent(*result->quality);
}

std::string alignment(const FaceRecognitionResult& result) {
    return "Alignment: " + std::string(rawValue(result.alignmentTier));
}

std::string embedding(const FaceRecognitionResult& result) {
    return "Embedding: " + std::to_string(result.embedding.size()) + " numbers";
}

std::string pose(const FaceRecognitionResult& result) {
    // Yaw and pitch are tested separately, so one can show a number while the other shows a dash.
    auto angle = [](std::optional<float> a) { return a ? formatSigned(static_cast<double>(*a), 2) : std::string("—"); };
    return "Yaw: " + angle(result.face.yaw) + "  Pitch: " + angle(result.face.pitch);
}

Verdict verdict(const LivenessDecision& decision) {
    switch (decision.kind) {
        case LivenessDecision::Kind::confirmed:
            // A confirmation without a cue gets the Light mode wording. This test has to come
            // first, because the next line dereferences the cue.
            if (!decision.cue) return {"Live — auto-confirmed (Light mode)", Tone::green};
            return {"Live — confirmed by " + std::string(title(*decision.cue)), Tone::green};
        case LivenessDecision::Kind::denied:
            return {"Spoof — denied by " + std::string(decision.cue ? title(*decision.cue) : "—"), Tone::red};
        // Pending leaves the switch for the return below it, which also gives a kind outside the
        // three listed a neutral text.
        case LivenessDecision::Kind::pending: break;
    }
    return {"Pending — nothing decided yet", Tone::secondary};
}

std::string frameCount(std::int64_t count) { return std::to_string(count) + " frames"; }

std::string cueLevel(const CueReading& reading) {
    // Written as a negated comparison so that a NaN confidence also ends in the dash; `confidence
    // <= 0` would let NaN through.
    if (!(reading.confidence > 0)) return "—";
    return formatPercent(reading.level);
}

std::string cueFrames(std::int64_t counted, std::int64_t required) {
    return std::to_string(counted) + "/" + std::to_string(required);
}

std::vector<std::string> frameDiagnostics(const std::optional<LivenessFrame>& frame) {
    // Without a frame the list holds this one line; with a frame it holds three, whether or not
    // overlap and glare were measured.
    if (!frame) return {"No liveness frame yet."};
    std::vector<std::string> lines;
    lines.push_back("Left EAR: " + formatSigned(frame->leftEyeAspectRatio, 3) +
                    "  Right EAR: " + formatSigned(frame->rightEyeAspectRatio, 3) +
                    "  Nose offset: " + formatSigned(frame->noseOffsetRatio, 3));
    lines.push_back("Device overlap: " +
                    (frame->deviceOverlapFraction ? formatPercent(*frame->deviceOverlapFraction) : std::string("—")));
    if (frame->glare) {
        const double width = frame->glare->cropPixelWidth;
        // Converting a non-finite or out-of-range double to an integer is undefined, so such
        // widths become 0 before the cast. In range, the cast drops the fraction: 212.7 shows as
        // 212.
        const long long whole = std::isfinite(width) && std::abs(width) < 1e15 ? static_cast<long long>(width) : 0;
        lines.push_back("Specular: " + printf1("%.4f", frame->glare->specularFraction) +
                        "  Cluster: " + printf1("%.2f", frame->glare->specularClusterRatio) +
                        "  Crop: " + std::to_string(whole) + "px");
    } else {
        lines.push_back("Specular: — (no native-resolution crop this frame)");
    }
    return lines;
}

// The first three lines are present for every result; the ratios and the abstaining notice are
// added only when they apply, so the list has three to five lines.
std::vector<std::string> geometryDiagnostics(const GeometryLivenessResult& g) {
    std::vector<std::string> lines;
    lines.push_back("Landmarks: " + std::to_string(g.validLandmarkCount) + "   Pairs: " +
                    std::to_string(g.pairsAnalyzed) + "   Rejected: " + std::to_string(g.rejectedPairCount));
    lines.push_back("Fit residual: " + formatSigned(g.medianFitResidual, 3) + "  Probe residual: " +
                    formatSigned(g.medianProbeResidual, 3) + "  Excess: " + formatSigned(g.excessRatio, 3));
    lines.push_back("Coherence: " + formatSigned(g.coherence, 3) + "  Motion: " + formatSigned(g.motionMagnitude, 3));
    if (!g.diagnosticRatios.empty()) {
        std::string ratios;
        for (const auto& [key, value] : g.diagnosticRatios) {
            // The gap goes in front of every entry but the first, so the joined line has none at
            // either end.
            if (!ratios.empty()) ratios += "  ";
            ratios += key + " " + formatSigned(value, 3);
        }
        lines.push_back(ratios);
    }
    // Only an exact zero counts as abstaining; a very small confidence does not add the line.
    if (g.planarConfidence == 0.0f) {
        lines.push_back("Abstaining — not enough head rotation to tell a plane from a still 3D face.");
    }
    return lines;
}

std::string sampleCount(std::size_t count) { return std::to_string(count) + " sample" + (count == 1 ? "" : "s"); }

std::string enrolledCount(std::size_t count) { return std::to_string(count) + " enrolled"; }

// The set folds repeated poses together and samples without a pose are skipped: two samples with
// the same pose and one with none count as 1.
std::int64_t distinctPoseCount(const FaceIdentity& identity) {
    std::set<std::string> poses;
    for (const FaceSample& sample : identity.samples) {
        if (sample.pose()) poses.insert(*sample.pose());
    }
    return static_cast<std::int64_t>(poses.size());
}

std::string identitySummary(const FaceIdentity& identity, const std::string& createdAt) {
    return std::to_string(distinctPoseCount(identity)) + "/9 poses · " + std::to_string(identity.samples.size()) +
           " samples · enrolled " + createdAt;
}

std::string lowQualityLine(std::int64_t low, std::size_t total) {
    return std::to_string(low) + " of " + std::to_string(total) + " samples are low quality";
}

std::string sampleNumber(std::size_t index) {
    char text[32];
    // Takes a zero-based index and pads to two places so that short lists line up: index 0 gives "
    // 1", index 9 gives "10", and index 99 simply widens to "100".
    std::snprintf(text, sizeof text, "%2zu", index + 1);
    return text;
}

std::string sampleQuality(const FaceSample& sample) {
    return sample.quality() ? formatPercent(*sample.quality()) : "—";
}

std::string thresholdLabel(double threshold) { return "Threshold: " + printf1("%.2f", threshold); }

std::string verdictLine(bool matched, const std::string& name, float centroid, float max) {
    // The explicit std::string is needed because two string literals cannot be joined with +.
    return std::string(matched ? "Best match: " : "Closest: ") + name + " — centroid " + printf1("%.3f", centroid) +
           ", max " + printf1("%.3f", max);
}

std::string suggestion(float threshold) { return "Suggested threshold: " + printf1("%.3f", threshold); }

}  // namespace tavi::faceLabFormat
