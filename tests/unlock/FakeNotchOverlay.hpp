#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/security/SettingsEnums.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {

// The overlay as the engine sees it, with the real hold times run on the
// given executor's clock: success 1.7 s, failure the given hold or 5 s (0.4 s
// with the animation style "none"), then a 0.7 s collapse to closed. Every
// call is recorded as a short text ("arm", "resolve failure 1500ms", ...).
class FakeNotchOverlay final : public NotchOverlay {
public:
    static constexpr Duration successHold = std::chrono::milliseconds(1700);
    static constexpr Duration defaultFailureHold = std::chrono::seconds(5);
    static constexpr Duration plainHold = std::chrono::milliseconds(400);
    static constexpr Duration collapseDuration = std::chrono::milliseconds(700);

    explicit FakeNotchOverlay(Executor& executor) : executor_(executor) {}
    ~FakeNotchOverlay() override { timer_.cancel(); }

    void arm(std::function<void()> onActivate) override;
    void disarm() override;
    void beginScan() override;
    void collapse() override;
    void resolve(bool success, std::optional<Duration> failureHold) override;
    bool isArmed() const override { return armed_; }
    NotchPhase phase() const override { return phase_; }
    std::optional<RetryHint> retryHint() const override { return hint_; }
    void setRetryHint(std::optional<RetryHint> hint) override;
    bool hasTargetScreen() const override { return targetScreen; }

    // The user hovers over the panel: calls the activation callback when
    // armed, hover retries are on and no scan, success or collapse is showing.
    bool hover();

    // The style beginScan takes, as the settings would give it.
    UnlockAnimationStyle animationStyle = UnlockAnimationStyle::original;
    bool retryOnHover = true;
    bool targetScreen = true;

    std::vector<std::string> calls;
    int hintWrites = 0;

private:
    void enter(NotchPhase phase);
    void after(Duration delay, NotchPhase next);

    Executor& executor_;
    bool armed_ = false;
    std::function<void()> onActivate_;
    NotchPhase phase_ = NotchPhase::closed;
    std::optional<RetryHint> hint_;
    UnlockAnimationStyle scanStyle_ = UnlockAnimationStyle::original;
    TimerHandle timer_;
};

}  // namespace tavi::test
