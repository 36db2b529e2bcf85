#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/unlock/ScanPolicy.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavi {

// What the overlay at the top of the display is showing.
enum class NotchPhase { closed = 0, scanning = 1, success = 2, failure = 3, collapsing = 4, onboarding = 5 };
// The case name: "closed", "scanning", ...
std::string_view word(NotchPhase phase);

// The hint the overlay shows beside a scan or after a failed one.
class RetryHint {
public:
    enum class Case { guidance, hover, useSystemUnlock, pressKey, accessibilityMissing };

    static RetryHint guidance(ScanGuidance::Advice advice) { return RetryHint(Case::guidance, advice); }
    static RetryHint hover() { return RetryHint(Case::hover); }
    static RetryHint useSystemUnlock() { return RetryHint(Case::useSystemUnlock); }
    static RetryHint pressKey() { return RetryHint(Case::pressKey); }
    static RetryHint accessibilityMissing() { return RetryHint(Case::accessibilityMissing); }

    Case kind() const { return kind_; }
    // The advice of a guidance hint; none for the other cases.
    std::optional<ScanGuidance::Advice> advice() const { return advice_; }

    friend bool operator==(const RetryHint&, const RetryHint&) = default;

private:
    explicit RetryHint(Case kind, std::optional<ScanGuidance::Advice> advice = std::nullopt)
        : kind_(kind), advice_(advice) {}
    Case kind_;
    std::optional<ScanGuidance::Advice> advice_;
};

// What the unlock engine asks of the overlay. The overlay controller of the
// user interface implements it; the engine only calls it, on the main executor.
class NotchOverlay {
public:
    virtual ~NotchOverlay() = default;

    // Shows the closed panel, ready to call `onActivate` when the user hovers
    // over it (under the overlay's own rules).
    virtual void arm(std::function<void()> onActivate) = 0;
    // Forgets the callback and the hint; closes unless showing success or collapsing.
    virtual void disarm() = 0;
    // Clears the hint and enters the scanning phase.
    virtual void beginScan() = 0;
    // While scanning: collapses back to closed.
    virtual void collapse() = 0;
    // Shows success or failure, holds it (a failure for `failureHold`, or the
    // overlay's own failure hold when none), then collapses to closed.
    virtual void resolve(bool success, std::optional<Duration> failureHold) = 0;

    virtual bool isArmed() const = 0;
    virtual NotchPhase phase() const = 0;
    virtual std::optional<RetryHint> retryHint() const = 0;
    // Writes only a different value.
    virtual void setRetryHint(std::optional<RetryHint> hint) = 0;
    // Whether the screen the overlay would appear on is present.
    virtual bool hasTargetScreen() const = 0;
};

// How often and how long waitUntilClosed looks at the overlay.
inline constexpr Duration overlayClosePollInterval = std::chrono::milliseconds(100);
inline constexpr Duration overlayCloseWaitLimit = std::chrono::milliseconds(5700);

// Inside a task: returns once the overlay's phase is closed (or the overlay
// is gone), when the task is cancelled, or after 5.7 s, looking every 0.1 s.
Task<void> waitUntilClosed(std::weak_ptr<const NotchOverlay> overlay);

}  // namespace tavi
