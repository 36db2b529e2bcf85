#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/LivenessFrame.hpp"
#include "Tavi/liveness/PlanarParallax.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"

namespace tavi {

// The texts of the Face Lab page that are built from values, kept apart from
// the widgets so they can be checked without drawing.
namespace faceLabFormat {

std::string printf1(const char* format, double value);  // one number through a printf format

// Detection read-out.
std::string facesDetected(std::size_t count);                                                   // "Faces detected: 1"
std::optional<std::string> captureQuality(const std::optional<FaceRecognitionResult>& result);  // none: "—"
std::string alignment(const FaceRecognitionResult& result);                                     // "Alignment: 5-point"
std::string embedding(const FaceRecognitionResult& result);  // "Embedding: 512 numbers"
std::string pose(const FaceRecognitionResult& result);       // "Yaw: -0.12  Pitch: —"

// Liveness.
enum class Tone { green, red, secondary };
struct Verdict {
    std::string text;
    Tone tone = Tone::secondary;
};
Verdict verdict(const LivenessDecision& decision);
std::string frameCount(std::int64_t count);                          // "12 frames"
std::string cueLevel(const CueReading& reading);                     // "60%", or "—" without a reading
std::string cueFrames(std::int64_t counted, std::int64_t required);  // "1/3"
std::vector<std::string> frameDiagnostics(const std::optional<LivenessFrame>& frame);
std::vector<std::string> geometryDiagnostics(const GeometryLivenessResult& geometry);  // lines 2 to 6

// Identities.
std::string sampleCount(std::size_t count);    // "1 sample", "12 samples"
std::string enrolledCount(std::size_t count);  // "3 enrolled"
std::int64_t distinctPoseCount(const FaceIdentity& identity);
std::string identitySummary(const FaceIdentity& identity, const std::string& createdAt);
std::string lowQualityLine(std::int64_t low, std::size_t total);
std::string sampleNumber(std::size_t index);          // " 1", "10"
std::string sampleQuality(const FaceSample& sample);  // "73%", "—"

// Recognize and calibration.
std::string thresholdLabel(double threshold);  // "Threshold: 0.60"
std::string verdictLine(bool matched, const std::string& name, float centroid, float max);
std::string suggestion(float threshold);  // "Suggested threshold: 0.450"

}  // namespace faceLabFormat
}  // namespace tavi
