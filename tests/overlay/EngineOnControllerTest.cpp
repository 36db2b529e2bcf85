// The unlock engine driving the real overlay controller: the same scripted
// scans run once against the engine's timed double and once against the
// controller, and the overlay must look the same to the engine at every step.
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/platform/prompts/fake/FakeSystemPrompts.hpp"
#include "tests/overlay/OverlayDoubles.hpp"
#include "tests/unlock/CoordinatorFixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tavi::test {
namespace {

using namespace std::chrono_literals;

// What the engine can see of the overlay at one moment.
std::string look(const NotchOverlay& overlay) {
    // Two looks count as the same when these strings are equal. Only the hint's kind goes in, so
    // one hint replaced by another of the same kind is no change.
    std::string text = std::string(word(overlay.phase())) + (overlay.isArmed() ? " armed" : "");
    if (const auto hint = overlay.retryHint()) text += " hint " + std::to_string(static_cast<int>(hint->kind()));
    return text;
}

// One run of the engine over its doubles, with the double overlay or the real controller.
class EngineRun : public CoordinatorFixture {
public:
    // The controller shares the fixture's settings and scheduler, so a scenario's settings and its
    // virtual time reach the engine and the overlay alike. In a double run overlayPort stays
    // unset, and port() falls back to the fixture's overlay.
    explicit EngineRun(bool realOverlay) {
        if (realOverlay) {
            screens->list = {pillScreen("HDMI-1", {0, 0, 1920, 1080})};
            controller = NotchOverlayController::make({settings, screens, window, prompts}, scheduler);
            overlayPort = std::make_shared<NotchOverlayEngineAdapter>(controller);
        }
    }
    // Lets a test construct runs itself, two per scenario, instead of having gtest create and run
    // the fixture.
    void TestBody() override {}

    const NotchOverlay& port() const { return overlayPort ? *overlayPort : *overlay; }
    // The user moves the pointer onto the panel.
    void hover() {
        if (controller) {
            controller->activateFromHover();
        } else {
            overlay->hover();
        }
        drain();
    }
    // Advances in 50 ms steps, noting each change of the overlay's look with its time.
    void watch(Duration total) {
        // Looks are sampled after each step, so times are rounded up to the next 50 ms: a change
        // at 1230 ms is noted at 1250 ms. A look that comes and goes within one step is not noted.
        for (Duration t{}; t < total; t += 50ms) {
            advance(50ms);
            note();
        }
    }
    void note() {
        const std::string now = look(port());
        // The first call always adds an entry, so a trace of size one means that the look never
        // changed.
        if (trace.empty() || trace.back().second != now) {
            trace.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count(),
                               now);
        }
    }
    using CoordinatorFixture::emit;
    using CoordinatorFixture::lockScreen;
    using CoordinatorFixture::makeReady;
    using CoordinatorFixture::script;
    using CoordinatorFixture::settings;
    using CoordinatorFixture::wake;

    std::shared_ptr<DescribedScreens> screens = std::make_shared<DescribedScreens>();
    std::shared_ptr<RecordingNotchWindow> window = std::make_shared<RecordingNotchWindow>();
    std::shared_ptr<platform::FakeSystemPrompts> prompts = std::make_shared<platform::FakeSystemPrompts>();
    std::shared_ptr<NotchOverlayController> controller;
    // Taken before the constructor's body runs, as the zero point for the trace and for comparing
    // scan times between runs.
    MonoTime start = scheduler.now();
    std::vector<std::pair<long long, std::string>> trace;
};

struct Scenario {
    const char* name;
    std::function<void(EngineRun&)> play;
    // Chooses the check on the trace's length that keeps two equally empty runs from passing as
    // agreement.
    bool showsOverlay = true;
};

TEST(EngineOnControllerTest, TheEngineSeesTheRealOverlayAsItsDoubleBehaves) {
    const std::vector<Scenario> scenarios = {
        {"five failed scans after a wake, each retried once the overlay closed",
         [](EngineRun& run) {
             run.makeReady();
             // One scripted end for each of the five expected scans.
             run.script->ends.assign(5, ScriptedEnd::passwordFieldNotReady);
             run.wake();
             run.watch(40s);
         }},
        {"a lock that only arms, a hover that scans, a wrong face, an unlock",
         [](EngineRun& run) {
             run.makeReady();
             // With waking as the only trigger left, the lock starts no scan and the hover below
             // has to.
             run.settings->unlockTriggers.set({UnlockTrigger::onWake});
             run.script->ends.assign(1, ScriptedEnd::wrongFace);
             run.lockScreen();
             run.watch(1s);
             run.hover();
             run.watch(10s);
             run.emit(platform::SessionEvent::screenUnlocked, platform::ScreenLockState::unlocked);
             run.watch(2s);
         }},
        {"a lock whose scan finds no face, then a match on the retry after a wake",
         [](EngineRun& run) {
             run.makeReady();
             run.script->ends = {ScriptedEnd::noFace, ScriptedEnd::matched};
             run.lockScreen();
             run.watch(10s);
             run.wake();
             run.watch(10s);
             run.emit(platform::SessionEvent::screenUnlocked, platform::ScreenLockState::unlocked);
             run.watch(3s);
         }},
        {"scans without the animation",
         [](EngineRun& run) {
             run.makeReady();
             run.settings->showUnlockAnimation.set(false);
             run.script->ends = {ScriptedEnd::wrongFace, ScriptedEnd::wrongFace};
             run.wake();
             run.watch(15s);
         },
         false},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Each run has its own scheduler, settings and script, so nothing the first play changes
        // carries over to the second.
        EngineRun withDouble(false);
        scenario.play(withDouble);
        EngineRun withController(true);
        scenario.play(withController);

        // Entries pair a time with a look, so the right looks in the right order still fail if one
        // comes a step late.
        EXPECT_EQ(withController.trace, withDouble.trace);
        EXPECT_EQ(withController.script->started.size(), withDouble.script->started.size());
        EXPECT_EQ(withController.script->startedAt.size(), withDouble.script->startedAt.size());
        // The size check above does not end the test, so the loop stops at the shorter list to
        // stay within both.
        for (std::size_t i = 0;
             i < std::min(withController.script->startedAt.size(), withDouble.script->startedAt.size()); ++i) {
            // Compares offsets from each run's own start, since the two schedulers are separate.
            EXPECT_EQ(withController.script->startedAt[i] - withController.start,
                      withDouble.script->startedAt[i] - withDouble.start)
                << "scan " << i;
        }
        if (scenario.showsOverlay) {
            // The first entry is just the opening look, so more than two entries means at least
            // two changes, such as the overlay appearing and going away.
            EXPECT_GT(withDouble.trace.size(), 2u) << "the overlay showed nothing";
        } else {
            EXPECT_EQ(withDouble.trace.size(), 1u) << "the overlay showed something";
        }
        // Set this variable to see the controller's trace, for instance to find the step at which
        // the two runs part.
        if (std::getenv("TAVI_PRINT_TRACES")) {
            for (const auto& [ms, what] : withController.trace) std::printf("%6lld ms  %s\n", ms, what.c_str());
        }
    }
}

TEST(EngineOnControllerTest, ALockDuringAnOnboardingFlowShutsTheFlowDownForTheScan) {
    EngineRun run(true);
    auto flow = std::make_shared<ScriptedOnboardingFlow>();
    run.makeReady();
    run.controller->presentOnboarding(flow);
    run.watch(1s);
    // Stops here if the flow never came up, since the checks below would then say nothing about
    // replacing it.
    ASSERT_EQ(run.controller->phase.get(), NotchPhase::onboarding);
    // Long enough that the scan is still running when the phase is checked one second after the
    // lock.
    run.script->duration = 10s;
    run.lockScreen();
    run.watch(1s);
    EXPECT_EQ(run.controller->phase.get(), NotchPhase::scanning);
    EXPECT_EQ(flow->replacedCount, 1);  // its camera is stopped, the engine's can start
}

}  // namespace
}  // namespace tavi::test
