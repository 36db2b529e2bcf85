/*
 * Plays the overlay's phase sequence on executor timers and logs the calls made to it. A scan ends
 * through resolve, which holds a result before collapsing, or through collapse, which skips the
 * result; both end at closed. At most one phase change is pending, held in timer_.
 */
#include "tests/unlock/FakeNotchOverlay.hpp"

#include <chrono>

namespace tavi::test {

void FakeNotchOverlay::arm(std::function<void()> onActivate) {
    calls.push_back("arm");
    armed_ = true;
    onActivate_ = std::move(onActivate);
    enter(NotchPhase::closed);
}

void FakeNotchOverlay::disarm() {
    calls.push_back("disarm");
    armed_ = false;
    onActivate_ = nullptr;
    if (hint_) setRetryHint(std::nullopt);
    // A success or collapse keeps its timer and runs on to closed; a failure hold is cut short
    // here.
    if (phase_ != NotchPhase::success && phase_ != NotchPhase::collapsing) enter(NotchPhase::closed);
}

void FakeNotchOverlay::beginScan() {
    calls.push_back("beginScan");
    if (hint_) setRetryHint(std::nullopt);
    // Latched so that a style change during the scan doesn't alter the hold in resolve.
    scanStyle_ = animationStyle;
    enter(NotchPhase::scanning);
}

void FakeNotchOverlay::collapse() {
    calls.push_back("collapse");
    if (phase_ != NotchPhase::scanning) return;
    enter(NotchPhase::collapsing);
    after(collapseDuration, NotchPhase::closed);
}

void FakeNotchOverlay::resolve(bool success, std::optional<Duration> failureHold) {
    std::string call = success ? "resolve success" : "resolve failure";
    if (failureHold) {
        call +=
            " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*failureHold).count()) + "ms";
    }
    calls.push_back(call);
    Duration hold = success ? successHold : failureHold.value_or(defaultFailureHold);
    // Overrides even a given failureHold, though the recorded text still shows that value.
    if (scanStyle_ == UnlockAnimationStyle::none) hold = plainHold;
    enter(success ? NotchPhase::success : NotchPhase::failure);
    after(hold, NotchPhase::collapsing);
}

void FakeNotchOverlay::setRetryHint(std::optional<RetryHint> hint) {
    // Equal hints return early, so hintWrites counts changes, not calls.
    if (hint == hint_) return;
    hint_ = hint;
    ++hintWrites;
}

bool FakeNotchOverlay::hover() {
    if (!armed_ || !retryOnHover || !onActivate_) return false;
    if (phase_ == NotchPhase::scanning || phase_ == NotchPhase::success || phase_ == NotchPhase::collapsing ||
        phase_ == NotchPhase::onboarding) {
        return false;
    }
    // The copy keeps the function alive if it calls arm or disarm, which replace onActivate_.
    auto callback = onActivate_;
    callback();
    return true;
}

void FakeNotchOverlay::enter(NotchPhase phase) {
    // Otherwise an earlier timer could later overwrite the new phase.
    timer_.cancel();
    timer_ = {};
    phase_ = phase;
}

void FakeNotchOverlay::after(Duration delay, NotchPhase next) {
    timer_ = executor_.postAfter(delay, [this, next] {
        timer_ = {};
        phase_ = next;
        // After a success, closed comes at 1700 + 700 = 2400 ms.
        if (next == NotchPhase::collapsing) after(collapseDuration, NotchPhase::closed);
    });
}

}  // namespace tavi::test
