/*
 * Drives the overlay's phase, content and window for scans, previews and onboarding. An operation
 * first cancels or outdates what ran before, then writes the observed state, and last derives the
 * window's interactivity from it. Closing is spread over time: the phase turns to collapsing, a
 * task sleeps through the animation, and the panel is reset if nobody changed the phase or content
 * meanwhile. Those tasks hold the controller weakly, so a sleeping one does not keep it alive. The
 * state has no locks and relies on every call coming from the main executor.
 */
#include "Tavi/overlay/NotchOverlayController.hpp"

namespace tavi {

std::shared_ptr<NotchOverlayController> NotchOverlayController::make(Dependencies dependencies,
                                                                     Executor& mainExecutor) {
    // Two steps are needed because start() uses weak_from_this(), which yields an empty pointer
    // until a shared_ptr owns the object; inside the constructor the screen handler would never
    // find its controller.
    std::shared_ptr<NotchOverlayController> controller(
        new NotchOverlayController(std::move(dependencies), mainExecutor));
    controller->start();
    return controller;
}

NotchOverlayController::NotchOverlayController(Dependencies dependencies, Executor& mainExecutor)
    : deps_(std::move(dependencies)), executor_(mainExecutor) {
    // The main screen serves as a first guess here; the preferred display counts from the first
    // refreshGeometry() on. Without any screen the default pill of 80 by 24 is used.
    const auto main = deps_.screens->mainScreen();
    geometry.set(main ? NotchGeometry::forScreen(*main) : NotchGeometry{});
}

NotchOverlayController::~NotchOverlayController() {
    resolveTask_.cancel();
    promptWatchTask_.cancel();
    // The window is shared and may outlive the controller, so the handler is taken out again.
    deps_.window->setOnScreenParametersChanged(nullptr);
}

void NotchOverlayController::start() {
    // Held weakly because the controller owns the window: a strong capture in the window's handler
    // would form a cycle and neither would be freed.
    std::weak_ptr<NotchOverlayController> weakSelf = weak_from_this();
    deps_.window->setOnScreenParametersChanged([weakSelf] {
        if (auto self = weakSelf.lock()) self->refreshGeometry();
    });
}

std::optional<OverlayScreen> NotchOverlayController::targetScreen() const {
    return notchTargetScreen(*deps_.screens, deps_.settings->preferredDisplayID.get());
}

// ----- shared steps

void NotchOverlayController::refreshGeometry() {
    // The preferred display is looked up anew on each call, so a changed setting or a reconnected
    // screen takes effect with the next operation that refreshes.
    const auto screen = targetScreen();
    geometry.set(screen ? NotchGeometry::forScreen(*screen) : NotchGeometry{});
}

UnlockAnimationStyle NotchOverlayController::effectiveStyle() const {
    return deps_.settings->showUnlockAnimation.get() ? deps_.settings->unlockAnimationStyle.get()
                                                     : UnlockAnimationStyle::none;
}

// Works from the current phase and isArmed, so callers must write both before calling it. A scan
// that is not armed takes no pointer input, while a failure does, because a hover there retries or
// closes the panel.
void NotchOverlayController::updateInteractivity() {
    const NotchPhase now = phase.get();
    const bool interactive = isArmed.get() || now == NotchPhase::failure || now == NotchPhase::onboarding;
    deps_.window->setInteractive(interactive, now == NotchPhase::onboarding);
}

void NotchOverlayController::cancelResolve() {
    resolveTask_.cancel();
    // The empty handle makes hasPendingResolve() false at once, even if the cancelled task has yet
    // to wake and finish.
    resolveTask_ = {};
}

void NotchOverlayController::setContent(NotchOverlayContent next, bool dismissingFlow) {
    // A copy is taken before the write, since the content may hold the last reference to the flow;
    // the posted call then keeps the flow alive until it has been told. Presenting the flow
    // already on screen again does not count as a replacement.
    std::shared_ptr<NotchOnboardingFlow> previous = content.get().flow();
    content.set(std::move(next));
    if (!previous || dismissingFlow || content.get().holds(previous.get())) return;
    // Told on a later turn: the flow may well call back into the overlay.
    executor_.post([previous] { previous->overlayDidReplaceFlow(); });
}

void NotchOverlayController::primeWindowThen(std::function<void(NotchOverlayController&)> step) {
    // Once primed, the step runs inside this call; the first time it runs after the caller has
    // returned. Callers therefore put everything that must follow the opening into the step
    // itself.
    if (hasPrimedWindow.get()) {
        step(*this);
        return;
    }
    hasPrimedWindow.set(true);
    setContent(NotchOverlayContent::scan(ScanMedia::idle));
    phase.set(NotchPhase::closed);
    deps_.window->show();
    deps_.window->layoutNow();
    // The closed panel is drawn first, so the view can animate the opening.
    std::weak_ptr<NotchOverlayController> weakSelf = weak_from_this();
    executor_.post([weakSelf, step = std::move(step)] {
        if (auto self = weakSelf.lock()) step(*self);
    });
}

// ----- the unlock engine

void NotchOverlayController::arm(std::function<void()> callback) {
    // Arming needs no cancelResolve(): a hold still running from an earlier outcome ends in
    // runCollapse(), which returns at once when it finds the phase closed.
    isArmed.set(true);
    onActivate.set(std::move(callback));
    refreshGeometry();
    phase.set(NotchPhase::closed);
    setContent(NotchOverlayContent::scan(ScanMedia::idle));
    isPillDocked.set(false);
    deps_.window->show();
    hasPrimedWindow.set(true);
    updateInteractivity();
    // At a camera notch no pill has to slide into view, so it counts as docked immediately.
    if (geometry.get().isPhysicalNotch) {
        isPillDocked.set(true);
        return;
    }
    if (!deps_.window->exists()) return;
    // The pill is drawn undocked first and docks on the next turn, which the
    // view animates.
    deps_.window->layoutNow();
    std::weak_ptr<NotchOverlayController> weakSelf = weak_from_this();
    executor_.post([weakSelf] {
        auto self = weakSelf.lock();
        // A disarm() in the same turn has already undocked the pill; without this check the late
        // step would dock it again.
        if (self && self->isArmed.get()) self->isPillDocked.set(true);
    });
}

void NotchOverlayController::disarm() {
    isArmed.set(false);
    onActivate.set(nullptr);
    retryHint.set(std::nullopt);
    isPillDocked.set(false);
    const NotchPhase now = phase.get();
    // The running hold or collapse finishes the job: with isArmed now false, runCollapse() hides
    // the window at its end instead of leaving the panel ready for a hover.
    if (now == NotchPhase::success || now == NotchPhase::collapsing) return;
    if (content.get().isOnboarding()) {
        // The engine stops scanning on every unlock, also while an onboarding
        // flow it never displaced is on screen: that flow stays.
        updateInteractivity();
        return;
    }
    // Scanning and failure are cut short here without the collapsing phase, so a failure's
    // remaining hold must go too.
    cancelResolve();
    refreshGeometry();
    phase.set(NotchPhase::closed);
    setContent(NotchOverlayContent::scan(ScanMedia::idle));
    deps_.window->setInteractive(false, false);
    if (geometry.get().isPhysicalNotch) {
        deps_.window->hide();
        return;
    }
    if (!deps_.window->exists()) return;
    if (deps_.window->isVisible()) {
        // On a pill screen the window stays while the pill rises out of sight.
        spawn(executor_, hideAfterUndock(weak_from_this()));
    } else {
        deps_.window->hide();
    }
}

Task<void> NotchOverlayController::hideAfterUndock(std::weak_ptr<NotchOverlayController> weakSelf) {
    // The wait gives the undocking animation its 0.7 s. If arm() comes 0.3 s after disarm(),
    // isArmed is true when this wakes and the window stays; a scan begun meanwhile is caught by
    // the phase check.
    const bool slept = co_await sleepFor(collapseAnimationDuration);
    (void)slept;  // a cancelled sleep counts as finished: the state is checked below
    auto self = weakSelf.lock();
    if (!self) co_return;
    if (!self->isArmed.get() && self->phase.get() == NotchPhase::closed) self->deps_.window->hide();
}

void NotchOverlayController::beginScan() {
    retryHint.set(std::nullopt);
    cancelResolve();
    refreshGeometry();
    // The style is fixed for the whole scan, and resolve() reads it from here, so changing the
    // setting midway does not mix two styles. It is written before the phase so that observers of
    // the phase find it current.
    activeUnlockStyle.set(effectiveStyle());
    setContent(NotchOverlayContent::scan(ScanMedia::idle));
    phase.set(NotchPhase::scanning);
    updateInteractivity();
}

void NotchOverlayController::collapse() {
    // Success and failure have their own hold and collapse, which this call must not shorten.
    if (phase.get() != NotchPhase::scanning) return;
    spawn(executor_, runCollapse(weak_from_this()));
}

Task<void> NotchOverlayController::runCollapse(std::weak_ptr<NotchOverlayController> weakSelf) {
    {
        // The strong reference lives in this inner scope and is released before the sleep, so the
        // controller can be destroyed during the wait.
        auto self = weakSelf.lock();
        if (!self) co_return;
        const NotchPhase now = self->phase.get();
        // A panel that is closed or already folding is left alone, so a second request neither
        // restarts the animation nor hides the window early.
        if (now == NotchPhase::closed || now == NotchPhase::collapsing) co_return;
        self->refreshGeometry();
        self->phase.set(NotchPhase::collapsing);
        self->updateInteractivity();
    }
    const bool slept = co_await sleepFor(collapseAnimationDuration);
    (void)slept;  // a cancelled sleep goes on like a finished one
    auto self = weakSelf.lock();
    // Another phase means that a new scan, an arming or an onboarding took the panel during the
    // 0.7 s; resetting it now would wipe that out.
    if (!self || self->phase.get() != NotchPhase::collapsing) co_return;
    // The outcome's picture is replaced after the fold, not before, so it stays visible while the
    // panel closes.
    self->setContent(NotchOverlayContent::scan(ScanMedia::idle));
    self->phase.set(NotchPhase::closed);
    if (self->isArmed.get()) {
        self->updateInteractivity();
    } else {
        self->deps_.window->hide();
    }
}

void NotchOverlayController::resolve(bool success, std::optional<Duration> failureHold) {
    cancelResolve();
    // With style none the picture stays idle and the hold is 0.4 s, whatever failureHold says.
    // With another style, a success holds 1.7 s and then folds for 0.7 s, so the panel is closed
    // after about 2.4 s.
    const bool plain = activeUnlockStyle.get() == UnlockAnimationStyle::none;
    const ScanMedia media = plain ? ScanMedia::idle : success ? ScanMedia::success : ScanMedia::failure;
    setContent(NotchOverlayContent::scan(media));
    phase.set(success ? NotchPhase::success : NotchPhase::failure);
    updateInteractivity();
    const Duration hold = plain     ? plainHoldDuration
                          : success ? successHoldDuration
                                    : failureHold.value_or(failureHoldDuration);
    resolveTask_ = spawn(executor_, holdThenCollapse(weak_from_this(), hold));
}

Task<void> NotchOverlayController::holdThenCollapse(std::weak_ptr<NotchOverlayController> weakSelf, Duration hold) {
    const bool slept = co_await sleepFor(hold);
    (void)slept;
    // Here cancellation does stop the task, unlike in the other waits: whoever cancelled the hold
    // has taken over the panel, and going on would fold it.
    if (isCancelled()) co_return;
    // Awaited rather than spawned, so hasPendingResolve() stays true until the fold is over as
    // well.
    co_await runCollapse(std::move(weakSelf));
}

Task<void> NotchOverlayController::waitUntilClosed(std::weak_ptr<NotchOverlayController> weakSelf) {
    // The limit is 5 s + 0.7 s = 5.7 s, enough for a default failure. A longer failureHold
    // outlasts it, so a return does not prove that the panel is closed.
    const MonoTime deadline = Executor::current()->now() + failureHoldDuration + collapseAnimationDuration;
    for (;;) {
        {
            auto self = weakSelf.lock();
            if (!self || self->phase.get() == NotchPhase::closed) co_return;
        }
        if (isCancelled() || Executor::current()->now() >= deadline) co_return;
        const bool slept = co_await sleepFor(closePollInterval);
        (void)slept;  // a cancelled sleep ends the wait at the next look
    }
}

// ----- previews

void NotchOverlayController::preview(std::optional<UnlockAnimationStyle> style, std::function<void()> callback) {
    // Being unarmed makes the later collapse hide the window, and lets activateFromHover() restart
    // the scanning picture itself.
    isArmed.set(false);
    retryHint.set(std::nullopt);
    onActivate.set(std::move(callback));
    cancelResolve();
    refreshGeometry();
    activeUnlockStyle.set(style.value_or(effectiveStyle()));
    primeWindowThen([](NotchOverlayController& self) {
        self.setContent(NotchOverlayContent::scan(ScanMedia::idle));
        self.phase.set(NotchPhase::scanning);
        self.deps_.window->show();
        self.updateInteractivity();
    });
}

// ----- onboarding

void NotchOverlayController::presentOnboarding(std::shared_ptr<NotchOnboardingFlow> flow) {
    if (!flow) return;
    isArmed.set(false);
    retryHint.set(std::nullopt);
    // Without a callback, a hover cannot start a scan over the onboarding.
    onActivate.set(nullptr);
    cancelResolve();
    refreshGeometry();
    primeWindowThen([flow = std::move(flow)](NotchOverlayController& self) {
        self.setContent(NotchOverlayContent::onboarding(flow));
        self.phase.set(NotchPhase::onboarding);
        self.deps_.window->show();
        self.updateInteractivity();
        // Started last, because the watch ends on its first pass if the content does not hold this
        // flow yet.
        self.startPromptWatch(flow);
    });
}

void NotchOverlayController::dismissOnboarding(const NotchOnboardingFlow& flow) {
    // Only the flow on screen may close the panel: a late dismissal of an
    // earlier flow would otherwise close whatever shows now.
    if (!content.get().holds(&flow)) return;
    // The content keeps the flow for now, so its last picture folds with the panel.
    phase.set(NotchPhase::collapsing);
    updateInteractivity();
    spawn(executor_, closeDismissedFlow(weak_from_this(), content.get().flow()));
}

Task<void> NotchOverlayController::closeDismissedFlow(std::weak_ptr<NotchOverlayController> weakSelf,
                                                      std::weak_ptr<NotchOnboardingFlow> weakFlow) {
    const bool slept = co_await sleepFor(collapseAnimationDuration);
    (void)slept;  // a cancelled sleep counts as finished
    auto self = weakSelf.lock();
    auto flow = weakFlow.lock();
    // If anything else took the panel during the wait, it has its own phase and window state,
    // which must stay untouched.
    if (!self || !flow || !self->content.get().holds(flow.get())) co_return;
    // Passing true suppresses overlayDidReplaceFlow(), which is meant for flows pushed out by
    // other content.
    self->setContent(NotchOverlayContent::scan(ScanMedia::idle), true);
    self->phase.set(NotchPhase::closed);
    self->deps_.window->hide();
}

void NotchOverlayController::startPromptWatch(std::shared_ptr<NotchOnboardingFlow> flow) {
    promptWatchTask_.cancel();
    promptWatchTask_ = spawn(executor_, watchPrompts(weak_from_this(), std::move(flow)));
}

Task<void> NotchOverlayController::watchPrompts(std::weak_ptr<NotchOverlayController> weakSelf,
                                                std::shared_ptr<NotchOnboardingFlow> flow) {
    bool previousYielded = false;
    bool firstPass = true;
    for (;;) {
        {
            if (isCancelled()) break;
            auto self = weakSelf.lock();
            if (!self || !self->content.get().holds(flow.get())) break;
            // Cheapest first: the desktop is asked only when the flow itself
            // is not waiting for a prompt.
            const bool yield = flow->isAwaitingSystemPrompt() || self->deps_.prompts->isSystemDialogOnScreen() ||
                               flow->shouldYieldToSystemSettings();
            // Written on every pass, so a prompt that appears or goes is followed within about 0.2
            // s.
            self->deps_.window->setYielded(yield);
            if (!firstPass && previousYielded && !yield && self->phase.get() == NotchPhase::onboarding) {
                // The prompt has gone: take the keyboard back.
                self->updateInteractivity();
            }
            previousYielded = yield;
            firstPass = false;
        }
        const bool slept = co_await sleepFor(promptWatchInterval);
        (void)slept;  // a cancelled sleep ends the loop at the next pass
    }
    if (isCancelled()) co_return;  // the next flow's watch owns the yield state
    // Reached when the content moved on without a new watch; otherwise the window would stay
    // stepped aside for whatever shows next.
    if (auto self = weakSelf.lock()) self->deps_.window->setYielded(false);
}

// ----- the views

void NotchOverlayController::activateFromHover() {
    if (!deps_.settings->retryOnHover.get()) return;
    const NotchPhase now = phase.get();
    if (now != NotchPhase::closed && now != NotchPhase::failure) return;
    // The callback is copied out first, since running it may replace or clear onActivate.
    if (auto callback = onActivate.get()) {
        cancelResolve();
        // Unarmed means a preview, whose panel is put back to scanning here; when armed, the phase
        // is left to the callback.
        if (!isArmed.get()) {
            activeUnlockStyle.set(effectiveStyle());
            setContent(NotchOverlayContent::scan(ScanMedia::idle));
            phase.set(NotchPhase::scanning);
            updateInteractivity();
        }
        callback();
        return;
    }
    // With nothing to retry, the hover closes the failure early. After a hover at 2 s the panel is
    // closed at 2.7 s, and the 5 s hold later finds it closed and does nothing.
    if (now == NotchPhase::failure) spawn(executor_, runCollapse(weak_from_this()));
}

void NotchOverlayController::activateFromRetryHint() {
    const NotchPhase now = phase.get();
    if (retryHint.get() != RetryHint::hover() || !isArmed.get()) return;
    if (now != NotchPhase::closed && now != NotchPhase::failure) return;
    auto callback = onActivate.get();
    if (!callback) return;
    // Cleared before the callback runs, so a hint set by the callback survives.
    retryHint.set(std::nullopt);
    cancelResolve();
    callback();
}

}  // namespace tavi
