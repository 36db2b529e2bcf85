#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/liveness/DeviceBezelObservation.hpp"
#include "Tavi/liveness/GlareMeasure.hpp"
#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/LivenessFrame.hpp"
#include "Tavi/liveness/LivenessMode.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/recognition/CameraFrame.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tavi {

class TaviSettings;

// What the analysis of one camera frame found.
struct FrameOutcome {
    // A face was chosen and processed.
    struct Face {
        FaceRecognitionResult result;
        LivenessFrame liveness;
        DeviceBezelObservation bezel;  // both fields none when the check was not asked for
    };
    // No face could be used.
    struct NoFace {
        std::optional<double> farFaceWidth;    // widest normalised width among the detected faces
        std::optional<Rect> farFaceCandidate;  // normalised box of a face slightly too small
    };

    std::variant<Face, NoFace> value;

    const Face* face() const { return std::get_if<Face>(&value); }
    const NoFace* noFace() const { return std::get_if<NoFace>(&value); }
};

// Everything one frame's analysis reads besides the frame. Immutable once
// made; shared by the scan and the pool work it starts.
struct FrameAnalysisServices {
    std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer;            // detection with landmarks; required
    std::shared_ptr<const platform::RectangleDetector> rectangleDetector;  // the bezel check; none skips it
    std::shared_ptr<const TextureLivenessModel> texture;                   // none when the models did not load
    // The minimum face width as a fraction of the frame width, read once per
    // frame on the pool (the settings' thread-safe copy in the app).
    std::function<double()> minimumFaceWidth;
    const MonotonicClock* clock = &systemMonotonicClock();  // stamps the liveness frame
};

// The one route a camera frame takes: detection, the primary-face choice,
// recognition of that face and the liveness measurements of the frame.
//
// It never fails: a failed (or throwing) detection reads as no face, a failed
// (or throwing) recognition as no usable face, and a failed (or throwing)
// measurement as a missing one. It touches no scan state.
struct FrameAnalysis {
    struct Input {
        CameraFrame frame;
        std::optional<Rect> preferredBox;  // normalised, bottom-left origin: the face followed so far
        bool measureBezel = false;
    };

    // Runs the analysis on the pool and resumes the awaiting task with its
    // outcome. The bezel, glare and texture measurements run as pool work
    // beside the recognition.
    static Task<FrameOutcome> analyzeFrame(TaskPool& pool, Input input,
                                           std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                                           std::shared_ptr<const FrameAnalysisServices> services);

    // The same, synchronously on the calling thread. The three measurements
    // are offered to `measurements` (when given); whichever has not started
    // there by the time recognition is done runs here, so the call never
    // waits for queued work and cannot deadlock a busy or manual pool.
    static FrameOutcome analyzeNow(const Input& input, const FaceRecognitionPipeline& pipeline,
                                   const FrameAnalysisServices& services, TaskPool* measurements);

    // Glare on the face, measured on the full-resolution source.
    static std::optional<GlareSample> measureFaceGlare(const CameraFrame& frame, const DetectedFace& face);

    // The liveness signals of a processed face and the frame's measurements.
    static LivenessFrame makeLivenessFrame(const DetectedFace& face, AlignmentTier tier,
                                           const DeviceBezelObservation& bezel, std::optional<GlareSample> glare,
                                           std::optional<float> textureScore, MonoTime timestamp);
};

// The mode a scan's liveness analyzer asks for at each frame: the current
// setting, so a change reaches a running scan (heavy once the settings are gone).
LivenessAnalyzer::ModeProvider scanLivenessModeProvider(std::weak_ptr<const TaviSettings> settings);
// Whether the passive cue can be evaluated: the texture models are loaded.
LivenessAnalyzer::PassiveAvailableProvider scanPassiveAvailableProvider(
    std::shared_ptr<const TextureLivenessModel> texture);

}  // namespace tavi
