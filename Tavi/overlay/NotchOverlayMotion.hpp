#pragma once

#include <functional>
#include <memory>

#include "Tavi/base/Executor.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/overlay/TimingCurve.hpp"
#include "Tavi/platform/haptics/HapticFeedback.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

// What the motion reads of the overlay controller at a change.
struct NotchMotionInput {
    NotchPhase phase = NotchPhase::closed;
    bool isPhysicalNotch = false;
    bool isPillDocked = false;
};

// The moving half of the overlay view: how its own state follows the
// controller's phase. The panel opens out of the notch and folds back with
// springs (a pill first drops into place and then opens, first closes and then
// rises), the scan media breathe while a scan runs, the minimal style's lock
// opens on success, and a hover can start a scan. Each flag of the view state
// has an animated presentation value (0 to 1) that the view draws.
//
// Runs on the main executor; delays are executor timers, cancelled by the next
// change (never by a generation count). Reduce Motion (asked at the moment an
// animation starts) makes every change take effect at once, and the scan pulse
// does not run: a breathing picture is exactly the motion it asks to avoid.
class NotchOverlayMotion {
public:
    static constexpr double expansionResponse = 0.45;
    static constexpr double openingDamping = 0.7;
    static constexpr double closingDamping = 1.0;
    static constexpr double positionSeconds = 0.25;
    static constexpr double pillOpenDelay = 0.16;
    static constexpr double pillHideDelay = 0.18;
    static constexpr double pulseFirstDelayAtNotch = 0.6;
    static constexpr double pulseFirstDelayAsPill = 0.76;
    static constexpr double pulseFade = 0.4;
    static constexpr double pulseRest = 0.05;
    static constexpr double pulseStopSeconds = 0.2;
    static constexpr double hoverSeconds = 0.18;
    static constexpr double lockResponse = 0.4;

    struct Hooks {
        // Whether to give haptic feedback (the setting), asked at each event.
        std::function<bool()> hapticsEnabled;
        platform::HapticFeedback* haptics = nullptr;
        // The controller's hover activation.
        std::function<void()> activateFromHover;
        // Any state or presentation change: the view repaints.
        std::function<void()> changed;
    };

    NotchOverlayMotion(Executor& executor, Hooks hooks,
                       const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
    ~NotchOverlayMotion();
    NotchOverlayMotion(const NotchOverlayMotion&) = delete;
    NotchOverlayMotion& operator=(const NotchOverlayMotion&) = delete;

    // The view came on screen: snap to the targets without animation.
    void appear(const NotchMotionInput& input);
    // The view left the screen: the pulse stops (a pending choreography step does not).
    void disappear();
    // The controller's phase changed (not called for a write of the same phase).
    void phaseChanged(NotchPhase oldPhase, const NotchMotionInput& input);
    // The pill docked or undocked.
    void dockChanged(const NotchMotionInput& input);
    // The pointer entered or left the panel.
    void hover(bool entered);

    // The view state.
    bool isHovering() const { return isHovering_; }
    bool visualIsExpanded() const { return visualIsExpanded_; }
    bool visualIsPositioned() const { return visualIsPositioned_; }
    bool isMinimalLockOpen() const { return isMinimalLockOpen_; }
    bool isScanPulseDimmed() const { return isScanPulseDimmed_; }
    bool hasPendingChoreographyStep() const;
    bool isScanPulseRunning() const;

    // Presentation values now, 0 (false) to 1 (true); a spring may pass 1.
    double expansion() const { return expansion_.value(executor_.now()); }
    double position() const { return position_.value(executor_.now()); }
    double hoverAmount() const { return hover_.value(executor_.now()); }
    double pulseDim() const { return dim_.value(executor_.now()); }
    double lockOpen() const { return lock_.value(executor_.now()); }
    // Whether any presentation value is still moving.
    bool isAnimating() const;

    struct Pulse;  // shared with the pulse's timers, which hold it weakly

private:
    std::optional<TimingCurve> curve(TimingCurve wanted) const;
    void choreograph(const NotchMotionInput& input);
    void setExpanded(bool expanded);
    void setPositioned(bool positioned);
    void startPulse(bool isPhysicalNotch);
    void stopPulse();
    void syncLock(NotchPhase phase);
    void perform(platform::HapticPattern pattern);
    void notify();

    Executor& executor_;
    Hooks hooks_;
    const TaviDesktopPreferences& desktop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool isHovering_ = false;
    bool visualIsExpanded_ = false;
    bool visualIsPositioned_ = false;
    bool isMinimalLockOpen_ = false;
    bool isScanPulseDimmed_ = false;
    TimerHandle choreographyStep_;
    std::shared_ptr<Pulse> pulse_;

    AnimatedValue expansion_;
    AnimatedValue position_;
    AnimatedValue hover_;
    AnimatedValue dim_;
    AnimatedValue lock_;
};

}  // namespace tavi
