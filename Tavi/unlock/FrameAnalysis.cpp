#include "Tavi/unlock/FrameAnalysis.hpp"

#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/liveness/FaceGlareSample.hpp"
#include "Tavi/recognition/FaceLandmarks.hpp"
#include "Tavi/security/TaviSettings.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tavi {

namespace {

// One measurement offered to the pool. Whoever starts it first runs it: a
// pool worker, or the analysis itself once recognition is done. The analysis
// therefore only ever waits for a measurement that is already running.
template <class R>
class Measurement {
public:
    Measurement(std::function<R()> work, R fallback)
        : state_(std::make_shared<State>(std::move(work), std::move(fallback))) {}

    void offer(TaskPool* pool) {
        if (!pool) return;
        try {
            pool->submit([state = state_] { state->runIfQueued(); });
        } catch (...) {
            // Not queued: it runs here when its result is asked for.
        }
    }

    // The result; runs the work here when nobody has started it.
    R take() {
        state_->runIfQueued();
        return state_->awaitResult();
    }

    // Stops work that has not started and waits for work that has.
    void abandon() {
        state_->dropIfQueued();
        (void)state_->awaitResult();
    }

private:
    struct State {
        State(std::function<R()> w, R f) : work(std::move(w)), fallback(std::move(f)) {}

        void runIfQueued() {
            {
                std::lock_guard lock(mutex);
                if (phase != Phase::queued) return;
                phase = Phase::running;
            }
            R value = fallback;
            try {
                value = work();
            } catch (...) {
                // A library that throws inside a measurement leaves it missing.
            }
            std::lock_guard lock(mutex);
            result = std::move(value);
            work = nullptr;
            phase = Phase::done;
            finished.notify_all();
        }

        void dropIfQueued() {
            std::lock_guard lock(mutex);
            if (phase != Phase::queued) return;
            work = nullptr;
            result = fallback;
            phase = Phase::done;
        }

        R awaitResult() {
            std::unique_lock lock(mutex);
            finished.wait(lock, [this] { return phase == Phase::done; });
            return result;
        }

        enum class Phase { queued, running, done };
        std::mutex mutex;
        std::condition_variable finished;
        Phase phase = Phase::queued;
        std::function<R()> work;
        R fallback;
        R result{};
    };

    std::shared_ptr<State> state_;
};

FrameOutcome noUsableFace() { return FrameOutcome{FrameOutcome::NoFace{}}; }

std::vector<DetectedFace> detectSafely(const platform::FaceAnalyzer* analyzer, const platform::Image& image) {
    if (!analyzer) return {};
    try {
        auto faces = detectFaces(*analyzer, image);
        if (faces) return std::move(*faces);
    } catch (...) {
        // A throwing detector reads as a frame without faces.
    }
    return {};
}

FrameOutcome analyze(const FrameAnalysis::Input& input, const FaceRecognitionPipeline& pipeline,
                     const FrameAnalysisServices& services, TaskPool* pool) {
    const CameraFrame& frame = input.frame;
    const std::vector<DetectedFace> faces = detectSafely(services.faceAnalyzer.get(), frame.image);
    const double minimumWidth = services.minimumFaceWidth ? services.minimumFaceWidth() : 0.0;

    const std::optional<DetectedFace> primary =
        FaceRecognitionPipeline::selectPrimaryFace(faces, minimumWidth, input.preferredBox);
    if (!primary) {
        FrameOutcome::NoFace none;
        for (const DetectedFace& face : faces) {
            const double width = std::abs(face.normalizedBoundingBox.width);
            if (!none.farFaceWidth || width > *none.farFaceWidth) none.farFaceWidth = width;
        }
        none.farFaceCandidate = FaceRecognitionPipeline::farFaceCandidate(faces, minimumWidth);
        return FrameOutcome{std::move(none)};
    }

    // Each measurement owns its copies of the frame and of the face.
    const DetectedFace& face = *primary;
    const bool bezelWanted = input.measureBezel && services.rectangleDetector;
    Measurement<DeviceBezelObservation> bezel(
        [detector = services.rectangleDetector, image = frame.image, box = face.boundingBox, bezelWanted] {
            if (!bezelWanted) return DeviceBezelObservation{};
            return detectDeviceBezel(*detector, image, box);
        },
        DeviceBezelObservation{});
    Measurement<std::optional<GlareSample>> glare(
        [frame, face] { return FrameAnalysis::measureFaceGlare(frame, face); }, std::nullopt);
    Measurement<std::optional<float>> texture(
        [model = services.texture, image = frame.image, box = face.boundingBox]() -> std::optional<float> {
            if (!model) return std::nullopt;
            return model->liveScore(image, box);
        },
        std::nullopt);
    if (bezelWanted) bezel.offer(pool);
    glare.offer(pool);
    if (services.texture) texture.offer(pool);

    std::optional<FaceRecognitionResult> result;
    try {
        if (auto processed = pipeline.process(face, frame.image)) result = std::move(*processed);
    } catch (...) {
        // A throwing embedder or aligner: the face cannot be used.
    }
    if (!result) {
        bezel.abandon();
        glare.abandon();
        texture.abandon();
        return noUsableFace();
    }

    const DeviceBezelObservation bezelSeen = bezel.take();
    std::optional<GlareSample> glareSeen = glare.take();
    const std::optional<float> textureSeen = texture.take();
    const MonoTime now = services.clock ? services.clock->now() : systemMonotonicClock().now();
    LivenessFrame liveness = FrameAnalysis::makeLivenessFrame(result->face, result->alignmentTier, bezelSeen,
                                                              std::move(glareSeen), textureSeen, now);
    return FrameOutcome{FrameOutcome::Face{std::move(*result), std::move(liveness), bezelSeen}};
}

FrameOutcome analyzeOnPool(FrameAnalysis::Input input, std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                           std::shared_ptr<const FrameAnalysisServices> services, TaskPool* pool) {
    return FrameAnalysis::analyzeNow(input, *pipeline, *services, pool);
}

}  // namespace

FrameOutcome FrameAnalysis::analyzeNow(const Input& input, const FaceRecognitionPipeline& pipeline,
                                       const FrameAnalysisServices& services, TaskPool* measurements) {
    try {
        return analyze(input, pipeline, services, measurements);
    } catch (...) {
        // Whatever escaped (an allocation, a copy of a frame) costs this frame only.
        return noUsableFace();
    }
}

Task<FrameOutcome> FrameAnalysis::analyzeFrame(TaskPool& pool, Input input,
                                               std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                                               std::shared_ptr<const FrameAnalysisServices> services) {
    if (!pipeline || !services) co_return noUsableFace();
    FrameOutcome outcome =
        co_await runOnPool(pool, &analyzeOnPool, std::move(input), std::move(pipeline), std::move(services), &pool);
    co_return outcome;
}

std::optional<GlareSample> FrameAnalysis::measureFaceGlare(const CameraFrame& frame, const DetectedFace& face) {
    return faceGlareSample(frame.image, frame.source, face, frame.sourceSize);
}

LivenessFrame FrameAnalysis::makeLivenessFrame(const DetectedFace& face, AlignmentTier tier,
                                               const DeviceBezelObservation& bezel, std::optional<GlareSample> glare,
                                               std::optional<float> textureScore, MonoTime timestamp) {
    LivenessFrame frame;
    frame.timestamp = timestamp;
    frame.yaw = face.yaw;
    if (const platform::FaceLandmarks2D* landmarks = face.landmarks.get()) {
        const Size size = face.imageSize;
        frame.landmarks = landmarkPoints(*landmarks, size);
        frame.interocularDistance = interocularDistance(*landmarks, size);
        if (const auto* eye = landmarks->leftEye()) frame.leftEyeAspectRatio = eyeAspectRatio(*eye, size);
        if (const auto* eye = landmarks->rightEye()) frame.rightEyeAspectRatio = eyeAspectRatio(*eye, size);
        frame.noseOffsetRatio = noseOffsetRatio(*landmarks, size);
    }
    frame.hasReliableLandmarks = face.landmarks != nullptr && tier == AlignmentTier::fivePoint;
    frame.deviceOverlapFraction = bezel.faceOverlapFraction;
    frame.glare = std::move(glare);
    frame.textureScore = textureScore;
    return frame;
}

LivenessAnalyzer::ModeProvider scanLivenessModeProvider(std::weak_ptr<const TaviSettings> settings) {
    return [settings = std::move(settings)] {
        const auto current = settings.lock();
        return current ? current->livenessMode.get() : LivenessMode::heavy;
    };
}

LivenessAnalyzer::PassiveAvailableProvider scanPassiveAvailableProvider(
    std::shared_ptr<const TextureLivenessModel> texture) {
    const bool loaded = texture != nullptr;
    return [loaded] { return loaded; };
}

}  // namespace tavi
