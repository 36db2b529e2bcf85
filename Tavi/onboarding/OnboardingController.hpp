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
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/base/Uuid.hpp"
#include "Tavi/platform/camera/CameraAccess.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"
#include "Tavi/platform/desktop/SystemSettingsLauncher.hpp"
#include "Tavi/platform/directory/PasswordDirectory.hpp"
#include "Tavi/platform/keyboard/TypingAccess.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/onboarding/EnrollmentCapture.hpp"
#include "Tavi/overlay/NotchOnboardingFlow.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/platform/prompts/SystemPrompts.hpp"
#include "Tavi/onboarding/PasswordAttemptThrottle.hpp"
#include "Tavi/onboarding/PoseGate.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/OnboardingStep.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/TaviSettings.hpp"

namespace tavi {

class OnboardingController;

// Whether the camera may be used. On Linux the camera's node either opens or
// is refused; there is no undecided state (`notDetermined` only before the
// first refresh).
enum class CameraPermissionState { notDetermined, granted, denied };

// Whether a display connector is the machine's own panel, by its kernel name
// ("eDP-1", "LVDS1", "DSI-1").
bool isBuiltInConnectorName(std::string_view connector);

// Where an onboarding is shown: the notch overlay (OverlayOnboardingStage).
// The stage keeps the controller it presents until it is dismissed.
class OnboardingStage {
public:
    virtual ~OnboardingStage() = default;
    virtual void presentOnboarding(std::shared_ptr<OnboardingController> controller) = 0;
    // Closes the panel when it shows `controller`; nothing otherwise.
    virtual void dismissOnboarding(const OnboardingController& controller) = 0;
    // Whether an onboarding is on screen now (the overlay's phase is `onboarding`).
    virtual bool isShowingOnboarding() const = 0;
};

// The stage on the real overlay controller.
class OverlayOnboardingStage final : public OnboardingStage {
public:
    explicit OverlayOnboardingStage(std::shared_ptr<NotchOverlayController> overlay) : overlay_(std::move(overlay)) {}
    void presentOnboarding(std::shared_ptr<OnboardingController> controller) override;
    void dismissOnboarding(const OnboardingController& controller) override;
    bool isShowingOnboarding() const override;

private:
    std::shared_ptr<NotchOverlayController> overlay_;
};

// What the controller asks of the desktop beyond the ports; each may be left
// empty, which reads as "no" or does nothing.
struct OnboardingDesktop {
    std::function<void()> activateApplication;
    std::function<void()> playAlignmentHaptic;
    std::function<void()> hideSweep;  // takes the direction sweep off the screen
};

// Everything an onboarding controller is made from. The app fills it once;
// the entry points hand it to every controller.
struct OnboardingServices {
    Executor& mainExecutor;
    TaskPool& pool;
    const WallClock& wallClock;
    std::shared_ptr<TaviSettings> settings = {};
    std::shared_ptr<FaceEnrollmentStore> store = {};
    std::shared_ptr<SecureCredentialManager> credentials = {};
    std::shared_ptr<MacPasswordGuard> passwordGuard = {};
    std::shared_ptr<Keychain> keychain = {};
    std::shared_ptr<platform::UserDefaults> defaults = {};
    // Gives the user's full name, the first face's default name.
    std::shared_ptr<platform::PasswordDirectory> directory = {};
    // Each controller opens its own camera with these.
    CameraManagerPorts cameraPorts = {};
    // Each controller gets its own pipeline (loading ArcFace is slow: the app
    // may hand out one it made ahead).
    std::function<std::shared_ptr<const FaceRecognitionPipeline>()> makePipeline = {};
    std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer = {};
    // Where the face model is looked for: the capture's error names the folders.
    std::shared_ptr<const platform::AppPaths> modelPaths = {};
    std::shared_ptr<platform::CameraAccess> cameraAccess = {};
    std::shared_ptr<platform::TypingAccess> typingAccess = {};
    std::shared_ptr<platform::SystemSettingsLauncher> settingsLauncher = {};
    std::shared_ptr<OnboardingStage> stage = {};
    // The connected screens (the built-in one goes with the built-in camera).
    std::shared_ptr<OverlayScreens> screens = {};
    // Whether the desktop's settings application is in front.
    std::shared_ptr<platform::SystemPrompts> prompts = {};
    OnboardingDesktop desktop = {};
    // Shared by every controller of the run.
    std::shared_ptr<PasswordAttemptThrottle> passwordThrottle = std::make_shared<PasswordAttemptThrottle>();
};

// The model behind the onboarding panel: the first run, the (re-)enrolment of
// a face, a password change and the security notice after an update. One per
// presentation (see OnboardingEntryPoints); lives on the main executor. Views
// observe the properties and call the operations; only the controller writes
// the properties.
class OnboardingController : public NotchOnboardingFlow, public std::enable_shared_from_this<OnboardingController> {
public:
    // Which identity the next save writes.
    struct EnrollmentTarget {
        std::optional<Uuid> replacing;  // none: a new identity
        static EnrollmentTarget newIdentity() { return {}; }
        static EnrollmentTarget replacingIdentity(Uuid id) { return {id}; }
        friend bool operator==(const EnrollmentTarget&, const EnrollmentTarget&) = default;
    };
    enum class NavDirection { forward, backward };
    struct CollectedSample {
        std::vector<float> embedding;
        EnrollmentPose pose = EnrollmentPose::center;
        std::optional<float> quality;
        WallTime capturedAt;
    };
    enum class FrameOutcomeKind { ready, noFace, tooFar };
    struct EnrollFrameOutcome {
        FrameOutcomeKind kind = FrameOutcomeKind::noFace;
        std::optional<FaceRecognitionResult> result;  // with `ready`
    };
    struct Mode {
        bool isEnrollmentOnly = false;
        bool isPasswordOnly = false;
        bool isPostUpdateNotice = false;
    };
    // Where the head points on the guide ring and how far along it is (0 to 1).
    struct HeadTurn {
        double angle = 0;
        double progress = 0;
    };

    static constexpr float qualityFloor = 0.2f;
    static constexpr Duration initialCaptureDelay = std::chrono::seconds(1);
    static constexpr double headTurnDeadzone = 0.15;
    static constexpr Duration permissionPollInterval = std::chrono::seconds(1);
    static constexpr Duration closingDelay = std::chrono::seconds(3);
    static constexpr Duration verificationDeadline = std::chrono::seconds(3);
    static constexpr Duration verificationPause = std::chrono::milliseconds(400);
    static constexpr int verificationAttempts = 3;
    static constexpr int ringTickCount = 80;

    // The first step follows the mode (enrollment only: `enroll`, and the
    // capture starts on the next turn; password only: `password`; notice:
    // `securityNotice`; first run: `intro`). Persists nothing.
    static std::shared_ptr<OnboardingController> make(const OnboardingServices& services, Mode mode,
                                                      EnrollmentTarget target);
    ~OnboardingController();
    OnboardingController(const OnboardingController&) = delete;
    OnboardingController& operator=(const OnboardingController&) = delete;

    const Mode mode;
    const PoseGate poseGate{};

    // Observed state.
    Property<OnboardingStep> step{OnboardingStep::intro};
    Property<NavDirection> navDirection{NavDirection::forward};
    Property<bool> hasPlayedIntroSweep{false};
    Property<EnrollmentTarget> enrollmentTarget;
    Property<bool> isCapturingAlternate{false};
    Property<std::string> alternateName;
    Property<std::optional<std::string>> alternateError;
    // The typing permission (the other platform's Accessibility) and why it is missing.
    Property<bool> accessibilityGranted{false};
    Property<std::optional<std::string>> accessibilityDetail;
    Property<CameraPermissionState> cameraPermission{CameraPermissionState::notDetermined};
    Property<std::optional<std::string>> cameraPermissionDetail;
    // A system prompt is up (never on Linux: camera access has no prompt).
    Property<bool> awaitingSystemPrompt{false};
    AlwaysNotifyProperty<EnrollmentCapture> capture;
    Property<bool> faceDetected{false};
    Property<std::optional<float>> currentYaw;
    Property<std::optional<float>> currentPitch;
    Property<bool> isTooFar{false};
    Property<std::optional<ExcessiveTurn>> excessiveTurn;
    Property<bool> enrollmentComplete{false};
    Property<std::set<EnrollmentPose>> capturedPoses;
    Property<std::set<int>> litTicks;
    Property<int> centerPulseTick{0};
    Property<bool> guideVisible{false};
    Property<bool> cameraPreviewVisible{true};
    Property<bool> showCheckmark{false};
    AlwaysNotifyProperty<std::vector<CollectedSample>> collectedSamples;
    Property<bool> isProcessingFrame{false};
    Property<MonoTime> captureReadyAt;
    // Why the capture cannot go on (the camera failed, or no usable model).
    Property<std::optional<std::string>> captureError;
    Property<std::string> pendingName;
    Property<std::optional<std::string>> nameError;
    Property<std::optional<std::string>> passwordError;
    // Said after a password was stored that could not be checked.
    Property<std::optional<std::string>> passwordNotice;
    Property<bool> isSavingPassword{false};
    Property<bool> hasPromptedAccessibility{false};
    Property<std::vector<CameraDevice>> cameraDevices;

    // Called when a first run or a post-update notice closes.
    std::function<void()> onFirstRunComplete;

    // Steps.
    // Writes the step and runs the resume rule (first runs only).
    void setStep(OnboardingStep newStep);
    void advance();
    void goBack();
    // Stops the poll, the camera and the sweep; does not dismiss the panel.
    void closeDown();
    void showAlternateStep();

    std::string guidanceText() const;
    std::string namePrimaryButtonTitle() const;
    std::optional<HeadTurn> headTurnIndicator() const;

    // Permissions and camera choice.
    void refreshPermissions();
    void startPermissionsPolling();
    bool isPermissionsPollRunning() const {
        return static_cast<bool>(permissionsPollTask_) && !permissionsPollTask_.isDone();
    }
    void requestAccessibility();
    void requestCamera();
    void refreshCameraDevices();
    void selectCamera(std::optional<std::string> id);
    std::string selectedCameraLabel() const;

    // The capture.
    void beginEnrollment();
    void resetCapture();
    // The ring ticks of a head direction (see the frame loop).
    void lightTicks(double angle, double magnitude, MonoTime now);

    // Naming and saving.
    bool isNameTaken(std::string_view name, std::optional<Uuid> skipping) const;
    void submitName();
    // The password exactly as typed; the caller clears its field. True when stored.
    static Task<bool> submitPassword(std::weak_ptr<OnboardingController> controller, SecureBuffer password);
    void beginAlternateLook();
    void finishWithoutAlternate();

    // What the overlay reads of the flow.
    OnboardingStep currentStep() const override { return step.get(); }
    Subscription observeStep(std::function<void(OnboardingStep)> handler) override {
        return step.observe(std::move(handler));
    }
    bool isAwaitingSystemPrompt() const override { return awaitingSystemPrompt.get(); }
    bool shouldYieldToSystemSettings() const override;
    void overlayDidReplaceFlow() override { closeDown(); }

    // The camera, for the enroll step's preview.
    const std::shared_ptr<CameraManager>& camera() const { return camera_; }
    const FaceRecognitionPipeline& pipeline() const { return *pipeline_; }
    // The name the last name step accepted.
    const std::optional<std::string>& validatedName() const { return validatedName_; }

private:
    OnboardingController(const OnboardingServices& services, Mode mode, EnrollmentTarget target);

    bool persistsSteps() const;
    void changeStep(NavDirection direction, OnboardingStep newStep);
    void closeFlow();
    void startClosingTask();
    void stopCamera();
    void hideSweep();
    void cancelPermissionsPoll();
    void scheduleFramePass();
    void syncPreferredDisplayToCamera();
    // The connected cameras that deliver colour (never an infrared node).
    std::vector<platform::CameraDeviceInfo> connectedCameras() const;
    std::optional<platform::CameraDeviceInfo> selectedCaptureDevice(
        const std::vector<platform::CameraDeviceInfo>& devices) const;
    std::optional<std::string> saveEnrollment(const std::string& name);
    void finishCapturedEnrollment();
    void handleCameraError(const std::optional<std::string>& message);
    // Why the capture cannot run without the face model.
    std::string faceModelError() const;

    static Task<void> startCamera(std::weak_ptr<OnboardingController> weakSelf, std::uint64_t generation);
    static Task<void> startEnrollmentSoon(std::weak_ptr<OnboardingController> weakSelf);
    static Task<void> pollPermissions(std::weak_ptr<OnboardingController> weakSelf);
    static Task<void> runClosingTask(std::weak_ptr<OnboardingController> weakSelf);
    static Task<void> processEnrollFrame(std::weak_ptr<OnboardingController> weakSelf);
    static Task<void> handleEnrollFrameOutcome(std::weak_ptr<OnboardingController> weakSelf,
                                               EnrollFrameOutcome outcome);
    static Task<void> completeEnrollmentCapture(std::weak_ptr<OnboardingController> weakSelf);
    static Task<MacPasswordGuard::Verification> verify(std::weak_ptr<OnboardingController> weakSelf,
                                                       std::shared_ptr<const SecureBuffer> password);

    OnboardingServices services_;
    std::shared_ptr<CameraManager> camera_;
    std::shared_ptr<const FaceRecognitionPipeline> pipeline_;
    TaskHandle permissionsPollTask_;
    bool framePassScheduled_ = false;
    std::uint64_t cameraGeneration_ = 0;
    std::optional<std::string> validatedName_;
    Subscription frameObserver_;
    Subscription cameraErrorObserver_;
    Logger log_{"enrollment"};
    Logger unlockLog_{"unlock"};
};

}  // namespace tavi
