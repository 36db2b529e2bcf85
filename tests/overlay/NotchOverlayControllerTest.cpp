/*
 * Exercises the overlay controller through its phases: closed, scanning, success or failure,
 * collapsing and closed again, with onboarding as a separate branch. The tests call the controller
 * as the unlock engine, the settings preview or the pointer would, then read its observable
 * properties and the calls recorded by a fake window. Timed steps run in virtual time, and
 * settle() runs work that was put off to a later turn. Arming decides whether the window stays up
 * after a collapse, and an onboarding flow is tracked by identity, so late calls for an old flow
 * do nothing.
 */
#include "tests/overlay/OverlayFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavi::test {
namespace {

using namespace std::chrono_literals;

// Boundaries are checked one tick before and exactly on time, which pins a duration to the
// millisecond.
constexpr Duration kTick = 1ms;

// Brings the controller into a wanted phase through its public calls and counts hover activations.
// GoogleTest builds a new fixture for each test, but the tables below reuse one controller across
// their rows, so those loops end by disarming and waiting.
class NotchOverlayControllerTest : public OverlayFixture {
protected:
    // Puts the controller into `phase` the way its callers do.
    void enter(NotchPhase phase, bool armed = true) {
        // The callback only counts: it starts no scan, so the phase stays as it was after an
        // activation. The settle lets a pill dock before the phase is entered.
        if (armed) controller->arm([this] { ++activations; });
        settle();
        switch (phase) {
            case NotchPhase::closed: break;
            case NotchPhase::scanning: controller->beginScan(); break;
            case NotchPhase::success:
                controller->beginScan();
                controller->resolve(true, std::nullopt);
                break;
            // No hold is given, so the failure stays for the default 5 s unless something cancels
            // it.
            case NotchPhase::failure:
                controller->beginScan();
                controller->resolve(false, std::nullopt);
                break;
            case NotchPhase::collapsing:
                controller->beginScan();
                controller->collapse();
                break;
            case NotchPhase::onboarding: controller->presentOnboarding(flow); break;
        }
        settle();
        // A failed ASSERT in a helper returns from the helper alone; the calling test goes on, so
        // its later failures may just follow from this one.
        ASSERT_EQ(controller->phase.get(), phase);
    }

    int activations = 0;
    std::shared_ptr<ScriptedOnboardingFlow> flow = std::make_shared<ScriptedOnboardingFlow>();
};

// ----- holds and collapses in virtual time

struct HoldCase {
    const char* name;
    bool showAnimation;
    UnlockAnimationStyle style;
    bool success;
    // Passed to resolve as it is; nullopt asks for the default hold.
    std::optional<Duration> failureHold;
    // Time from resolve until the collapse begins, without the 700 ms of the collapse itself.
    Duration expectedHold;
    ScanMedia expectedMedia;
};

TEST_F(NotchOverlayControllerTest, OutcomesHoldForTheirTimeThenCollapseForSevenTenthsOfASecond) {
    // Success holds for 1.7 s whatever hold is passed. Failure holds for the given time or 5 s.
    // With the animation switched off both hold for 400 ms and show the idle media, even when the
    // caller asks for 3 s.
    const std::vector<HoldCase> cases = {
        {"success, original", true, UnlockAnimationStyle::original, true, std::nullopt, 1700ms, ScanMedia::success},
        {"success ignores a failure hold", true, UnlockAnimationStyle::minimal, true, 1500ms, 1700ms,
         ScanMedia::success},
        {"failure, default hold", true, UnlockAnimationStyle::original, false, std::nullopt, 5s, ScanMedia::failure},
        {"failure, given hold", true, UnlockAnimationStyle::original, false, 1500ms, 1500ms, ScanMedia::failure},
        {"style none, success", false, UnlockAnimationStyle::original, true, std::nullopt, 400ms, ScanMedia::idle},
        {"style none, failure with a hold", false, UnlockAnimationStyle::original, false, 3s, 400ms, ScanMedia::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->showUnlockAnimation.set(c.showAnimation);
        settings->unlockAnimationStyle.set(c.style);
        enter(NotchPhase::scanning);
        controller->resolve(c.success, c.failureHold);
        const NotchPhase outcome = c.success ? NotchPhase::success : NotchPhase::failure;
        EXPECT_EQ(controller->content.get(), NotchOverlayContent::scan(c.expectedMedia));

        // For the failure with a 1500 ms hold: still failure at 1499 ms, collapsing at 1500, still
        // collapsing at 2199, closed at 2200.
        advance(c.expectedHold - kTick);
        EXPECT_EQ(controller->phase.get(), outcome);
        advance(kTick);
        EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
        advance(NotchOverlayController::collapseAnimationDuration - kTick);
        EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
        advance(kTick);
        EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
        EXPECT_EQ(controller->content.get(), NotchOverlayContent::scan(ScanMedia::idle));
        // Armed: the window stays up, interactive, for the next hover.
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isInteractive());
        // Disarming a pill hides its window after 700 ms, so one second leaves the next row a
        // hidden, unarmed panel.
        controller->disarm();
        advance(1s);
    }
}

TEST_F(NotchOverlayControllerTest, AResolutionOfAnUnarmedPanelHidesTheWindowAtTheEndOfItsCollapse) {
    controller->preview(UnlockAnimationStyle::original, nullptr);
    // The first preview enters scanning on the next turn; without this settle the resolve would
    // arrive while the panel is still closed.
    settle();
    controller->resolve(true, std::nullopt);
    advance(1700ms + 700ms);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NotchOverlayControllerTest, ANewOperationCancelsThePendingHold) {
    enter(NotchPhase::failure);
    ASSERT_TRUE(controller->hasPendingResolve());
    controller->beginScan();
    EXPECT_FALSE(controller->hasPendingResolve());
    // Twice the default 5 s hold: a hold that survived beginScan would have moved the panel by
    // now.
    advance(10s);
    EXPECT_EQ(controller->phase.get(), NotchPhase::scanning);

    // arm leaves the hold running, but its collapse then finds the panel closed.
    controller->resolve(true, std::nullopt);
    // Arming puts the panel into closed at once, in the middle of the success hold.
    controller->arm(nullptr);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    std::vector<NotchPhase> seen;
    auto watch = controller->phase.observe([&](NotchPhase p) { seen.push_back(p); });
    // The old hold ends at 1.7 s and a collapse would end at 2.4 s, so 3 s covers both. An empty
    // list also shows that observing doesn't report the current value at registration.
    advance(3s);
    EXPECT_TRUE(seen.empty());
}

TEST_F(NotchOverlayControllerTest, CollapseActsOnlyOnAScanningPanel) {
    // Scanning is the one phase that collapse() may end. An outcome has to play out its hold, and
    // onboarding ends through its own dismissal.
    for (NotchPhase phase : {NotchPhase::closed, NotchPhase::success, NotchPhase::failure, NotchPhase::onboarding}) {
        SCOPED_TRACE(std::string(word(phase)));
        enter(phase);
        const auto contentBefore = controller->content.get();
        controller->collapse();
        settle();
        EXPECT_EQ(controller->phase.get(), phase);
        EXPECT_EQ(controller->content.get(), contentBefore);
        if (phase == NotchPhase::onboarding) controller->dismissOnboarding(*flow);
        controller->disarm();
        // The longest timer left by a row is the 5 s failure hold plus 700 ms of collapse; ten
        // seconds outlasts it.
        advance(10s);
    }
    enter(NotchPhase::scanning);
    controller->collapse();
    settle();
    EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
    advance(700ms);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
}

TEST_F(NotchOverlayControllerTest, WaitUntilClosedReturnsAtOnceWhenClosedAndGivesUpAfterFiveSevenSeconds) {
    // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
    // copied into the coroutine frame, while captures would die with the temporary lambda at the
    // first suspension. The weak pointer keeps the waiting task from holding the controller alive.
    auto waitAndTime = [&](MonoTime* finished) {
        spawn(scheduler, [](std::weak_ptr<NotchOverlayController> c, MonoTime* out, Executor* e) -> Task<void> {
            co_await NotchOverlayController::waitUntilClosed(c);
            *out = e->now();
        }(controller, finished, &scheduler));
    };
    MonoTime finished{};
    const MonoTime start = scheduler.now();
    waitAndTime(&finished);
    settle();
    // Equal times mean that the wait on a closed panel used up no virtual time.
    EXPECT_EQ(finished, start);

    enter(NotchPhase::scanning);  // never closes by itself
    const MonoTime waitStart = scheduler.now();
    // Reset to the zero time, which then marks a wait that has not finished.
    finished = {};
    waitAndTime(&finished);
    advance(6s);
    ASSERT_NE(finished, MonoTime{});
    // The limit of 5.7 s equals the default failure hold plus the collapse, 5 s + 0.7 s. The 100
    // ms above it leaves room for the wait to notice the end a little late.
    EXPECT_GE(finished - waitStart, 5700ms);
    EXPECT_LE(finished - waitStart, 5800ms);

    // A failure closes after its hold and collapse: the wait ends then.
    controller->resolve(false, 1500ms);
    const MonoTime resolvedAt = scheduler.now();
    finished = {};
    waitAndTime(&finished);
    advance(6s);
    EXPECT_GE(finished - resolvedAt, 2200ms);
    EXPECT_LE(finished - resolvedAt, 2300ms);
}

// ----- arming, disarming and the window

TEST_F(NotchOverlayControllerTest, ArmingAPillShowsItUndockedAndDocksItOnTheNextTurn) {
    // No settle follows, so the checks see the state within the same turn, before the docking that
    // waits for the next one.
    controller->arm([] {});
    EXPECT_TRUE(controller->isArmed.get());
    EXPECT_FALSE(controller->isPillDocked.get());
    EXPECT_TRUE(controller->hasPrimedWindow.get());
    // The order counts: the window is shown, made interactive without taking the keyboard, then
    // laid out. takeCalls() also empties the record, so later checks start fresh.
    EXPECT_EQ(window->takeCalls(), (std::vector<std::string>{"show", "interactive 1 key 0", "layout"}));
    settle();
    EXPECT_TRUE(controller->isPillDocked.get());
}

TEST_F(NotchOverlayControllerTest, ArmingANotchDocksAtOnce) {
    // The notch is 1512 - 656 - 656 = 200 wide. It has no undocked state to start from, so docking
    // needs no extra turn.
    screens->list = {notchScreen("eDP-1", {0, 0, 1512, 982}, 32, 656, 656)};
    controller->arm([] {});
    EXPECT_TRUE(controller->isPillDocked.get());
    EXPECT_EQ(controller->geometry.get(), (NotchGeometry{Size{200, 32}, true}));
}

TEST_F(NotchOverlayControllerTest, DisarmingAPillHidesTheWindowAfterTheUndockUnlessArmedAgain) {
    enter(NotchPhase::closed);
    // Drops the calls recorded while arming, so the next check sees just what disarming does.
    window->takeCalls();
    controller->disarm();
    // Input is given up at once, while the window itself stays for the 700 ms of the undock.
    EXPECT_EQ(window->takeCalls(), (std::vector<std::string>{"interactive 0 key 0"}));
    advance(700ms - kTick);
    EXPECT_TRUE(window->isVisible());
    advance(kTick);
    EXPECT_FALSE(window->isVisible());

    enter(NotchPhase::closed);
    controller->disarm();
    advance(300ms);
    // Arming again 300 ms into the undock must cancel the hide due at 700 ms; the following second
    // runs past that moment.
    controller->arm(nullptr);
    advance(1s);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(NotchOverlayControllerTest, DisarmingANotchHidesAtOnce) {
    screens->list = {notchScreen("eDP-1", {0, 0, 1512, 982}, 32, 656, 656)};
    enter(NotchPhase::scanning);
    // No time is advanced after this call: a notch has no undock to wait for, and a running scan
    // is dropped with it.
    controller->disarm();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
}

TEST_F(NotchOverlayControllerTest, DisarmingDuringASuccessLetsItPlayOutAndThenHides) {
    enter(NotchPhase::success);
    // Written directly to show that disarming clears the hint at once, although the success stays
    // on screen.
    controller->retryHint.set(RetryHint::pressKey());
    controller->disarm();
    EXPECT_FALSE(controller->isArmed.get());
    EXPECT_EQ(controller->retryHint.get(), std::nullopt);
    EXPECT_EQ(controller->phase.get(), NotchPhase::success);
    advance(1700ms);
    EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
    EXPECT_TRUE(window->isVisible());
    advance(700ms);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    // The panel was disarmed during the hold, so the end of the collapse hides the window instead
    // of leaving it up for the next hover.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NotchOverlayControllerTest, InteractivityFollowsArmingFailureAndOnboarding) {
    struct Case {
        NotchPhase phase;
        bool armed;
        bool interactive;
        bool key;
    };
    // The window takes input when the panel is armed, or when it shows a failure or onboarding.
    // Onboarding alone also takes the keyboard.
    const std::vector<Case> cases = {
        {NotchPhase::closed, true, true, false},     {NotchPhase::scanning, true, true, false},
        {NotchPhase::success, true, true, false},    {NotchPhase::failure, true, true, false},
        {NotchPhase::onboarding, false, true, true}, {NotchPhase::failure, false, true, false},
        {NotchPhase::scanning, false, false, false}, {NotchPhase::success, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(word(c.phase)) + (c.armed ? " armed" : " not armed"));
        // Calling arm() would defeat these rows, so a preview brings the panel into the phase
        // without arming it. Onboarding needs no such detour, since enter() can skip the arming.
        if (!c.armed && c.phase != NotchPhase::onboarding) {
            controller->preview(UnlockAnimationStyle::original, nullptr);
            settle();
            if (c.phase == NotchPhase::success) controller->resolve(true, std::nullopt);
            if (c.phase == NotchPhase::failure) controller->resolve(false, std::nullopt);
        } else {
            enter(c.phase, c.armed);
        }
        // The record isn't cleared between rows and holds other calls too, so the search runs from
        // the back to find the latest interactivity.
        const auto last = std::find_if(window->calls.rbegin(), window->calls.rend(),
                                       [](const std::string& call) { return call.starts_with("interactive"); });
        ASSERT_NE(last, window->calls.rend());
        EXPECT_EQ(*last, std::string("interactive ") + (c.interactive ? "1" : "0") + " key " + (c.key ? "1" : "0"));
        if (c.phase == NotchPhase::onboarding) controller->dismissOnboarding(*flow);
        controller->disarm();
        advance(10s);
    }
}

// ----- previews and the first presentation

TEST_F(NotchOverlayControllerTest, TheFirstPreviewShowsTheClosedPanelForOneTurn) {
    controller->preview(UnlockAnimationStyle::minimal, nullptr);
    // A window that was not up yet first shows the closed panel, and the scan starts on the next
    // turn. The style is already in place by then.
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->activeUnlockStyle.get(), UnlockAnimationStyle::minimal);
    settle();
    EXPECT_EQ(controller->phase.get(), NotchPhase::scanning);
    EXPECT_FALSE(window->isInteractive());  // a preview is not armed

    controller->resolve(false, std::nullopt);
    // Lets the default failure run out, 5 s plus 700 ms, so the second preview starts from a
    // closed panel.
    advance(10s);
    // Without a style the preview takes the one from the settings, not minimal from the earlier
    // preview.
    controller->preview(std::nullopt, nullptr);
    EXPECT_EQ(controller->phase.get(), NotchPhase::scanning);                        // straight on
    EXPECT_EQ(controller->activeUnlockStyle.get(), UnlockAnimationStyle::original);  // the settings' style
}

TEST_F(NotchOverlayControllerTest, TheFirstOnboardingShowsTheClosedPanelForOneTurn) {
    controller->presentOnboarding(flow);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    settle();
    EXPECT_EQ(controller->phase.get(), NotchPhase::onboarding);
    EXPECT_EQ(controller->content.get(), NotchOverlayContent::onboarding(flow));
    // Counts activations of the window, which is separate from the fixture's counter for hover
    // callbacks.
    EXPECT_EQ(window->activations, 1);

    controller->dismissOnboarding(*flow);
    advance(1s);
    controller->presentOnboarding(flow);
    // Read without a settle: on a later presentation the panel opens in the same turn.
    EXPECT_EQ(controller->phase.get(), NotchPhase::onboarding);
}

// ----- hover and retry-hint activation

TEST_F(NotchOverlayControllerTest, HoverActivationFollowsTheSettingThePhaseAndTheCallback) {
    struct Case {
        const char* name;
        bool retryOnHover;
        NotchPhase phase;
        bool armed;
        int expectedActivations;
        NotchPhase expectedPhase;
    };
    // Hover works on a closed or failed panel with the setting on. The expected phase equals the
    // starting one because the counting callback starts no scan.
    const std::vector<Case> cases = {
        {"armed closed", true, NotchPhase::closed, true, 1, NotchPhase::closed},
        {"armed failure", true, NotchPhase::failure, true, 1, NotchPhase::failure},
        {"setting off", false, NotchPhase::closed, true, 0, NotchPhase::closed},
        {"scanning", true, NotchPhase::scanning, true, 0, NotchPhase::scanning},
        {"success", true, NotchPhase::success, true, 0, NotchPhase::success},
        {"collapsing", true, NotchPhase::collapsing, true, 0, NotchPhase::collapsing},
        {"onboarding", true, NotchPhase::onboarding, false, 0, NotchPhase::onboarding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->retryOnHover.set(c.retryOnHover);
        // Cleared per row, since the fixture's counter runs on through the loop.
        activations = 0;
        enter(c.phase, c.armed);
        controller->activateFromHover();
        EXPECT_EQ(activations, c.expectedActivations);
        EXPECT_EQ(controller->phase.get(), c.expectedPhase);
        if (c.phase == NotchPhase::onboarding) controller->dismissOnboarding(*flow);
        controller->disarm();
        advance(10s);
    }
}

TEST_F(NotchOverlayControllerTest, HoverOverAFailedPanelCancelsItsHold) {
    enter(NotchPhase::failure);
    controller->activateFromHover();
    // The hold has to go: otherwise the panel would collapse at 5 s, underneath the scan that the
    // callback is meant to start.
    EXPECT_FALSE(controller->hasPendingResolve());
    advance(10s);
    EXPECT_EQ(controller->phase.get(), NotchPhase::failure);  // the engine's scan takes it from here
}

// On an unarmed panel no engine takes over after the callback, so the controller enters scanning
// itself.
TEST_F(NotchOverlayControllerTest, HoverOverAnUnarmedPreviewWithACallbackStartsItsScanHere) {
    int called = 0;
    controller->preview(UnlockAnimationStyle::original, [&] { ++called; });
    settle();
    controller->resolve(false, std::nullopt);
    // Changed after the preview began with the original style; the new scan must read the settings
    // again and come up as minimal.
    settings->unlockAnimationStyle.set(UnlockAnimationStyle::minimal);
    controller->activateFromHover();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(controller->phase.get(), NotchPhase::scanning);
    EXPECT_EQ(controller->activeUnlockStyle.get(), UnlockAnimationStyle::minimal);
    EXPECT_EQ(controller->content.get(), NotchOverlayContent::scan(ScanMedia::idle));
}

TEST_F(NotchOverlayControllerTest, HoverOverAFailedPreviewWithoutCallbackClosesItEarly) {
    controller->preview(UnlockAnimationStyle::original, nullptr);
    settle();
    controller->resolve(false, std::nullopt);
    // With no callback there is nothing to retry, so the hover cuts the 5 s hold short and the
    // collapse begins on the next turn.
    controller->activateFromHover();
    settle();
    EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
    advance(700ms);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NotchOverlayControllerTest, RetryHintActivationNeedsTheHoverHintAnArmedPanelAndACallback) {
    struct Case {
        const char* name;
        std::optional<RetryHint> hint;
        NotchPhase phase;
        bool retryOnHover;
        int expected;
    };
    // The hint has its own rules: it must be the hover hint, on an armed panel that is closed or
    // failed. The retryOnHover setting doesn't count here, unlike for hovering over the panel.
    const std::vector<Case> cases = {
        {"hover hint, closed", RetryHint::hover(), NotchPhase::closed, true, 1},
        {"hover hint, failure", RetryHint::hover(), NotchPhase::failure, true, 1},
        {"hover hint ignores the hover setting", RetryHint::hover(), NotchPhase::closed, false, 1},
        {"press-key hint", RetryHint::pressKey(), NotchPhase::closed, true, 0},
        {"no hint", std::nullopt, NotchPhase::closed, true, 0},
        {"hover hint while scanning", RetryHint::hover(), NotchPhase::scanning, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->retryOnHover.set(c.retryOnHover);
        activations = 0;
        enter(c.phase);
        // Set after enter(), so that no step on the way into the phase can change it.
        controller->retryHint.set(c.hint);
        controller->activateFromRetryHint();
        EXPECT_EQ(activations, c.expected);
        if (c.expected) {
            // A successful activation uses up the hint and cancels a pending hold; the rows that
            // expect no call skip both checks.
            EXPECT_EQ(controller->retryHint.get(), std::nullopt);
            EXPECT_FALSE(controller->hasPendingResolve());
        }
        controller->disarm();
        advance(10s);
    }
    // Not armed: nothing, even with the hint and a callback.
    controller->preview(std::nullopt, [&] { ++activations; });
    controller->resolve(false, std::nullopt);
    controller->retryHint.set(RetryHint::hover());
    // Reset right before the call, so that a count can come from this activation alone.
    activations = 0;
    controller->activateFromRetryHint();
    EXPECT_EQ(activations, 0);
}

// ----- observation

TEST_F(NotchOverlayControllerTest, EqualWritesAreSilentExceptForTheGeometry) {
    // Two counters show the difference: the phase reports changes, while the geometry reports a
    // write even when the value is equal.
    int phaseNotes = 0;
    int geometryNotes = 0;
    auto a = controller->phase.observe([&](NotchPhase) { ++phaseNotes; });
    auto b = controller->geometry.observe([&](const NotchGeometry&) { ++geometryNotes; });
    enter(NotchPhase::scanning);
    // Baselines are taken after enter(), whose own changes would otherwise be counted.
    const int phaseBefore = phaseNotes;
    const int geometryBefore = geometryNotes;
    controller->beginScan();  // scanning again, same geometry
    EXPECT_EQ(phaseNotes, phaseBefore);
    // Beginning a scan writes the geometry again, so exactly one more note arrives though the
    // screen is the same.
    EXPECT_EQ(geometryNotes, geometryBefore + 1);
}

// ----- geometry and the target screen

TEST_F(NotchOverlayControllerTest, ScreenChangesRefreshTheGeometry) {
    screens->list = {notchScreen("eDP-1", {0, 0, 1000, 700}, 30, 400, 400)};
    // Stands for the window's notice of a screen change; the controller reads the list again in
    // response.
    window->screensChanged();
    EXPECT_EQ(controller->geometry.get(), (NotchGeometry{Size{200, 30}, true}));
    screens->list.clear();
    window->screensChanged();
    // Without a screen the geometry falls back to the default pill of 80 by 24.
    EXPECT_EQ(controller->geometry.get(), NotchGeometry{});
}

TEST_F(NotchOverlayControllerTest, ADisconnectedPreferredDisplayFallsBackToTheMainScreenUntilItReturns) {
    const OverlayScreen side = notchScreen("DP-2", {1920, 0, 1000, 700}, 30, 400, 400);
    screens->list = {pillScreen("HDMI-1", {0, 0, 1920, 1080}), side};
    // The id is stored once and not touched again, so the return to DP-2 further down shows that
    // the fallback left the preference alone.
    settings->preferredDisplayID.set(displayID(side));
    EXPECT_EQ(controller->targetScreen()->name, "DP-2");

    screens->list.pop_back();
    window->screensChanged();
    // Stops the test before an empty target is dereferenced.
    ASSERT_TRUE(controller->targetScreen());
    EXPECT_EQ(controller->targetScreen()->name, "HDMI-1");
    EXPECT_TRUE(NotchOverlayEngineAdapter(controller).hasTargetScreen());
    EXPECT_FALSE(controller->geometry.get().isPhysicalNotch);

    screens->list.push_back(side);
    window->screensChanged();
    EXPECT_EQ(controller->targetScreen()->name, "DP-2");
    EXPECT_TRUE(controller->geometry.get().isPhysicalNotch);

    screens->list.clear();
    // The list was emptied without a change notice, so the answer must come from the current
    // screens and not from a remembered target.
    EXPECT_FALSE(NotchOverlayEngineAdapter(controller).hasTargetScreen());
}

// ----- onboarding

TEST_F(NotchOverlayControllerTest, DismissingTheShownFlowClosesThePanelAfterTheCollapse) {
    enter(NotchPhase::onboarding, false);
    controller->dismissOnboarding(*flow);
    EXPECT_EQ(controller->phase.get(), NotchPhase::collapsing);
    advance(700ms - kTick);
    // The flow stays as the content until the last tick of the collapse; dropping it earlier would
    // empty the panel while it is still closing.
    EXPECT_TRUE(controller->content.get().holds(flow.get()));
    advance(kTick);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    EXPECT_EQ(controller->content.get(), NotchOverlayContent::scan(ScanMedia::idle));
    EXPECT_FALSE(window->isVisible());
    // A flow learns of a replacement on a later turn, so the count means something only after this
    // settle.
    settle();
    EXPECT_EQ(flow->replacedCount, 0);  // its own dismissal is no replacement
}

TEST_F(NotchOverlayControllerTest, ALateDismissalOfAnEarlierFlowLeavesThePanelAlone) {
    enter(NotchPhase::onboarding, false);
    auto second = std::make_shared<ScriptedOnboardingFlow>();
    controller->presentOnboarding(second);
    EXPECT_EQ(controller->content.get(), NotchOverlayContent::onboarding(second));
    // This flow is no longer the content. Dismissal compares identity, so the second flow stays
    // up.
    controller->dismissOnboarding(*flow);
    advance(1s);
    EXPECT_EQ(controller->phase.get(), NotchPhase::onboarding);
    EXPECT_TRUE(controller->content.get().holds(second.get()));

    // Nor does a dismissal whose close finds another flow presented meanwhile.
    controller->dismissOnboarding(*second);
    // The dismissal above has already started its collapse. The close due 700 ms later must notice
    // that another flow is shown now and leave it in place.
    controller->presentOnboarding(flow);
    advance(1s);
    EXPECT_EQ(controller->phase.get(), NotchPhase::onboarding);
    EXPECT_TRUE(controller->content.get().holds(flow.get()));

    enter(NotchPhase::scanning);
    // The content is a scan by now and holds no flow, so a late dismissal must not disturb it.
    controller->dismissOnboarding(*flow);
    EXPECT_EQ(controller->phase.get(), NotchPhase::scanning);
}

TEST_F(NotchOverlayControllerTest, AFlowReplacedByTheEngineOrAnotherFlowIsToldToShutDown) {
    struct Case {
        const char* name;
        // The action that takes the panel away from the shown flow.
        std::function<void()> replace;
    };
    auto other = std::make_shared<ScriptedOnboardingFlow>();
    const std::vector<Case> cases = {
        {"arm", [&] { controller->arm(nullptr); }},
        {"beginScan", [&] { controller->beginScan(); }},
        {"resolve", [&] { controller->resolve(false, std::nullopt); }},
        {"preview", [&] { controller->preview(std::nullopt, nullptr); }},
        {"another flow", [&] { controller->presentOnboarding(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same flow object serves all rows, so the count from the row before must be cleared.
        flow->replacedCount = 0;
        enter(NotchPhase::onboarding, false);
        c.replace();
        // The notice is put off, so the flow doesn't run its shutdown inside the call that
        // replaces it.
        EXPECT_EQ(flow->replacedCount, 0);  // told on a later turn
        settle();
        EXPECT_EQ(flow->replacedCount, 1);
        EXPECT_FALSE(controller->content.get().holds(flow.get()));
        // Ends the flow shown by the last row; in the other rows it isn't the content, and the
        // call does nothing.
        controller->dismissOnboarding(*other);
        controller->disarm();
        advance(10s);
    }
}

TEST_F(NotchOverlayControllerTest, TheEnginesDisarmLeavesAnOnboardingFlowOnScreen) {
    enter(NotchPhase::onboarding, false);
    NotchOverlayEngineAdapter engine(controller);
    engine.disarm();
    // Longer than the 700 ms after which a disarmed pill hides, so a hide started by mistake would
    // show up below.
    advance(2s);
    EXPECT_EQ(engine.phase(), NotchPhase::onboarding);
    EXPECT_TRUE(controller->content.get().holds(flow.get()));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(flow->replacedCount, 0);
}

// ----- the system-prompt watch

TEST_F(NotchOverlayControllerTest, ThePanelStepsAsideWhileAPromptIsUpAndTakesTheKeyboardBackAfter) {
    enter(NotchPhase::onboarding, false);
    EXPECT_TRUE(controller->isPromptWatchRunning());
    window->takeCalls();
    const int activationsBefore = window->activations;

    prompts->dialogOnScreen = true;
    // One step of 200 ms is enough for the watch to look at the desktop once.
    advance(200ms);
    EXPECT_TRUE(window->isYielded());
    EXPECT_EQ(window->takeCalls(), std::vector<std::string>{"yield 1"});
    advance(1s);
    // The watch goes on looking during this second, but repeated findings must not reach the
    // window again.
    EXPECT_TRUE(window->takeCalls().empty());  // yielding again does nothing

    prompts->dialogOnScreen = false;
    advance(200ms);
    EXPECT_FALSE(window->isYielded());
    // The yield is lifted before the keyboard is claimed, and the window is then activated once
    // more.
    EXPECT_EQ(window->takeCalls(), (std::vector<std::string>{"yield 0", "interactive 1 key 1"}));
    EXPECT_EQ(window->activations, activationsBefore + 1);
}

TEST_F(NotchOverlayControllerTest, TheWatchAsksTheDesktopOnlyWhenTheFlowIsNotWaitingForAPrompt) {
    enter(NotchPhase::onboarding, false);
    struct Case {
        bool awaiting;
        bool dialog;
        bool settingsFront;
        bool yielded;
        int dialogQueries;
        int settingsQueries;
    };
    // A flow that waits for a prompt makes the panel yield without a look at the desktop, hence 0
    // queries. Otherwise one query per step looks for a dialog, and a flow that yields to the
    // settings has the same effect. The last row returns the panel.
    const std::vector<Case> cases = {
        {true, false, false, true, 0, 0},
        {false, true, false, true, 1, 0},
        {false, false, true, true, 1, 0},
        {false, false, false, false, 1, 0},
    };
    for (const auto& c : cases) {
        flow->awaitingPrompt = c.awaiting;
        prompts->dialogOnScreen = c.dialog;
        flow->yieldToSettings = c.settingsFront;
        // Cleared before the step, so the count covers one look of the watch.
        prompts->dialogQueries = 0;
        advance(200ms);
        EXPECT_EQ(window->isYielded(), c.yielded);
        EXPECT_EQ(prompts->dialogQueries, c.dialogQueries);
    }
}

TEST_F(NotchOverlayControllerTest, ADismissedFlowsWatchEndsAndReturnsThePanel) {
    enter(NotchPhase::onboarding, false);
    prompts->dialogOnScreen = true;
    advance(200ms);
    ASSERT_TRUE(window->isYielded());
    controller->dismissOnboarding(*flow);
    // The dialog is still reported as being up, so the yield ends because the watch ends and not
    // because the prompt went away.
    advance(1s);
    EXPECT_FALSE(controller->isPromptWatchRunning());
    EXPECT_FALSE(window->isYielded());
}

TEST_F(NotchOverlayControllerTest, ASecondFlowTakesOverTheWatchWithoutTouchingTheYield) {
    enter(NotchPhase::onboarding, false);
    prompts->dialogOnScreen = true;
    advance(200ms);
    ASSERT_TRUE(window->isYielded());
    auto second = std::make_shared<ScriptedOnboardingFlow>();
    // Emptied here, so that a "yield 0" found below can stem only from the change of flows.
    window->takeCalls();
    controller->presentOnboarding(second);
    settle();
    EXPECT_TRUE(window->isYielded());
    // Even a short return would put the panel in front of the prompt, so the record is searched
    // for it; checking isYielded() alone would miss a quick off and on.
    EXPECT_EQ(std::count(window->calls.begin(), window->calls.end(), "yield 0"), 0);
    prompts->dialogOnScreen = false;
    advance(200ms);
    EXPECT_FALSE(window->isYielded());
    // The prompt is gone and the panel is back, yet the watch goes on for the second flow.
    EXPECT_TRUE(controller->isPromptWatchRunning());
}

}  // namespace
}  // namespace tavi::test
