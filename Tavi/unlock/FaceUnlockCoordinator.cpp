/*
 * Decides when a locked screen gets a face scan, an armed overlay, a retry or nothing. Lock
 * monitor changes go through a settle wait into handleLockState(); return signals, notch
 * activation and automatic retries take their own routes, and all of them start scans through
 * beginScan(). Starting or stopping a scan advances scanGeneration, and suspended overlay steps
 * compare their own number with it to drop out when they are stale. The coroutines hold a weak
 * pointer across their waits, so a sleeping task does not keep the coordinator alive. Lockout,
 * retry budget and the armed flag last for one lock and are reset when the screen is seen
 * unlocked.
 */
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"

#include <algorithm>
#include <variant>

namespace tavi {

namespace {

// Truncates instead of rounding, so a fraction of a millisecond is dropped.
std::int64_t wholeMilliseconds(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// Tracking and warm-up start here and not in the constructor, because both call weak_from_this(),
// which yields nothing until a shared_ptr owns the object.
std::shared_ptr<FaceUnlockCoordinator> FaceUnlockCoordinator::make(Dependencies dependencies) {
    std::shared_ptr<FaceUnlockCoordinator> self(new FaceUnlockCoordinator(std::move(dependencies)));
    self->trackLockMonitor();
    self->warmModels(WarmUpReason::launch);
    return self;
}

// returnSignalsResumeAt reads the dependencies, so it has to be initialized before deps_ moves
// them away. The declaration order of the members decides that, not the order of this list.
FaceUnlockCoordinator::FaceUnlockCoordinator(Dependencies dependencies)
    : returnSignalsResumeAt(dependencies.mainExecutor.now()),
      deps_(std::move(dependencies)),
      journal_(deps_.applicationSupportDirectory / ScanJournal::fileName) {
    // The order matters: the monitor observes before anything reads it.
    lockMonitor_ = LockMonitor::make(deps_.session, deps_.mainExecutor, deps_.displays);
    lockMonitor_->startObserving();
    camera_ = CameraManager::make(true, deps_.cameraPorts, deps_.mainExecutor);
    pipeline_ = deps_.makePipeline();
    isEnabled_.set(deps_.settings->isFaceUnlockEnabled.get());
}

// ----- the switch and the screen

void FaceUnlockCoordinator::setEnabled(bool enabled) {
    // Switching on starts nothing by itself; the next lock event or return signal finds the switch
    // on. Switching off also ends a running scan and disarms the overlay.
    isEnabled_.set(enabled);
    deps_.settings->isFaceUnlockEnabled.set(enabled);
    if (!enabled) stopScan();
}

platform::ScreenLockState FaceUnlockCoordinator::screenLockState() const { return deps_.session->screenLockState(); }

// An unknown state counts as not locked, so retries, return scans and the armed overlay are held
// back while the state cannot be told.
bool FaceUnlockCoordinator::isSessionScreenLocked() const {
    return screenLockState() == platform::ScreenLockState::locked;
}

bool FaceUnlockCoordinator::allDisplaysAsleep() const { return tavi::allDisplaysAsleep(*deps_.displays); }

// ----- following the lock monitor

void FaceUnlockCoordinator::trackLockMonitor() {
    // The coordinator holds the subscriptions, so a strong pointer in the callback would form a
    // cycle that keeps it alive for good.
    std::weak_ptr<FaceUnlockCoordinator> weakSelf = weak_from_this();
    auto changed = [weakSelf](const auto&) {
        if (auto self = weakSelf.lock()) self->lockMonitorChanged();
    };
    lockMonitorSubscriptions_.push_back(lockMonitor_->isScreenLocked.observe(changed));
    lockMonitorSubscriptions_.push_back(lockMonitor_->wakeEventCount.observe(changed));
    lockMonitorSubscriptions_.push_back(lockMonitor_->isSleeping.observe(changed));
    lockMonitorSubscriptions_.push_back(lockMonitor_->eventCount.observe(changed));
    isTrackingLockMonitor_ = true;
}

void FaceUnlockCoordinator::lockMonitorChanged() {
    // One handling per event: the several properties one event writes fire
    // once, and tracking resumes when the handling starts.
    if (!isTrackingLockMonitor_) return;
    isTrackingLockMonitor_ = false;
    // The time is taken now, before the settle wait, so the scan request carries the moment of the
    // signal and not the moment the wait ended.
    spawn(deps_.mainExecutor, handleLockMonitorChange(weak_from_this(), now()));
}

Task<void> FaceUnlockCoordinator::handleLockMonitorChange(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                                          MonoTime signalledAt) {
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        // Reopened before the wait, so a change that comes during it starts a handling of its own.
        // Two handlings may then overlap, and hasArmedForCurrentLock keeps the second from arming
        // again.
        self->isTrackingLockMonitor_ = true;
        const auto event = self->lockMonitor_->lastEvent.get();
        if (event == LockEventKind::wake) self->warmModels(WarmUpReason::wake);
        if (event == LockEventKind::screenLocked) self->warmModels(WarmUpReason::lock);
    }
    co_await awaitLockStateSettle(weakSelf);
    if (auto self = weakSelf.lock()) self->handleLockState(signalledAt);
}

// Gives the session time to report its state after an event. It ends early for a wake or lock
// event once the screen is locked and some display is awake; after other events it waits until the
// deadline. handleLockState() reads everything afresh afterwards, so no result is returned.
Task<void> FaceUnlockCoordinator::awaitLockStateSettle(std::weak_ptr<FaceUnlockCoordinator> weakSelf) {
    MonoTime deadline{};
    bool examine = false;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        deadline = self->now() + lockStateSettle;
        const auto event = self->lockMonitor_->lastEvent.get();
        examine = event == LockEventKind::wake || event == LockEventKind::screenLocked;
    }
    for (;;) {
        {
            // The strong pointer lives only inside this block and is released before each sleep.
            auto self = weakSelf.lock();
            if (!self || self->now() >= deadline) co_return;
            if (examine && self->isSessionScreenLocked() && !self->allDisplaysAsleep()) co_return;
        }
        // A cancelled sleep would return at once and spin; nothing cancels
        // this task, but it then simply stops waiting.
        const bool slept = co_await sleepFor(lockStatePollInterval);
        if (!slept && isCancelled()) co_return;
    }
}

void FaceUnlockCoordinator::handleLockState(MonoTime signalledAt) {
    const platform::ScreenLockState state = screenLockState();
    if (state == platform::ScreenLockState::unlocked) {
        hasArmedForCurrentLock.set(false);
        retryBudget.set(AutoRetryBudget{0, 1});
        lockout.set(UnlockLockout{0});
        returnWatchTask_.cancel();
        // startReturnWatch() tests this handle, so it must be emptied and not just cancelled, or
        // the next lock would get no return watch.
        returnWatchTask_ = {};
        stopScan();
        return;
    }
    if (state == platform::ScreenLockState::unknown) {
        // Not seen unlocked: the lockout and the per-lock state stay as they
        // are, and nothing arms on a screen that may not be locked.
        log_.notice("lock state unknown: nothing armed");
        return;
    }

    // Comes before the sleep and display checks, so the watch runs through this lock even when
    // nothing arms now. Later events under the same lock leave the running watch as it is.
    startReturnWatch();
    if (lockMonitor_->isSleeping.get()) return;
    if (allDisplaysAsleep()) {
        stopDisplayAsleepScan();
        return;
    }
    if (lockMonitor_->lastEvent.get() == LockEventKind::wake) {
        const auto armedAt = lastArmedAt.get();
        // A wake permits another arming under the same lock, unless the last one is more recent
        // than rearmDebounce. Without that limit, a lock and a wake in quick succession would
        // start two scans. With no earlier arming recorded the flag is cleared.
        if (!(armedAt && now() - *armedAt < rearmDebounce)) hasArmedForCurrentLock.set(false);
    }
    if (armRefusal()) return;

    // armRefusal() has let through only lock and wake events, so whatever is not a wake here is a
    // lock.
    const ScanTrigger trigger =
        lockMonitor_->lastEvent.get() == LockEventKind::wake ? ScanTrigger::wake : ScanTrigger::lock;
    const UnlockTrigger setting = trigger == ScanTrigger::wake ? UnlockTrigger::onWake : UnlockTrigger::onLock;
    const bool startsScan = deps_.settings->unlockTriggers.get().contains(setting);

    // Marked before anything starts, so an overlapping handling of the same lock is refused.
    hasArmedForCurrentLock.set(true);
    lastArmedAt.set(now());
    if (startsScan) {
        beginScan(trigger, signalledAt, overlayEntranceDelay);
    } else {
        // Reached when the trigger is not selected for scanning. armRefusal() would have refused
        // if the animation were off too, so the overlay is known to be wanted.
        spawn(deps_.mainExecutor, presentArmedOverlay(weak_from_this()));
    }
}

// Names the first condition that does not hold, or returns nothing when arming is allowed. A value
// is therefore a refusal: displayAwake means that all displays are asleep.
std::optional<FaceUnlockCoordinator::ArmCondition> FaceUnlockCoordinator::armRefusal() const {
    if (!isEnabled_.get()) return ArmCondition::enabled;
    if (hasArmedForCurrentLock.get()) return ArmCondition::notArmedForThisLock;
    if (allDisplaysAsleep()) return ArmCondition::displayAwake;
    if (lockout.get().isLockedOut()) return ArmCondition::notLockedOut;
    if (pipeline_->usingFallbackEmbedder().get()) return ArmCondition::primaryEmbedder;
    const auto event = lockMonitor_->lastEvent.get();
    if (event != LockEventKind::screenLocked && event != LockEventKind::wake) return ArmCondition::lockOrWakeEvent;
    if (!deps_.overlay->hasTargetScreen()) return ArmCondition::targetScreen;
    if (!deps_.credentials->isSessionUnlocked()) return ArmCondition::credentialSessionUnlocked;
    if (!deps_.keychain->exists(SecureCredentialManager::encryptedPasswordAccount)) return ArmCondition::passwordStored;
    const UnlockTrigger setting = event == LockEventKind::wake ? UnlockTrigger::onWake : UnlockTrigger::onLock;
    const bool startsScan = deps_.settings->unlockTriggers.get().contains(setting);
    // With neither a scan nor an animation there is nothing to show. Refusing here leaves
    // hasArmedForCurrentLock unset.
    if (!startsScan && !deps_.settings->showUnlockAnimation.get()) return ArmCondition::scanOrAnimation;
    return std::nullopt;
}

// ----- warm-up

void FaceUnlockCoordinator::warmModels(WarmUpReason reason) {
    ModelWarmth warmth = modelWarmth.get();
    // begin() works on a copy. When it declines, the stored value stays as it was and no task
    // starts.
    if (!warmth.begin(reason, now())) return;
    // Stored before the task is spawned, so a second call sees a warm-up already begun.
    modelWarmth.set(warmth);
    spawn(deps_.mainExecutor, warmUp(weak_from_this(), pipeline_, reason));
}

// The pipeline is passed as a shared pointer so that the pool work can finish even when the
// coordinator is gone; in that case the result is neither logged nor recorded.
Task<void> FaceUnlockCoordinator::warmUp(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                         std::shared_ptr<FaceRecognitionPipeline> pipeline, WarmUpReason reason) {
    TaskPool* pool = nullptr;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        pool = &self->deps_.pool;
    }
    const Duration took = co_await runOnPool(
        *pool, [](std::shared_ptr<FaceRecognitionPipeline> p) { return p->warmUp(); }, pipeline);
    auto self = weakSelf.lock();
    if (!self) co_return;
    self->log_.notice("models warmed up (" + std::string(word(reason)) + ") in " +
                      std::to_string(wholeMilliseconds(took)) + "ms");
    self->finishWarmUp();
}

void FaceUnlockCoordinator::finishWarmUp() {
    ModelWarmth warmth = modelWarmth.get();
    warmth.finish(now());
    modelWarmth.set(warmth);
}

// ----- starting and stopping scans

void FaceUnlockCoordinator::beginScan(ScanTrigger trigger, MonoTime signalledAt, Duration overlayDelay) {
    // Checked again for every trigger, since a notch activation arrives here without passing
    // armRefusal() or returnRefusal().
    if (allDisplaysAsleep() || lockout.get().isLockedOut() || pipeline_->usingFallbackEmbedder().get()) {
        if (lockout.get().isLockedOut() && deps_.settings->showUnlockAnimation.get()) {
            // During a lockout the overlay stays up to carry the hint; stopScan() would disarm it
            // and the user would see no explanation.
            deps_.overlay->setRetryHint(RetryHint::useSystemUnlock());
            return;
        }
        stopScan();
        return;
    }
    // A retry keeps the budget that handleRetry() has just reduced, or each retry would renew its
    // own allowance. It also must not call cancelAutoRetry(), because it is running inside
    // autoRetryTask_.
    if (trigger != ScanTrigger::retry) {
        retryBudget.set(AutoRetryBudget{0, trigger == ScanTrigger::lock ? 0 : 1});
        cancelAutoRetry();
    }
    scanTask_.cancel();
    overlayTask_.cancel();
    overlayTask_ = {};
    // Advanced after the old task is cancelled: a step of scan 4 that wakes later finds 5 here and
    // leaves the overlay alone. The camera is not stopped, as the new scan takes it over.
    scanGeneration.set(scanGeneration.get() + 1);
    latestStartedGeneration_ = scanGeneration.get();
    const ScanRequest request{trigger, signalledAt, scanGeneration.get(), overlayDelay};
    scanTask_ = spawn(deps_.mainExecutor, runScanTask(weak_from_this(), request));
}

// Creates the scan cycle while holding the coordinator, then awaits it without that hold. With no
// scan cycle supplied the task just ends.
Task<void> FaceUnlockCoordinator::runScanTask(std::weak_ptr<FaceUnlockCoordinator> weakSelf, ScanRequest request) {
    Task<void> cycle;
    {
        auto self = weakSelf.lock();
        if (!self || !self->deps_.scanCycle) co_return;
        cycle = self->deps_.scanCycle(weakSelf, request);
    }
    co_await std::move(cycle);
}

void FaceUnlockCoordinator::stopScan() {
    scanTask_.cancel();
    scanTask_ = {};
    // Advances the number without touching latestStartedGeneration_. That gap is how
    // isCameraOwnedByNewerScan() tells a stop from a new scan.
    scanGeneration.set(scanGeneration.get() + 1);
    cancelAutoRetry();
    cancelOverlayTask();
    camera_->stop();
    deps_.overlay->disarm();
}

void FaceUnlockCoordinator::stopDisplayAsleepScan() {
    // Logged only when a scan or a retry was under way, while the stop itself happens either way.
    if (activeScanGeneration.get() || isRetryPending.get()) log_.notice("display asleep: camera stopped");
    stopScan();
}

void FaceUnlockCoordinator::cancelAutoRetry() {
    autoRetryTask_.cancel();
    autoRetryTask_ = {};
    // Cleared here because a cancelled runAutoRetry() returns before it reaches its own clearing;
    // left set, the flag would block return signals.
    isRetryPending.set(false);
}

void FaceUnlockCoordinator::cancelOverlayTask() {
    overlayTask_.cancel();
    overlayTask_ = {};
}

// Tells an ending scan whether the camera now belongs to a later one. If scan 4 asks while 5 runs,
// both numbers are 5 and the answer is true. After a stop, scanGeneration is 6 and the last
// started is still 5, so the answer is false, as it is once the newer task is done.
bool FaceUnlockCoordinator::isCameraOwnedByNewerScan(std::int64_t generation) const {
    // A stop advances the generation past the last started scan.
    return latestStartedGeneration_ > generation && latestStartedGeneration_ == scanGeneration.get() &&
           !scanTask_.isDone();
}

// ----- the return watch

void FaceUnlockCoordinator::startReturnWatch() {
    if (returnWatchTask_) return;
    // Return signals are refused until this time, so input from the act of locking itself does not
    // start a scan.
    returnSignalsResumeAt.set(now() + returnWatchStartQuiet);
    // Read once and handed to the loop for as long as it runs; handleReturnSignal() asks the
    // keychain again before it scans.
    const bool passwordStored = deps_.keychain->exists(SecureCredentialManager::encryptedPasswordAccount);
    returnWatchTask_ =
        spawn(deps_.mainExecutor, returnWatchLoop(weak_from_this(), deps_.input, returnWatchInterval, passwordStored));
}

// Names the first unmet condition for a return scan, or nothing when one may start. Unlike
// armRefusal() it does not look at hasArmedForCurrentLock, so someone coming back can start a scan
// under a lock that has already had one.
std::optional<FaceUnlockCoordinator::ReturnCondition> FaceUnlockCoordinator::returnRefusal() const {
    using C = ReturnCondition;
    if (now() < returnSignalsResumeAt.get()) return C::quietPeriodOver;
    if (!isEnabled_.get()) return C::enabled;
    if (lockMonitor_->isSleeping.get()) return C::notSleeping;
    if (activeScanGeneration.get()) return C::noScanRunning;
    if (isRetryPending.get()) return C::noRetryPending;
    if (!deps_.settings->unlockTriggers.get().contains(UnlockTrigger::onWake)) return C::wakeTriggerSelected;
    if (allDisplaysAsleep()) return C::displayAwake;
    if (lockout.get().isLockedOut()) return C::notLockedOut;
    if (pipeline_->usingFallbackEmbedder().get()) return C::primaryEmbedder;
    if (!deps_.credentials->isSessionUnlocked()) return C::credentialSessionUnlocked;
    if (!deps_.overlay->hasTargetScreen()) return C::targetScreen;
    // The overlay's phase matters only when the animation is on; an open overlay then means
    // something is still being shown.
    if (deps_.settings->showUnlockAnimation.get() && deps_.overlay->phase() != NotchPhase::closed) {
        return C::overlayClosed;
    }
    if (!isSessionScreenLocked()) return C::screenLocked;
    return std::nullopt;
}

void FaceUnlockCoordinator::handleReturnSignal(ReturnSignalSource source) {
    if (returnRefusal()) return;
    if (!deps_.keychain->exists(SecureCredentialManager::encryptedPasswordAccount)) return;
    log_.notice("return signal: source=" + std::string(word(source)));
    hasArmedForCurrentLock.set(true);
    // Counts as an arming, so a wake event that follows within rearmDebounce does not clear the
    // flag and scan again.
    lastArmedAt.set(now());
    beginScan(ScanTrigger::returned, now(), Duration::zero());
}

// Keeps the overlay's hint in step with whether a return scan could start now. With no stored
// password, canStart is false whatever else holds.
void FaceUnlockCoordinator::updateReturnHint(bool passwordStored) {
    if (!deps_.settings->showUnlockAnimation.get()) return;
    const bool canStart = passwordStored && canStartReturnScan();
    const std::optional<RetryHint> current = deps_.overlay->retryHint();
    const std::optional<RetryHint> wanted = wantedReturnHint(current, canStart);
    if (wanted == current) return;
    // The overlay is armed before it gets the key hint, with the callback that lets a notch
    // activation start a scan.
    if (wanted == RetryHint::pressKey() && !deps_.overlay->isArmed()) deps_.overlay->arm(activationCallback());
    deps_.overlay->setRetryHint(wanted);
}

// ----- the overlay

std::function<void()> FaceUnlockCoordinator::activationCallback() {
    // The overlay keeps this callback, so it holds the coordinator weakly and does nothing once
    // the coordinator is gone.
    std::weak_ptr<FaceUnlockCoordinator> weakSelf = weak_from_this();
    return [weakSelf] {
        if (auto self = weakSelf.lock()) self->handleNotchActivation();
    };
}

void FaceUnlockCoordinator::handleNotchActivation() { beginScan(ScanTrigger::hover, now(), Duration::zero()); }

Task<void> FaceUnlockCoordinator::presentArmedOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf) {
    const bool slept = co_await sleepFor(overlayEntranceDelay);
    (void)slept;  // a cancelled sleep is ignored
    auto self = weakSelf.lock();
    // The lock is tested again because the user may have unlocked during the entrance delay.
    if (!self || !self->isSessionScreenLocked()) co_return;
    self->deps_.overlay->arm(self->activationCallback());
}

Task<void> FaceUnlockCoordinator::presentScanOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                                     std::int64_t generation) {
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        // An overlay that is already armed can begin at once. Otherwise it is armed first and
        // given one turn of the executor before the scan animation starts.
        if (self->deps_.overlay->isArmed()) {
            self->deps_.overlay->beginScan();
            self->isScanOverlayUp.set(true);
            co_return;
        }
        self->deps_.overlay->arm(self->activationCallback());
    }
    co_await yield();  // lets the overlay lay itself out
    auto self = weakSelf.lock();
    if (!self) co_return;
    // A stop or a newer scan may have run during the yield, so the scan must still be both the
    // latest and the active one. The overlay would otherwise animate for a scan that is over.
    if (self->scanGeneration.get() == generation && self->activeScanGeneration.get() == generation) {
        self->deps_.overlay->beginScan();
        self->isScanOverlayUp.set(true);
    }
}

// Clears the flag of the previous scan, then takes one of three ways: no overlay, a delayed
// entrance in its own task so the caller can go on scanning, or an immediate one that is awaited.
Task<void> FaceUnlockCoordinator::enterScanOverlay(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                                   std::int64_t generation, Duration overlayDelay, bool showAnimation) {
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        self->isScanOverlayUp.set(false);
        if (!showAnimation) co_return;
        if (overlayDelay > Duration::zero()) {
            // Kept in overlayTask_ so that beginScan() and stopScan() can cancel an entrance that
            // is still waiting.
            self->overlayTask_ =
                spawn(self->deps_.mainExecutor, runOverlayEntrance(weakSelf, generation, overlayDelay));
            co_return;
        }
    }
    co_await presentScanOverlay(weakSelf, generation);
}

Task<void> FaceUnlockCoordinator::runOverlayEntrance(std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                                     std::int64_t generation, Duration delay) {
    const bool slept = co_await sleepFor(delay);
    (void)slept;  // a cancelled sleep is ignored; cancellation is tested next
    if (isCancelled()) co_return;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        if (self->scanGeneration.get() != generation || self->activeScanGeneration.get() != generation) co_return;
    }
    co_await presentScanOverlay(weakSelf, generation);
}

// ----- retry and lockout

void FaceUnlockCoordinator::recordRejectedScan() {
    UnlockLockout value = lockout.get();
    ++value.rejectedScans;
    lockout.set(value);
    if (value.isLockedOut()) {
        log_.error("face unlock locked out after " + std::to_string(value.rejectedScans) +
                   " rejected scans; waiting for a password unlock");
    }
}

// Closes a failed scan: picks the hint, shows the failure if asked and, when allowed, spends one
// retry and schedules it.
void FaceUnlockCoordinator::handleRetry(bool showAnimation, bool showFailure, bool sawFace) {
    const bool retries = canAutoRetry(sawFace);
    // The camera keeps running when a retry follows. If that retry is later dropped,
    // runAutoRetry() stops it.
    if (!retries) camera_->stop();
    if (showAnimation) {
        std::optional<RetryHint> hint;
        // A lockout also refuses retries, so it is tested first to give its own hint instead of
        // the hover one. When a retry follows, the hint stays empty and clears any earlier one.
        if (lockout.get().isLockedOut()) {
            hint = RetryHint::useSystemUnlock();
        } else if (!retries) {
            hint = RetryHint::hover();
        }
        deps_.overlay->setRetryHint(hint);
        if (showFailure) {
            deps_.overlay->resolve(false, retries ? std::optional<Duration>(autoRetryFailureHold) : std::nullopt);
        }
    }
    if (!retries) return;
    AutoRetryBudget budget = retryBudget.get();
    // The two allowances run in opposite directions: retries after a face count up to
    // retriesAfterFace, those without one count down. With noFaceRetriesLeft at 1, a scan that saw
    // nobody is retried and leaves 0, and a second one is refused.
    if (sawFace) {
        ++budget.spentAfterFace;
    } else {
        --budget.noFaceRetriesLeft;
    }
    retryBudget.set(budget);
    scheduleAutoRetry(showAnimation);
}

bool FaceUnlockCoordinator::canAutoRetry(bool sawFace) const { return !retryRefusal(sawFace); }

// Names the first condition that forbids a retry, or nothing when one is allowed. It changes
// nothing; handleRetry() spends the budget afterwards.
std::optional<FaceUnlockCoordinator::RetryCondition> FaceUnlockCoordinator::retryRefusal(bool sawFace) const {
    if (!deps_.settings->autoRetryOnce.get()) return RetryCondition::autoRetryOn;
    const AutoRetryBudget budget = retryBudget.get();
    const bool budgetLeft =
        sawFace ? budget.spentAfterFace < AutoRetryBudget::retriesAfterFace : budget.noFaceRetriesLeft >= 1;
    if (!budgetLeft) return RetryCondition::budgetLeft;
    if (lockout.get().isLockedOut()) return RetryCondition::notLockedOut;
    if (!isSessionScreenLocked()) return RetryCondition::screenLocked;
    if (allDisplaysAsleep()) return RetryCondition::displayAwake;
    return std::nullopt;
}

void FaceUnlockCoordinator::scheduleAutoRetry(bool showAnimation) {
    autoRetryTask_.cancel();
    // While this is set, returnRefusal() turns return signals away, so they cannot start a scan
    // beside the waiting retry.
    isRetryPending.set(true);
    autoRetryTask_ = spawn(deps_.mainExecutor, runAutoRetry(weak_from_this(), showAnimation));
}

Task<void> FaceUnlockCoordinator::runAutoRetry(std::weak_ptr<FaceUnlockCoordinator> weakSelf, bool showAnimation) {
    if (showAnimation) {
        std::shared_ptr<NotchOverlay> overlay;
        if (auto self = weakSelf.lock()) overlay = self->deps_.overlay;
        if (!overlay) co_return;
        // Waits for the failure animation to finish, holding only the overlay and not the
        // coordinator.
        co_await waitUntilClosed(overlay);
    } else {
        const bool slept = co_await sleepFor(headlessRetryDelay);
        (void)slept;  // a cancelled sleep is ignored; cancellation is tested next
    }
    // A cancelled retry must leave isRetryPending alone: cancelAutoRetry() has cleared it already,
    // or a newer retry has set it for itself.
    if (isCancelled()) co_return;
    auto self = weakSelf.lock();
    if (!self) co_return;
    self->isRetryPending.set(false);
    const NotchPhase phase = self->deps_.overlay->phase();
    // The world may have changed during the wait, so lock and switch are read again. With the
    // animation on, the overlay must also still be closed.
    if (self->isSessionScreenLocked() && self->isEnabled_.get() && (!showAnimation || phase == NotchPhase::closed)) {
        self->log_.notice("auto retry: " + self->retryBudget.get().summary());
        self->beginScan(ScanTrigger::retry, self->now(), Duration::zero());
        co_return;
    }
    self->log_.notice("auto retry dropped: notch " + std::string(word(phase)));
    // handleRetry() left the camera on for this retry. Now that it is dropped the camera is
    // stopped, unless another scan is active and using it.
    if (!self->activeScanGeneration.get()) self->camera_->stop();
}

// Empty advice removes the current hint. Nothing is sent before the scan overlay is up, nor when
// the hint would stay the same.
void FaceUnlockCoordinator::showGuidanceHint(std::optional<ScanGuidance::Advice> advice) {
    if (!isScanOverlayUp.get()) return;
    std::optional<RetryHint> wanted;
    if (advice) wanted = RetryHint::guidance(*advice);
    if (wanted != deps_.overlay->retryHint()) deps_.overlay->setRetryHint(wanted);
}

// ----- confirmation, learning and the journal

void FaceUnlockCoordinator::attachMatchedJournalEntry(ScanJournal::Entry entry, std::int64_t generation) {
    PendingJournalLine line = pendingJournalLine.get();
    std::vector<ScanJournal::Entry> ready = line.attachEntry(std::move(entry), generation);
    pendingJournalLine.set(std::move(line));
    for (const ScanJournal::Entry& e : ready) journal_.append(e);
}

// Settles what a matched scan left waiting: the sample to learn and the journal line. A missing
// time means that the unlock was not confirmed, and the sample is then discarded with that word in
// the journal.
void FaceUnlockCoordinator::handleUnlockConfirmed(std::optional<std::int64_t> unlockAfterReturnMs,
                                                  std::int64_t generation) {
    std::optional<std::string> learning;
    const std::optional<PendingLearning> pending = pendingLearning.get();
    // The generations decide the sample's fate. For a sample from scan 7, confirmation 7 settles
    // it and confirmation 8 drops it as stale. Confirmation 6 leaves it waiting for its own.
    if (pending && pending->generation == generation) {
        learning = unlockAfterReturnMs ? commitPendingLearning(*pending) : std::string("notConfirmed");
        pendingLearning.set(std::nullopt);
    } else if (pending && pending->generation < generation) {
        pendingLearning.set(std::nullopt);  // left by a scan that will get no confirmation now
    }
    PendingJournalLine line = pendingJournalLine.get();
    std::vector<ScanJournal::Entry> ready =
        line.attachResult(PendingJournalLine::Result{unlockAfterReturnMs, learning}, generation);
    pendingJournalLine.set(std::move(line));
    for (const ScanJournal::Entry& e : ready) journal_.append(e);
}

// Returns the outcome as the word that goes into the journal, so failures are reported there and
// not thrown to the caller.
std::string FaceUnlockCoordinator::commitPendingLearning(const PendingLearning& pending) {
    const std::vector<FaceIdentity> identities = deps_.enrollmentStore->identities.get();
    const auto identity = std::find_if(identities.begin(), identities.end(),
                                       [&](const FaceIdentity& i) { return i.id == pending.identityID; });
    // The identity may have been removed between the scan and the confirmation.
    if (identity == identities.end()) return "identityGone";

    // The learning switch, the threshold and the embedder's model are read at confirmation time,
    // so a setting changed since the scan already applies.
    const AdaptiveTemplatePolicy::Decision decision = AdaptiveTemplatePolicy::decide(
        deps_.settings->adaptiveLearningEnabled.get(), deps_.settings->matchThreshold.get(), pending.candidate,
        *identity, pipeline_->embedder().modelIdentifier(), deps_.wallClock.now());
    if (const auto* skip = std::get_if<AdaptiveTemplatePolicy::Skip>(&decision)) {
        return std::string(AdaptiveTemplatePolicy::text(skip->reason));
    }
    // Whatever is not a Skip must be a Learn; std::get throws if the variant ever holds something
    // else.
    const auto& learn = std::get<AdaptiveTemplatePolicy::Learn>(decision);
    auto added = deps_.enrollmentStore->addLearnedSample(learn.sample, pending.identityID);
    if (!added) {
        log_.error("template learning failed: " + description(added.error()));
        return "writeFailed";
    }
    // The count after the store kept its newest samples.
    std::size_t learned = 0;
    // Read from the store again, since the list copied at the top was taken before the sample was
    // added.
    for (const FaceIdentity& i : deps_.enrollmentStore->identities.get()) {
        if (i.id == pending.identityID) learned = i.learnedSamples.size();
    }
    log_.notice("template learned a sample; " + std::to_string(learned) + " learned");
    return "learned";
}

// The word names the condition that should have held, so "notLockedOut" reports a lockout. A new
// condition needs a case here, or it falls through to "enabled" and misleads the reader.
std::string_view word(FaceUnlockCoordinator::ArmCondition condition) {
    using C = FaceUnlockCoordinator::ArmCondition;
    switch (condition) {
        case C::enabled: return "enabled";
        case C::notArmedForThisLock: return "notArmedForThisLock";
        case C::displayAwake: return "displayAwake";
        case C::notLockedOut: return "notLockedOut";
        case C::primaryEmbedder: return "primaryEmbedder";
        case C::lockOrWakeEvent: return "lockOrWakeEvent";
        case C::targetScreen: return "targetScreen";
        case C::credentialSessionUnlocked: return "credentialSessionUnlocked";
        case C::passwordStored: return "passwordStored";
        case C::scanOrAnimation: return "scanOrAnimation";
    }
    return "enabled";
}

// A value without a case would come out as "quietPeriodOver", so these cases have to keep pace
// with returnRefusal().
std::string_view word(FaceUnlockCoordinator::ReturnCondition condition) {
    using C = FaceUnlockCoordinator::ReturnCondition;
    switch (condition) {
        case C::quietPeriodOver: return "quietPeriodOver";
        case C::enabled: return "enabled";
        case C::notSleeping: return "notSleeping";
        case C::noScanRunning: return "noScanRunning";
        case C::noRetryPending: return "noRetryPending";
        case C::wakeTriggerSelected: return "wakeTriggerSelected";
        case C::displayAwake: return "displayAwake";
        case C::notLockedOut: return "notLockedOut";
        case C::primaryEmbedder: return "primaryEmbedder";
        case C::credentialSessionUnlocked: return "credentialSessionUnlocked";
        case C::targetScreen: return "targetScreen";
        case C::overlayClosed: return "overlayClosed";
        case C::screenLocked: return "screenLocked";
    }
    return "quietPeriodOver";
}

// Covers the values of retryRefusal(); one without a case would read as "autoRetryOn".
std::string_view word(FaceUnlockCoordinator::RetryCondition condition) {
    using C = FaceUnlockCoordinator::RetryCondition;
    switch (condition) {
        case C::autoRetryOn: return "autoRetryOn";
        case C::budgetLeft: return "budgetLeft";
        case C::notLockedOut: return "notLockedOut";
        case C::screenLocked: return "screenLocked";
        case C::displayAwake: return "displayAwake";
    }
    return "autoRetryOn";
}

}  // namespace tavi
