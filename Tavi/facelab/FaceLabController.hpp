#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/base/Uuid.hpp"
#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/liveness/LivenessFrame.hpp"
#include "Tavi/liveness/LivenessMode.hpp"
#include "Tavi/liveness/PlanarParallax.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/recognition/CameraFrame.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

// One identity's scores in a manual identification. `id` is fresh for every
// record; it does not name the enrolled identity.
struct RecognitionResult {
    Uuid id;
    std::string name;
    float centroidSimilarity = 0;
    float maxSampleSimilarity = 0;
    bool isStale = false;  // enrolled under another embedding model
    friend bool operator==(const RecognitionResult&, const RecognitionResult&) = default;
};

// One identification tagged as the enrolled person (genuine) or someone else.
struct CalibrationSample {
    Uuid id;
    float centroidSimilarity = 0;
    bool isGenuine = false;
    friend bool operator==(const CalibrationSample&, const CalibrationSample&) = default;
};

// What the Face Lab needs of the notch overlay. The app adapts its overlay
// controller to it; the lab only previews, resolves and watches the phase.
class FaceLabOverlay {
public:
    virtual ~FaceLabOverlay() = default;
    virtual NotchPhase phase() const = 0;
    // Told of every later phase change, on the main executor.
    virtual Subscription observePhase(std::function<void(NotchPhase)> observer) = 0;
    // Shows the scanning state as a preview; `onActivate` runs when a hover
    // over the failure panel asks for a retry.
    virtual void preview(std::function<void()> onActivate) = 0;
    virtual void resolve(bool success, std::optional<Duration> failureHold) = 0;
};

// The guided flows of onboarding that the lab starts, filled in by the app.
// Each presents its flow on the notch overlay and returns at once.
struct FaceLabFlows {
    // The full first-run flow for a new identity named after the account's owner.
    std::function<void()> presentFullOnboarding;
    // Enrolment of a new identity; asks for authentication itself.
    std::function<void()> presentEnrollAnotherFace;
    // Re-enrolment replacing one identity; asks for authentication itself.
    std::function<void(const FaceIdentity&)> presentReenrollFace;
};

// The debug bench's model: its own camera, recognition pipeline and liveness
// analyzer, run frame by frame, with every intermediate result published for
// the page. It writes only through the shared face store; the threshold,
// liveness mode, tuning and cue choices made here stay on this page.
//
// Lives on the main executor. The analysis of a frame runs on the pool, one at
// a time; frames arriving meanwhile are skipped. stop() (and destruction)
// void an analysis in flight and a camera start under way.
class FaceLabController : public std::enable_shared_from_this<FaceLabController> {
public:
    static constexpr std::size_t maxLogLines = 200;
    static constexpr double initialThreshold = 0.6;
    static constexpr float lowQualityBar = 0.4f;
    static constexpr Duration livenessWindow = std::chrono::seconds(2);
    static constexpr std::string_view unlockReason = "Authenticate to use Face Lab";
    static constexpr std::string_view onboardingReason = "Authenticate to set up or use Tavi Unlock";

    struct Dependencies {
        CameraManagerPorts cameraPorts;
        // Makes the lab's own pipeline (slow: it loads the embedder).
        std::function<std::shared_ptr<const FaceRecognitionPipeline>()> makePipeline;
        std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer;            // required
        std::shared_ptr<const platform::RectangleDetector> rectangleDetector;  // none skips the bezel check
        std::shared_ptr<FaceEnrollmentStore> store;
        std::shared_ptr<SecureCredentialManager> credentials;
        // The settings' current minimum face width, a fraction of the frame width.
        std::function<double()> minimumFaceWidth;
        std::shared_ptr<FaceLabOverlay> overlay;  // none: previews do nothing
        FaceLabFlows flows;
        Executor& mainExecutor;
        TaskPool& pool;  // frame analysis and the authentication prompt
        // The log's time stamp; by default the local time as hours, minutes, seconds.
        std::function<std::string()> logTime;
        // The settings window's one-prompt-at-a-time flag: the lab's unlock
        // prompt starts only while it is false and holds it until it ends;
        // none: no other prompt to wait for. Outlives the controller.
        Property<bool>* unlockInFlight = nullptr;
    };

    using Factory = std::function<std::shared_ptr<FaceLabController>()>;

    // Builds the controller, starts following the camera's frames, reloads
    // the store and logs the embedder in use.
    static std::shared_ptr<FaceLabController> make(Dependencies dependencies);
    ~FaceLabController();
    FaceLabController(const FaceLabController&) = delete;
    FaceLabController& operator=(const FaceLabController&) = delete;

    // --- fixed parts
    const std::shared_ptr<CameraManager>& camera() const { return camera_; }
    const std::shared_ptr<FaceEnrollmentStore>& store() const { return deps_.store; }
    const std::shared_ptr<const FaceRecognitionPipeline>& pipeline() const { return pipeline_; }
    const std::shared_ptr<LivenessAnalyzer>& livenessAnalyzer() const { return livenessAnalyzer_; }
    const std::shared_ptr<FaceLabOverlay>& overlay() const { return deps_.overlay; }
    Executor& mainExecutor() const { return deps_.mainExecutor; }

    // --- published state
    AlwaysNotifyProperty<std::vector<DetectedFace>> detectedFaces;  // zero or one face
    AlwaysNotifyProperty<std::optional<FaceRecognitionResult>> currentResult;
    Property<LivenessSnapshot> currentLiveness;
    Property<GeometryLivenessResult> currentGeometry;
    AlwaysNotifyProperty<std::optional<LivenessFrame>> lastLivenessFrame;
    Property<LivenessMode> livenessMode{LivenessMode::heavy};
    Property<LivenessTuning> livenessTuning{LivenessTuning::defaults()};
    Property<std::set<LivenessCue>> enabledLivenessCues{
        std::set<LivenessCue>(allLivenessCues.begin(), allLivenessCues.end())};
    Property<std::string> enrollName;
    Property<double> threshold{initialThreshold};
    AlwaysNotifyProperty<std::vector<RecognitionResult>> recognitionResults;
    AlwaysNotifyProperty<std::optional<RecognitionResult>> bestMatch;
    Property<std::vector<std::string>> logLines;
    Property<std::optional<std::string>> sessionError;
    Property<bool> isProcessingFrame{false};
    AlwaysNotifyProperty<std::vector<CalibrationSample>> calibrationSamples;

    // --- operations (main executor)
    // Stops the camera, voids an analysis in flight and clears the detection
    // and liveness fields; logs "Camera stopped.".
    void stop();
    // The page's camera control: starts the camera and logs the outcome.
    Task<void> startCamera();
    // Appends "[time] message", keeping the newest 200 lines.
    void log(std::string_view message);
    void setCueEnabled(LivenessCue cue, bool enabled);
    // Resets the analysis window and latches; keeps mode, tuning, cues and the last frame.
    void resetLiveness();
    // Asks for presence off the main executor, then reloads the store; does
    // nothing while another unlock prompt is open.
    Task<void> unlockSession();
    // Whether an unlock prompt (the lab's or a settings page's) is open.
    bool isUnlockPromptOpen() const { return deps_.unlockInFlight && deps_.unlockInFlight->get(); }
    Property<bool>* unlockInFlight() const { return deps_.unlockInFlight; }
    void captureSample();
    void deleteIdentity(const FaceIdentity& identity);
    // Stops the camera, asks for presence, then presents the first-run flow.
    Task<void> startOnboarding();
    // Stops the camera and starts the re-enrolment of that identity.
    void recapture(const FaceIdentity& identity);
    // The page's "Add Identity": stops the camera and starts a new enrolment.
    void addIdentity();

    // --- identify and calibration
    void identify();
    void recordCalibration(bool isGenuine);
    void clearCalibration();
    std::optional<float> suggestedThreshold() const;
    bool distributionsOverlap() const;

    // Whether an identity was made with another model than the lab's embedder.
    bool isStale(const FaceIdentity& identity) const;
    // Enrolled samples with a quality below 0.4.
    static std::int64_t lowQualitySampleCount(const FaceIdentity& identity);

    // The lab's own work of one frame, off the main executor: detection, the
    // primary face, recognition and the liveness signals, stamped with the
    // monotonic clock once measured.
    struct FrameAnalysisOutcome {
        enum class Kind { face, noFace, error };
        Kind kind = Kind::noFace;
        std::optional<FaceRecognitionResult> result;
        std::optional<LivenessFrame> liveness;
        std::string errorText;  // kind error: the description
    };
    static FrameAnalysisOutcome analyzeFrame(const CameraFrame& frame, const FaceRecognitionPipeline& pipeline,
                                             const platform::FaceAnalyzer& faceAnalyzer,
                                             const platform::RectangleDetector* rectangleDetector,
                                             double minimumFaceWidth, const MonotonicClock& clock);

private:
    explicit FaceLabController(Dependencies dependencies);
    void start();
    void frameChanged();
    static Task<void> processFrame(std::weak_ptr<FaceLabController> weakSelf);
    static Task<void> runStartCamera(std::weak_ptr<FaceLabController> weakSelf);
    static Task<void> runUnlockSession(std::weak_ptr<FaceLabController> weakSelf);
    static Task<void> runStartOnboarding(std::weak_ptr<FaceLabController> weakSelf);
    void publish(FrameAnalysisOutcome outcome);
    void clearDetection();

    Dependencies deps_;
    std::shared_ptr<CameraManager> camera_;
    std::shared_ptr<const FaceRecognitionPipeline> pipeline_;
    std::shared_ptr<LivenessAnalyzer> livenessAnalyzer_;
    Subscription frameObservation_;
    // Bumped by stop() and teardown: an analysis or camera start begun
    // earlier publishes nothing.
    std::uint64_t generation_ = 0;
};

// The overlay previews of the page: the scanning state now, and after 1.5 s
// (a cancelled wait too) success or failure with the overlay's own holds. A
// failure preview's retry, when the overlay runs it, does the same again.
inline constexpr Duration overlayPreviewDelay = std::chrono::milliseconds(1500);
void previewOverlay(const std::shared_ptr<FaceLabOverlay>& overlay, Executor& mainExecutor, bool success);

// How wide a meter's bar is drawn for a level: level × width, kept within the
// meter; a level that is not a number draws nothing.
double meterBarWidth(double level, double width);

// Texts the lab writes that depend on values.
std::string formatPercent(double fraction);                           // "87%"
std::string formatSigned(std::optional<double> value, int decimals);  // "+0.05", "—"

}  // namespace tavi
