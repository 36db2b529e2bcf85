#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/ml/MLModel.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"
#include "Tavi/platform/vision/FeaturePrinter.hpp"
#include "Tavi/recognition/FaceAligner.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/RecognitionReading.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavi {

// The outcome of processing one face.
struct FaceRecognitionResult {
    std::vector<float> embedding;
    // What was embedded: the 112 x 112 aligned face, or with an embedder that
    // needs no alignment the padded crop at its own size.
    platform::Image alignedImage;
    AlignmentTier alignmentTier = AlignmentTier::paddedCrop;
    std::optional<float> quality;  // the face's capture quality
    DetectedFace face;
};

// What the unlock engine keeps of each scored frame.
struct FrameRecognition {
    RecognitionReading reading = RecognitionReading::gathering();
    std::optional<ScoredIdentity> frameTop;  // best identity for the frame's own embedding
    std::optional<ScoredIdentity> fusedTop;  // best identity for the fused embedding, when formed
    std::optional<std::vector<float>> fused;
    bool clearsStrictBar = false;
    friend bool operator==(const FrameRecognition&, const FrameRecognition&) = default;
};

// The recognition front end that the unlock engine, each onboarding flow and
// each Face Lab own one of. It chooses its embedder once, when made: ArcFace,
// or the feature print when ArcFace cannot be made. The object and its
// observable fields belong to the main thread; `process`, `warmUp` and the
// static rules may run on any thread, concurrently.
class FaceRecognitionPipeline {
public:
    // The liveness measures the warm-up runs once. They belong to the liveness
    // layer above this one, so the app hands them in; an empty texture
    // function means the texture models are not loaded.
    struct LivenessWarmUp {
        std::function<void(const platform::Image&, const Rect&)> detectDeviceBezel;
        std::function<void(const platform::Image&, const Rect&)> textureLiveScore;
    };

    struct Dependencies {
        const platform::AppPaths& paths;                                 // where ArcFace is looked for
        const platform::Runtime& runtime;                                // loads ArcFace
        std::shared_ptr<const platform::FeaturePrinter> featurePrinter;  // the fallback's features; required
        std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer;      // detection, for the warm-up; may be null
        LivenessWarmUp livenessWarmUp;
        const MonotonicClock& clock = systemMonotonicClock();
    };

    static constexpr double trackingNearWidthFactor = 0.8;
    static constexpr double trackingRadius = 0.3;
    static constexpr double farFaceWidthFactor = 0.9;

    // Loads ArcFace (slow); never fails: without ArcFace it falls back to the
    // feature print and keeps the reason.
    explicit FaceRecognitionPipeline(Dependencies dependencies);

    FaceRecognitionPipeline(const FaceRecognitionPipeline&) = delete;
    FaceRecognitionPipeline& operator=(const FaceRecognitionPipeline&) = delete;

    // Never replaced; readable from any thread.
    const FaceEmbedder& embedder() const { return *embedder_; }
    std::shared_ptr<const FaceEmbedder> sharedEmbedder() const { return embedder_; }
    // Main thread. Set once, when made.
    const Property<bool>& usingFallbackEmbedder() const { return usingFallbackEmbedder_; }
    const Property<std::optional<std::string>>& fallbackReason() const { return fallbackReason_; }

    // Aligns (or crops) and embeds one face of the image it was detected in.
    // An exception from the libraries fails this call with visionFailed
    // ("face processing failed: ...").
    std::expected<FaceRecognitionResult, RecognitionError> process(const DetectedFace& face,
                                                                   const platform::Image& image) const;

    // Runs detection, the embedder, the bezel check and the texture model once
    // on small grey images so the first real frame is not slowed by loading.
    // Ignores every failure; returns how long it took.
    Duration warmUp() const;

    // The face with the largest pixel area; the earliest among equals.
    static std::optional<DetectedFace> largestFace(std::span<const DetectedFace> faces);

    // The face to recognise. A tracked face (previous normalised box given)
    // stays primary while it is within 0.3 of where it was and at least 80 %
    // of the minimum width, unless it is under the minimum and another face
    // meets it. Otherwise the largest face that meets the minimum width (a
    // fraction of the image width).
    static std::optional<DetectedFace> selectPrimaryFace(std::span<const DetectedFace> faces, double minimumWidth,
                                                         std::optional<Rect> previous);

    // When no face meets the minimum width: the normalised box of the largest
    // face of at least 90 % of it, to follow a face that is slightly too small.
    static std::optional<Rect> farFaceCandidate(std::span<const DetectedFace> faces, double minimumWidth);

    // Every identity that has a template, with its cosine against the template
    // and its best enrolled sample, most similar template first (stable). No
    // threshold, no filter by model or enabled flag.
    static std::vector<ScoredIdentity> scoreIdentities(const std::vector<float>& embedding,
                                                       std::span<const FaceIdentity> identities);

private:
    std::expected<FaceRecognitionResult, RecognitionError> processUnguarded(const DetectedFace& face,
                                                                            const platform::Image& image) const;

    std::shared_ptr<const FaceEmbedder> embedder_;
    std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer_;
    LivenessWarmUp livenessWarmUp_;
    const MonotonicClock& clock_;
    Property<bool> usingFallbackEmbedder_{false};
    Property<std::optional<std::string>> fallbackReason_;
};

}  // namespace tavi
