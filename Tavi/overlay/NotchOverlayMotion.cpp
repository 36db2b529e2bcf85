/*
 * Turns phase, dock and hover changes into animated values for the panel. Each input is reduced to
 * an expanded and a positioned target, compared with the targets last set; when both differ, one
 * moves now and the other after a delay. A chain of timers dims and brightens the panel while it
 * scans. appear() sets the starting targets without motion, and later changes are measured from
 * them. Changes are announced through a hook, and isAnimating() tells whether values are still
 * moving.
 */
#include "Tavi/overlay/NotchOverlayMotion.hpp"

#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/NotchPanelLayout.hpp"

namespace tavi {
namespace {

Duration secondsToDuration(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The identity of one running pulse. Its timers hold it weakly, so dropping pulse_ is enough to
// end the chain.
struct NotchOverlayMotion::Pulse {
    NotchOverlayMotion* motion;
    TimerHandle next;
};

NotchOverlayMotion::NotchOverlayMotion(Executor& executor, Hooks hooks, const TaviDesktopPreferences& desktop)
    : executor_(executor), hooks_(std::move(hooks)), desktop_(desktop) {}

NotchOverlayMotion::~NotchOverlayMotion() {
    *alive_ = false;
    // The pending step captures this and must not fire once the object is gone.
    choreographyStep_.cancel();
    if (pulse_) pulse_->next.cancel();
}

// Under reduced motion no curve is handed on, so the values are set as in appear(), and callers
// need no case of their own.
std::optional<TimingCurve> NotchOverlayMotion::curve(TimingCurve wanted) const {
    if (TaviMotion::reduceMotion(desktop_)) return std::nullopt;
    return wanted;
}

void NotchOverlayMotion::appear(const NotchMotionInput& in) {
    visualIsExpanded_ = notchTargetExpanded(in.phase);
    visualIsPositioned_ = notchTargetPositioned(in.phase, in.isPhysicalNotch, in.isPillDocked);
    const MonoTime now = executor_.now();
    expansion_.set(visualIsExpanded_ ? 1 : 0, std::nullopt, now);
    position_.set(visualIsPositioned_ ? 1 : 0, std::nullopt, now);
    if (in.phase == NotchPhase::scanning) {
        startPulse(in.isPhysicalNotch);
    } else {
        stopPulse();
    }
    syncLock(in.phase);
    notify();
}

void NotchOverlayMotion::disappear() {
    // The dimmed flag is left as it is; the next stopPulse() sees it and fades the dimming out.
    if (pulse_) {
        pulse_->next.cancel();
        pulse_.reset();
    }
}

void NotchOverlayMotion::phaseChanged(NotchPhase, const NotchMotionInput& in) {
    // The previous phase is not needed, as the targets last set already tell where the panel
    // stands.
    choreograph(in);
    if (in.phase == NotchPhase::scanning) {
        startPulse(in.isPhysicalNotch);
    } else {
        stopPulse();
    }
    syncLock(in.phase);
    if (in.phase == NotchPhase::success) perform(platform::HapticPattern::levelChange);
    notify();
}

void NotchOverlayMotion::dockChanged(const NotchMotionInput& in) {
    choreograph(in);
    notify();
}

void NotchOverlayMotion::hover(bool entered) {
    isHovering_ = entered;
    hover_.set(entered ? 1 : 0, curve(TimingCurve::easeOut(hoverSeconds)), executor_.now());
    notify();
    // Leaving just fades the highlight; the haptic and the activation belong to entering.
    if (!entered) return;
    perform(platform::HapticPattern::generic);
    if (hooks_.activateFromHover) hooks_.activateFromHover();
}

void NotchOverlayMotion::setExpanded(bool expanded) {
    // The flag records the target, not the animated value, so choreograph() can compare against it
    // while the spring is still moving.
    visualIsExpanded_ = expanded;
    const TaviSpring spring{expansionResponse, expanded ? openingDamping : closingDamping};
    expansion_.set(expanded ? 1 : 0, curve(TimingCurve::spring(spring)), executor_.now());
}

void NotchOverlayMotion::setPositioned(bool positioned) {
    visualIsPositioned_ = positioned;
    position_.set(positioned ? 1 : 0, curve(TimingCurve::easeOut(positionSeconds)), executor_.now());
}

void NotchOverlayMotion::choreograph(const NotchMotionInput& in) {
    // A step waiting from an earlier change is dropped first. Suppose both flags go from false to
    // true: the position moves now and the expansion waits. If both targets return to false before
    // the delay ends, the expansion already matches and the position alone moves back.
    choreographyStep_.cancel();
    choreographyStep_ = {};
    const bool expanded = notchTargetExpanded(in.phase);
    const bool positioned = notchTargetPositioned(in.phase, in.isPhysicalNotch, in.isPillDocked);
    const bool expansionDiffers = expanded != visualIsExpanded_;
    const bool positionDiffers = positioned != visualIsPositioned_;
    if (!expansionDiffers && !positionDiffers) return;
    if (!expansionDiffers) {
        setPositioned(positioned);
        return;
    }
    if (!positionDiffers) {
        setExpanded(expanded);
        return;
    }
    // The weak pointer expires together with the object, which the delayed steps check before
    // touching any member.
    std::weak_ptr<bool> alive = alive_;
    if (expanded) {
        // A hidden pill drops into place, then opens.
        setPositioned(positioned);
        choreographyStep_ = executor_.postAfter(secondsToDuration(pillOpenDelay), [this, alive] {
            if (alive.expired()) return;
            setExpanded(true);
            notify();
        });
    } else {
        // An open pill closes, then rises out of sight.
        setExpanded(false);
        choreographyStep_ = executor_.postAfter(secondsToDuration(pillHideDelay), [this, alive, positioned] {
            if (alive.expired()) return;
            setPositioned(positioned);
            notify();
        });
    }
}

bool NotchOverlayMotion::hasPendingChoreographyStep() const { return choreographyStep_.isPending(); }

bool NotchOverlayMotion::isScanPulseRunning() const { return pulse_ != nullptr; }

void NotchOverlayMotion::startPulse(bool isPhysicalNotch) {
    // A running pulse is kept, so a repeated scanning phase does not reset its rhythm.
    if (pulse_) return;
    if (TaviMotion::reduceMotion(desktop_)) return;
    pulse_ = std::make_shared<Pulse>(Pulse{this, {}});
    const double firstDelay = isPhysicalNotch ? pulseFirstDelayAtNotch : pulseFirstDelayAsPill;
    // Each beat flips the dimmed state with a 0.4 s fade and comes back 0.45 s later.
    struct Beat {
        static void schedule(const std::shared_ptr<Pulse>& pulse, Duration after, bool dim) {
            // The timer is stored in the pulse, so a strong capture would make the pulse keep
            // itself alive.
            std::weak_ptr<Pulse> weak = pulse;
            pulse->next = pulse->motion->executor_.postAfter(after, [weak, dim] {
                auto p = weak.lock();
                // The identity check also ends the chain when a newer pulse has taken this one's
                // place. The local pointer keeps the pulse alive through the callback, even if
                // notify() leads to stopPulse().
                if (!p || p->motion->pulse_ != p) return;
                NotchOverlayMotion& m = *p->motion;
                m.isScanPulseDimmed_ = dim;
                m.dim_.set(dim ? 1 : 0, m.curve(TimingCurve::easeInOut(pulseFade)), m.executor_.now());
                m.notify();
                // The state flips each time, so a full cycle of dim and bright takes twice
                // pulseFade + pulseRest.
                schedule(p, secondsToDuration(pulseFade + pulseRest), !dim);
            });
        }
    };
    Beat::schedule(pulse_, secondsToDuration(firstDelay), true);
}

void NotchOverlayMotion::stopPulse() {
    if (pulse_) {
        pulse_->next.cancel();
        pulse_.reset();
    }
    // Checked apart from the pulse, because disappear() can leave the dimming behind without one.
    if (isScanPulseDimmed_) {
        isScanPulseDimmed_ = false;
        dim_.set(0, curve(TimingCurve::easeOut(pulseStopSeconds)), executor_.now());
    }
}

void NotchOverlayMotion::syncLock(NotchPhase phase) {
    if (phase == NotchPhase::collapsing) return;  // the lock keeps its state while the panel folds
    const bool open = phase == NotchPhase::success;
    if (open == isMinimalLockOpen_) return;
    isMinimalLockOpen_ = open;
    lock_.set(open ? 1 : 0, curve(TimingCurve::spring({lockResponse, 1.0})), executor_.now());
}

void NotchOverlayMotion::perform(platform::HapticPattern pattern) {
    if (!hooks_.haptics) return;
    // An unset hapticsEnabled hook counts as enabled.
    if (hooks_.hapticsEnabled && !hooks_.hapticsEnabled()) return;
    hooks_.haptics->perform(pattern);
}

void NotchOverlayMotion::notify() {
    if (hooks_.changed) hooks_.changed();
}

bool NotchOverlayMotion::isAnimating() const {
    // Between two fades this can be false while the pulse still runs; the next beat announces
    // itself through notify().
    const MonoTime now = executor_.now();
    return expansion_.isAnimating(now) || position_.isAnimating(now) || hover_.isAnimating(now) ||
           dim_.isAnimating(now) || lock_.isAnimating(now);
}

}  // namespace tavi
