/*
 * Provides the doubles that overlay tests put around the controller: a window that logs its calls,
 * a screen source whose list the test edits, and an onboarding flow with settable answers. Each
 * implements an overlay interface, so the code under test needs no special path. Questions are
 * answered from the fields as they are at that moment, while changes are announced through
 * registered handlers. Editing the screen list calls no handler by itself, so changed() has to
 * follow the edit.
 */
#pragma once

#include "Tavi/overlay/NotchOnboardingFlow.hpp"
#include "Tavi/overlay/NotchWindowing.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {

// The overlay window as the controller drives it: every call recorded as a
// short text ("show", "hide", "interactive 1 key 0", "yield 1", ...).
class RecordingNotchWindow final : public NotchWindowing {
public:
    // The first show() makes the window exist, and it goes on existing after hide().
    void show() override {
        calls.push_back("show");
        exists_ = true;
        visible_ = true;
    }
    void hide() override {
        calls.push_back("hide");
        // The call is already logged at this point, so a test can see a hide() that came before
        // any window; only the state is left alone.
        if (!exists_) return;
        visible_ = false;
    }
    bool exists() const override { return exists_; }
    bool isVisible() const override { return visible_; }
    void layoutNow() override { calls.push_back("layout"); }
    // Logs each call, even one that changes nothing. An activation also needs an existing window:
    // setInteractive(true, true) before show() logs "interactive 1 key 1" but leaves `activations`
    // at 0.
    void setInteractive(bool interactive, bool makeKey) override {
        calls.push_back(std::string("interactive ") + (interactive ? "1" : "0") + " key " + (makeKey ? "1" : "0"));
        interactive_ = interactive;
        if (interactive && makeKey && exists_) ++activations;
    }
    void setYielded(bool yielded) override {
        // A repeated value or a missing window touches neither the flag nor the log, so each yield
        // entry marks a real change. The real controller likewise forgets a yield made before its
        // first show().
        if (yielded == yielded_ || !exists_) return;
        yielded_ = yielded;
        calls.push_back(std::string("yield ") + (yielded ? "1" : "0"));
    }
    bool isYielded() const override { return yielded_; }
    // Rectangles and outlines are stored but not logged, so they don't get into comparisons of
    // `calls`.
    void setInteractiveContentRect(std::optional<Rect> rect) override { rect_ = rect; }
    std::optional<Rect> interactiveContentRect() const override { return rect_; }
    void setRetryHintRect(std::optional<Rect> rect) override { hintRect_ = rect; }
    std::optional<Rect> retryHintRect() const { return hintRect_; }
    void updateMouseIgnoring() override {}
    void setVisibleOutline(std::optional<std::vector<Rect>> outline) override { outline_ = std::move(outline); }
    void setOnScreenParametersChanged(std::function<void()> handler) override { onScreens_ = std::move(handler); }

    // The desktop's screens changed.
    void screensChanged() {
        // A test may call this before a handler has been registered.
        if (onScreens_) onScreens_();
    }
    bool isInteractive() const { return interactive_; }
    // The calls since the last look, then forgotten.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    int activations = 0;

private:
    bool exists_ = false;
    std::optional<Rect> hintRect_;
    bool visible_ = false;
    bool interactive_ = false;
    bool yielded_ = false;
    std::optional<Rect> rect_;
    std::optional<std::vector<Rect>> outline_;
    std::function<void()> onScreens_;
};

// Screens the test describes; the first is the main screen unless said otherwise.
class DescribedScreens final : public OverlayScreens {
public:
    std::vector<OverlayScreen> screens() const override { return list; }
    std::optional<OverlayScreen> mainScreen() const override {
        if (list.empty()) return std::nullopt;
        // An index past the end falls back to the first screen, so a test can shrink `list`
        // without resetting `mainIndex`. With one screen and an index of 1, screen 0 is the main
        // one.
        return list.at(mainIndex < list.size() ? mainIndex : 0);
    }
    Subscription observeChanges(std::function<void()> handler) override { return changed_.connect(std::move(handler)); }
    void changed() { changed_.emit(); }

    std::vector<OverlayScreen> list;
    std::size_t mainIndex = 0;

private:
    Signal<> changed_;
};

// A pill screen named by its output.
inline OverlayScreen pillScreen(std::string name, Rect frame) {
    OverlayScreen screen;
    screen.name = std::move(name);
    screen.frame = frame;
    return screen;
}
// A screen with a camera notch: `inset` high, with usable strips beside it.
inline OverlayScreen notchScreen(std::string name, Rect frame, double inset, std::optional<double> left,
                                 std::optional<double> right) {
    OverlayScreen screen = pillScreen(std::move(name), frame);
    // For example, a 1728-wide frame with strips of 764 on both sides leaves 200 for the notch
    // between them.
    screen.topSafeAreaInset = inset;
    screen.auxiliaryTopLeftWidth = left;
    screen.auxiliaryTopRightWidth = right;
    return screen;
}

// An onboarding flow the test steers.
class ScriptedOnboardingFlow final : public NotchOnboardingFlow {
public:
    OnboardingStep currentStep() const override { return step; }
    Subscription observeStep(std::function<void(OnboardingStep)> handler) override {
        return stepChanged_.connect(std::move(handler));
    }
    bool isAwaitingSystemPrompt() const override { return awaitingPrompt; }
    bool shouldYieldToSystemSettings() const override { return yieldToSettings; }
    void overlayDidReplaceFlow() override { ++replacedCount; }

    OnboardingStep step = OnboardingStep::intro;
    bool awaitingPrompt = false;
    bool yieldToSettings = false;
    int replacedCount = 0;

private:
    Signal<OnboardingStep> stepChanged_;
};

}  // namespace tavi::test
