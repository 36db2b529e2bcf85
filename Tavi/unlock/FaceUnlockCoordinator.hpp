#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/base/Uuid.hpp"
#include "Tavi/platform/input/InputActivity.hpp"
#include "Tavi/platform/session/DisplayPower.hpp"
#include "Tavi/platform/session/LoginSession.hpp"
#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/LockMonitor.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"
#include "Tavi/unlock/ReturnWatch.hpp"
#include "Tavi/unlock/ScanJournal.hpp"
#include "Tavi/unlock/ScanPolicy.hpp"
#include "Tavi/unlock/ScanTiming.hpp"
#include "Tavi/unlock/ScanTrigger.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi {

class FaceUnlockCoordinator;

// What a scan task is started with.
struct ScanRequest {
    ScanTrigger trigger = ScanTrigger::lock;
    MonoTime signalledAt{};       // when the trigger was signalled
    std::int64_t generation = 0;  // the scan generation this scan belongs to
    Duration overlayDelay{};      // how long after the camera started the overlay enters
};

// The scan cycle the coordinator runs for each scan it starts: from the
// camera start to the outcome. It holds the coordinator weakly and ends
// without an outcome once `scanGeneration` has moved past its generation.
using ScanCycle = std::function<Task<void>(std::weak_ptr<FaceUnlockCoordinator>, ScanRequest)>;

// The unlock engine's single object. It follows the screen's lock state,
// decides whether to arm when the screen locks or the machine wakes, starts
// scans, retries failed ones within a budget, locks itself out after five
// rejected scans until the screen is seen unlocked, and completes a matched
// scan's journal line once the unlock is confirmed (learning a template
// sample on the way).
//
// Lives on the main executor, made once by the application. Every task it
// starts holds it weakly and does nothing more once it is gone.
class FaceUnlockCoordinator : public std::enable_shared_from_this<FaceUnlockCoordinator>, public ReturnWatchHost {
public:
    // The template candidate of a matched scan, kept until its unlock is confirmed.
    struct PendingLearning {
        Uuid identityID;
        AdaptiveTemplatePolicy::Candidate candidate;
        std::int64_t generation = 0;  // the scan that matched
    };

    // The arm conditions, in the order they are tested.
    enum class ArmCondition {
        enabled,
        notArmedForThisLock,
        displayAwake,
        notLockedOut,
        primaryEmbedder,
        lockOrWakeEvent,
        targetScreen,
        credentialSessionUnlocked,
        passwordStored,
        scanOrAnimation,
    };

    // The conditions of an automatic retry, in the order they are tested.
    enum class RetryCondition { autoRetryOn, budgetLeft, notLockedOut, screenLocked, displayAwake };

    // The conditions of a scan started by a return signal, in the order they are tested.
    enum class ReturnCondition {
        quietPeriodOver,
        enabled,
        notSleeping,
        noScanRunning,
        noRetryPending,
        wakeTriggerSelected,
        displayAwake,
        notLockedOut,
        primaryEmbedder,
        credentialSessionUnlocked,
        targetScreen,
        overlayClosed,
        screenLocked,
    };

    struct Dependencies {
        std::shared_ptr<CredentialService> credentialService;
        std::shared_ptr<TaviSettings> settings;
        std::shared_ptr<SecureCredentialManager> credentials;
        std::shared_ptr<Keychain> keychain;
        std::shared_ptr<FaceEnrollmentStore> enrollmentStore;
        std::shared_ptr<NotchOverlay> overlay;
        std::shared_ptr<platform::LoginSession> session;
        std::shared_ptr<platform::DisplayPower> displays;
        // Idle time and pointer, polled by the return watch; none watches nothing.
        std::shared_ptr<platform::InputActivity> input;
        CameraManagerPorts cameraPorts;
        // Makes the recognition pipeline (slow: it loads the embedder).
        std::function<std::shared_ptr<FaceRecognitionPipeline>()> makePipeline;
        // The application-support folder "Tavi"; the journal lives in it.
        std::filesystem::path applicationSupportDirectory;
        ScanCycle scanCycle;
        Executor& mainExecutor;
        TaskPool& pool;  // runs the model warm-up
        const WallClock& wallClock;
    };

    static constexpr Duration wrongFaceGraceDuration = std::chrono::seconds(2);
    static constexpr Duration autoRetryFailureHold = std::chrono::milliseconds(1500);
    static constexpr Duration rearmDebounce = std::chrono::seconds(2);
    static constexpr Duration headlessRetryDelay = std::chrono::seconds(1);
    static constexpr Duration frameWait = std::chrono::milliseconds(20);
    static constexpr Duration overlayEntranceDelay = std::chrono::milliseconds(250);
    static constexpr Duration lockStateSettle = std::chrono::milliseconds(300);
    static constexpr Duration lockStatePollInterval = std::chrono::milliseconds(50);
    static constexpr Duration returnCooldown = std::chrono::seconds(6);
    static constexpr Duration returnWatchInterval = std::chrono::milliseconds(250);
    static constexpr Duration returnWatchStartQuiet = std::chrono::milliseconds(1500);

    // Creates the lock monitor (observing), the unlock camera, the pipeline
    // and the journal, reads the face-unlock switch, starts following the
    // lock monitor and asks for the launch warm-up.
    static std::shared_ptr<FaceUnlockCoordinator> make(Dependencies dependencies);

    FaceUnlockCoordinator(const FaceUnlockCoordinator&) = delete;
    FaceUnlockCoordinator& operator=(const FaceUnlockCoordinator&) = delete;

    // --- parts owned for the whole run
    const std::shared_ptr<CredentialService>& credentialService() const { return deps_.credentialService; }
    const std::shared_ptr<TaviSettings>& settings() const { return deps_.settings; }
    const std::shared_ptr<FaceEnrollmentStore>& enrollmentStore() const { return deps_.enrollmentStore; }
    const std::shared_ptr<NotchOverlay>& overlay() const { return deps_.overlay; }
    const std::shared_ptr<LockMonitor>& lockMonitor() const { return lockMonitor_; }
    const std::shared_ptr<CameraManager>& camera() const { return camera_; }
    const std::shared_ptr<FaceRecognitionPipeline>& pipeline() const { return pipeline_; }
    const ScanJournal& journal() const { return journal_; }
    Executor& mainExecutor() const { return deps_.mainExecutor; }
    TaskPool& pool() const { return deps_.pool; }
    const WallClock& wallClock() const { return deps_.wallClock; }
    const UnlockFrameGate frameGate{};

    // --- observable state
    // The face-unlock switch; assign with setEnabled.
    const Property<bool>& isEnabled() const { return isEnabled_; }
    Subscription observeIsEnabled(Property<bool>::Observer observer) { return isEnabled_.observe(std::move(observer)); }
    Property<bool> hasArmedForCurrentLock{false};
    AlwaysNotifyProperty<AutoRetryBudget> retryBudget{AutoRetryBudget{}};
    // Grows at every scan start and every stop; older tasks find themselves stale.
    Property<std::int64_t> scanGeneration{0};
    Property<std::optional<MonoTime>> lastArmedAt;
    Property<bool> isRetryPending{false};
    // The generation of the scan cycle running now; set and cleared by the cycle.
    Property<std::optional<std::int64_t>> activeScanGeneration;
    AlwaysNotifyProperty<UnlockLockout> lockout{UnlockLockout{}};
    Property<bool> isScanOverlayUp{false};
    Property<MonoTime> returnSignalsResumeAt;
    AlwaysNotifyProperty<ModelWarmth> modelWarmth{ModelWarmth{}};
    AlwaysNotifyProperty<std::optional<PendingLearning>> pendingLearning;
    AlwaysNotifyProperty<PendingJournalLine> pendingJournalLine{PendingJournalLine{}};

    // Writes the setting every time; a false value stops any scan.
    void setEnabled(bool enabled);

    // --- the screen
    platform::ScreenLockState screenLockState() const;
    // Only a positively locked screen counts.
    bool isSessionScreenLocked() const;
    bool allDisplaysAsleep() const;

    // --- lock handling
    // Reacts to the current lock state (called after the settle wait).
    void handleLockState(MonoTime signalledAt);
    // The first arm condition that fails for the monitor's last event, or none.
    std::optional<ArmCondition> armRefusal() const;
    void warmModels(WarmUpReason reason);
    void finishWarmUp();

    // --- scans
    void beginScan(ScanTrigger trigger, MonoTime signalledAt, Duration overlayDelay);
    // Stops whatever scan runs or waits: task, generation, retry, overlay
    // entrance, camera and the overlay's arming.
    void stopScan();
    void stopDisplayAsleepScan();
    void cancelAutoRetry();
    // The hover over an armed overlay starts a scan.
    void handleNotchActivation();
    // Shows the scanning overlay for one scan.
    static Task<void> presentScanOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf, std::int64_t generation);
    // The overlay entrance of a scan whose camera has started: at once for a
    // zero delay, otherwise from a delayed task kept until the scan ends.
    static Task<void> enterScanOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf, std::int64_t generation,
                                       Duration overlayDelay, bool showAnimation);
    // Cancels and forgets the delayed overlay entrance.
    void cancelOverlayTask();
    // Whether a scan newer than `generation` has been started and not stopped:
    // it then has the camera, and an overtaken scan must leave it running.
    bool isCameraOwnedByNewerScan(std::int64_t generation) const;

    // --- the user coming back to the locked screen
    // The first condition that keeps a return signal from starting a scan now, or none.
    std::optional<ReturnCondition> returnRefusal() const;
    bool canStartReturnScan() const { return !returnRefusal(); }
    void handleReturnSignal(ReturnSignalSource source) override;
    // Keeps the overlay's press-a-key hint in step with canStartReturnScan.
    void updateReturnHint(bool passwordStored) override;

    // --- after a scan
    void recordRejectedScan();
    void handleRetry(bool showAnimation, bool showFailure, bool sawFace);
    bool canAutoRetry(bool sawFace) const;
    // The first retry condition that fails, or none.
    std::optional<RetryCondition> retryRefusal(bool sawFace) const;
    void scheduleAutoRetry(bool showAnimation);
    void showGuidanceHint(std::optional<ScanGuidance::Advice> advice);
    // Appends one finished scan's line to the journal.
    void appendJournalEntry(const ScanJournal::Entry& entry) { journal_.append(entry); }
    // The journal line of a scan that ended as matched: written once the
    // confirmation of the same scan has come.
    void attachMatchedJournalEntry(ScanJournal::Entry entry, std::int64_t generation);
    // The credential service's report for the scan of `generation`.
    void handleUnlockConfirmed(std::optional<std::int64_t> unlockAfterReturnMs, std::int64_t generation);
    // The learning word: a skip reason, "learned", "writeFailed" or "identityGone".
    std::string commitPendingLearning(const PendingLearning& pending);

private:
    explicit FaceUnlockCoordinator(Dependencies dependencies);

    void trackLockMonitor();
    void lockMonitorChanged();
    static Task<void> handleLockMonitorChange(std::weak_ptr<FaceUnlockCoordinator> weakSelf, MonoTime signalledAt);
    static Task<void> awaitLockStateSettle(std::weak_ptr<FaceUnlockCoordinator> weakSelf);
    static Task<void> warmUp(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                             std::shared_ptr<FaceRecognitionPipeline> pipeline, WarmUpReason reason);
    static Task<void> runScanTask(std::weak_ptr<FaceUnlockCoordinator> weakSelf, ScanRequest request);
    static Task<void> presentArmedOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf);
    static Task<void> runOverlayEntrance(std::weak_ptr<FaceUnlockCoordinator> weakSelf, std::int64_t generation,
                                         Duration delay);
    static Task<void> runAutoRetry(std::weak_ptr<FaceUnlockCoordinator> weakSelf, bool showAnimation);
    std::function<void()> activationCallback();
    // Starts polling for a return once per lock; signals are ignored for the first 1.5 s.
    void startReturnWatch();
    MonoTime now() const { return deps_.mainExecutor.now(); }

    Dependencies deps_;
    std::shared_ptr<LockMonitor> lockMonitor_;
    std::shared_ptr<CameraManager> camera_;
    std::shared_ptr<FaceRecognitionPipeline> pipeline_;
    Property<bool> isEnabled_{true};
    ScanJournal journal_;
    TaskHandle scanTask_;
    TaskHandle autoRetryTask_;
    TaskHandle overlayTask_;
    TaskHandle returnWatchTask_;
    // The generation of the last scan beginScan started.
    std::int64_t latestStartedGeneration_ = 0;
    // Set while a lock-monitor change is waiting to be handled; the next
    // change then starts a new handling.
    bool isTrackingLockMonitor_ = false;
    std::vector<Subscription> lockMonitorSubscriptions_;
    Logger log_{"unlock"};
};

// "enabled", "notArmedForThisLock", ... (for test messages and diagnostics).
std::string_view word(FaceUnlockCoordinator::ArmCondition condition);
std::string_view word(FaceUnlockCoordinator::RetryCondition condition);
std::string_view word(FaceUnlockCoordinator::ReturnCondition condition);

}  // namespace tavi
