#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/overlay/NotchGeometry.hpp"
#include "Tavi/overlay/NotchOnboardingFlow.hpp"
#include "Tavi/overlay/NotchOverlayContent.hpp"
#include "Tavi/overlay/NotchWindowing.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/platform/prompts/SystemPrompts.hpp"
#include "Tavi/security/SettingsEnums.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// The one model behind the notch overlay: the black panel at the top centre
// of the target screen that shows each unlock scan, its outcome, retry hints
// and the onboarding flows. Made once by the application and passed down; the
// unlock engine reaches it through NotchOverlayEngineAdapter.
//
// Everything runs on the main executor. Delayed steps re-check the state they
// depend on after their wait and do nothing when another operation has taken
// over; only the hold after resolve() is a stored, cancellable task.
//
// Observed state (read by the views; written only by the controller, except
// `retryHint`, which the unlock engine sets):
//   phase              closed, scanning, success, failure, collapsing, onboarding
//   content            scan(idle | success | failure) or onboarding(flow)
//   geometry           the closed notch or pill size of the target screen;
//                      notifies on every write
//   isArmed            the panel waits at the notch for a hover
//   isPillDocked       the closed pill has moved into its place (the view
//                      animates the change)
//   retryHint          the hint under the panel, or none
//   activeUnlockStyle  the animation style of the current scan or preview
//   onActivate         what a hover activation calls; notifies on every write
//   hasPrimedWindow    the window has been shown and laid out once
// Views call activateFromHover(), activateFromRetryHint() and hand the panel's
// interactive frame to windowController().
class NotchOverlayController : public std::enable_shared_from_this<NotchOverlayController> {
public:
    struct Dependencies {
        std::shared_ptr<TaviSettings> settings;
        std::shared_ptr<OverlayScreens> screens;
        std::shared_ptr<NotchWindowing> window;
        std::shared_ptr<platform::SystemPrompts> prompts;
    };

    static constexpr Duration successHoldDuration = std::chrono::milliseconds(1700);
    static constexpr Duration failureHoldDuration = std::chrono::seconds(5);
    static constexpr Duration collapseAnimationDuration = std::chrono::milliseconds(700);
    // The hold of any outcome when the scan shows no animation.
    static constexpr Duration plainHoldDuration = std::chrono::milliseconds(400);
    static constexpr Duration closePollInterval = std::chrono::milliseconds(100);
    static constexpr Duration promptWatchInterval = std::chrono::milliseconds(200);

    // The geometry comes from the main screen. Registers with the window for
    // screen changes; makes no window yet.
    static std::shared_ptr<NotchOverlayController> make(Dependencies dependencies, Executor& mainExecutor);
    ~NotchOverlayController();

    NotchOverlayController(const NotchOverlayController&) = delete;
    NotchOverlayController& operator=(const NotchOverlayController&) = delete;

    Property<NotchPhase> phase{NotchPhase::closed};
    Property<NotchOverlayContent> content{NotchOverlayContent::scan(ScanMedia::idle)};
    AlwaysNotifyProperty<NotchGeometry> geometry;
    Property<bool> isArmed{false};
    Property<bool> isPillDocked{false};
    Property<std::optional<RetryHint>> retryHint;
    Property<UnlockAnimationStyle> activeUnlockStyle{UnlockAnimationStyle::original};
    AlwaysNotifyProperty<std::function<void()>> onActivate;
    Property<bool> hasPrimedWindow{false};

    NotchWindowing& windowController() const { return *deps_.window; }

    // The screen the overlay appears on now (see notchTargetScreen); absent
    // only without any screen.
    std::optional<OverlayScreen> targetScreen() const;

    // --- the unlock engine

    // Shows the closed panel at the notch, ready to call `onActivate` on a hover.
    void arm(std::function<void()> onActivate);
    // Withdraws the armed panel and closes the scan panel, except a success or
    // a collapse already running (which hide the window at their end). An
    // onboarding flow on screen is not the engine's to close: it stays.
    void disarm();
    // Shows the scanning panel (the window must be shown already, as arm does).
    void beginScan();
    // Closes a scanning panel that ends without an outcome; nothing otherwise.
    void collapse();
    // Shows the outcome, holds it (success 1.7 s; failure `failureHold` or 5 s;
    // 0.4 s for either when the style is none), then collapses over 0.7 s.
    void resolve(bool success, std::optional<Duration> failureHold);
    // Inside a task: returns once the phase is closed, after 5.7 s, when the
    // task is cancelled or when the controller is gone; looks every 0.1 s.
    static Task<void> waitUntilClosed(std::weak_ptr<NotchOverlayController> controller);

    // --- the settings window and the Face Lab

    // Shows a scanning panel without arming, in `style` (the settings' style
    // when none). A later resolve() shows the outcome and closes.
    void preview(std::optional<UnlockAnimationStyle> style, std::function<void()> onActivate);

    // --- onboarding

    // Shows `flow` in the panel, makes it the key window and watches for the
    // desktop's prompts while it is shown. A flow shown before is told that it
    // was replaced.
    void presentOnboarding(std::shared_ptr<NotchOnboardingFlow> flow);
    // Closes the panel when it shows `flow`; nothing when it shows anything
    // else (another flow, a scan).
    void dismissOnboarding(const NotchOnboardingFlow& flow);

    // --- the views

    // The pointer entered the panel.
    void activateFromHover();
    // The pointer entered the "hover" retry hint.
    void activateFromRetryHint();

    bool hasPendingResolve() const { return static_cast<bool>(resolveTask_) && !resolveTask_.isDone(); }
    bool isPromptWatchRunning() const { return static_cast<bool>(promptWatchTask_) && !promptWatchTask_.isDone(); }

private:
    NotchOverlayController(Dependencies dependencies, Executor& mainExecutor);
    void start();

    void refreshGeometry();
    UnlockAnimationStyle effectiveStyle() const;
    void updateInteractivity();
    void cancelResolve();
    // A flow that loses the panel to anything but its own dismissal is told.
    void setContent(NotchOverlayContent next, bool dismissingFlow = false);
    // Runs `step` now once the window has been shown, else shows the closed
    // panel first and runs `step` on a later turn.
    void primeWindowThen(std::function<void(NotchOverlayController&)> step);
    void startPromptWatch(std::shared_ptr<NotchOnboardingFlow> flow);

    static Task<void> runCollapse(std::weak_ptr<NotchOverlayController> weakSelf);
    static Task<void> holdThenCollapse(std::weak_ptr<NotchOverlayController> weakSelf, Duration hold);
    static Task<void> hideAfterUndock(std::weak_ptr<NotchOverlayController> weakSelf);
    static Task<void> closeDismissedFlow(std::weak_ptr<NotchOverlayController> weakSelf,
                                         std::weak_ptr<NotchOnboardingFlow> flow);
    static Task<void> watchPrompts(std::weak_ptr<NotchOverlayController> weakSelf,
                                   std::shared_ptr<NotchOnboardingFlow> flow);

    Dependencies deps_;
    Executor& executor_;
    TaskHandle resolveTask_;
    TaskHandle promptWatchTask_;
};

// The overlay port of the unlock engine, on the real controller.
class NotchOverlayEngineAdapter final : public NotchOverlay {
public:
    explicit NotchOverlayEngineAdapter(std::shared_ptr<NotchOverlayController> controller)
        : controller_(std::move(controller)) {}

    void arm(std::function<void()> onActivate) override { controller_->arm(std::move(onActivate)); }
    void disarm() override { controller_->disarm(); }
    void beginScan() override { controller_->beginScan(); }
    void collapse() override { controller_->collapse(); }
    void resolve(bool success, std::optional<Duration> failureHold) override {
        controller_->resolve(success, failureHold);
    }
    bool isArmed() const override { return controller_->isArmed.get(); }
    NotchPhase phase() const override { return controller_->phase.get(); }
    std::optional<RetryHint> retryHint() const override { return controller_->retryHint.get(); }
    void setRetryHint(std::optional<RetryHint> hint) override { controller_->retryHint.set(std::move(hint)); }
    bool hasTargetScreen() const override { return controller_->targetScreen().has_value(); }

    const std::shared_ptr<NotchOverlayController>& controller() const { return controller_; }

private:
    std::shared_ptr<NotchOverlayController> controller_;
};

}  // namespace tavi
