/*
 * Runs NotchOverlayMotion against a hand-driven clock and checks the values it gives out for
 * expansion, position, pulse, lock and hover. The fixture owns the scheduler, the preferences, the
 * haptics and the counters, and the motion reaches them by reference or through its hooks. Every
 * test calls appear() before it changes the phase or hovers, then moves time with
 * scheduler.advance(). Time stands still between those calls, so an expected value can be taken
 * from the same timing curve at the exact elapsed time.
 */
#include <gtest/gtest.h>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/overlay/NotchOverlayMotion.hpp"
#include "Tavi/platform/haptics/fake/FakeHapticFeedback.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

using platform::HapticPattern;

class MotionTest : public ::testing::Test {
protected:
    // The hooks capture the fixture and read its fields when called, so a test can still flip
    // hapticsOn after the motion exists.
    MotionTest() {
        desktop.animations = true;
        motion = std::make_unique<NotchOverlayMotion>(
            scheduler,
            NotchOverlayMotion::Hooks{[this] { return hapticsOn; }, &haptics, [this] { ++activations; },
                                      [this] { ++changes; }},
            desktop);
    }

    // Drives a phase change as the controller's observation would.
    void phase(NotchPhase next) {
        // The old phase is saved first because phaseChanged() takes it beside an input that
        // already holds the new one.
        const NotchPhase old = input.phase;
        input.phase = next;
        motion->phaseChanged(old, input);
    }

    ManualScheduler scheduler;
    FixedDesktopPreferences desktop;
    platform::FakeHapticFeedback haptics;
    bool hapticsOn = true;
    int activations = 0;
    int changes = 0;
    NotchMotionInput input;
    // Declared last so that it is destroyed first, while the scheduler, preferences, haptics and
    // counters it refers to still exist.
    std::unique_ptr<NotchOverlayMotion> motion;
};

TEST_F(MotionTest, NotchOpensAndClosesInPlaceWithTheSprings) {
    input.isPhysicalNotch = true;
    motion->appear(input);
    EXPECT_TRUE(motion->visualIsPositioned());
    EXPECT_FALSE(motion->visualIsExpanded());
    EXPECT_DOUBLE_EQ(motion->expansion(), 0);

    phase(NotchPhase::scanning);
    EXPECT_TRUE(motion->visualIsExpanded());
    // A notch is in place from the start, so only the expansion target changes and no second step
    // has to wait.
    EXPECT_FALSE(motion->hasPendingChoreographyStep());
    scheduler.advance(100ms);
    EXPECT_NEAR(motion->expansion(), TimingCurve::spring({0.45, 0.7}).progress(0.1), 1e-9);
    scheduler.advance(400ms);
    EXPECT_GT(motion->expansion(), 1.0);  // the opening spring overshoots a little

    phase(NotchPhase::success);  // no target changes: no new size animation
    EXPECT_TRUE(motion->visualIsExpanded());
    EXPECT_TRUE(motion->isAnimating());  // still the opening spring settling
    phase(NotchPhase::collapsing);
    EXPECT_FALSE(motion->visualIsExpanded());
    // Closing starts from wherever the opening spring stands, not from 1. If that were 1.02 and
    // the closing curve had reached 0.9, the expansion would be 1.02 * (1 - 0.9) = 0.102.
    const double from = motion->expansion();
    scheduler.advance(200ms);
    EXPECT_NEAR(motion->expansion(), from * (1 - TimingCurve::spring({0.45, 1.0}).progress(0.2)), 1e-9);
    scheduler.advance(2s);
    EXPECT_DOUBLE_EQ(motion->expansion(), 0);
    EXPECT_FALSE(motion->isAnimating());
}

TEST_F(MotionTest, PillDropsIntoPlaceBeforeOpeningAndClosesBeforeRising) {
    motion->appear(input);  // undocked pill, hidden above the edge
    EXPECT_FALSE(motion->visualIsPositioned());

    // A preview straight into scanning: both targets differ.
    phase(NotchPhase::scanning);
    EXPECT_TRUE(motion->visualIsPositioned());
    EXPECT_FALSE(motion->visualIsExpanded());
    // With both targets changed, the position moves first and the opening waits 160 ms. The
    // advances of 159 ms and 1 ms pin that delay from both sides.
    EXPECT_TRUE(motion->hasPendingChoreographyStep());
    scheduler.advance(159ms);
    EXPECT_FALSE(motion->visualIsExpanded());
    scheduler.advance(1ms);
    EXPECT_TRUE(motion->visualIsExpanded());
    // The drop lasts 0.25 s, so the pill begins to open at 0.16 s while it is still moving.
    EXPECT_DOUBLE_EQ(motion->position(), TimingCurve::easeOut(0.25).progress(0.16));

    // One second lets the drop and the opening finish before the close is timed.
    scheduler.advance(1s);
    phase(NotchPhase::collapsing);  // undocked: close, then rise after 0.18 s
    EXPECT_FALSE(motion->visualIsExpanded());
    EXPECT_TRUE(motion->visualIsPositioned());
    scheduler.advance(180ms);
    EXPECT_FALSE(motion->visualIsPositioned());
}

TEST_F(MotionTest, ANewChangeDuringThePillDelayCancelsTheDelayedStep) {
    motion->appear(input);
    phase(NotchPhase::scanning);
    scheduler.advance(100ms);
    phase(NotchPhase::closed);  // back before the pill opened
    // Only 100 of the 160 ms had passed, so the expansion had not changed yet and has nothing to
    // undo.
    EXPECT_FALSE(motion->hasPendingChoreographyStep());
    EXPECT_FALSE(motion->visualIsExpanded());
    EXPECT_FALSE(motion->visualIsPositioned());  // only the position differed: eased back at once
    // The cancelled step would have come due 60 ms into this second.
    scheduler.advance(1s);
    EXPECT_FALSE(motion->visualIsExpanded());
}

TEST_F(MotionTest, DockingAnArmedPillEasesItIntoPlace) {
    motion->appear(input);
    input.isPillDocked = true;
    // Docking alone moves the pill, with no phase change. The ease takes 0.25 s, so the two
    // advances of 125 ms land on its middle and its end.
    motion->dockChanged(input);
    EXPECT_TRUE(motion->visualIsPositioned());
    EXPECT_FALSE(motion->visualIsExpanded());
    scheduler.advance(125ms);
    EXPECT_DOUBLE_EQ(motion->position(), TimingCurve::easeOut(0.25).progress(0.125));
    scheduler.advance(125ms);
    EXPECT_DOUBLE_EQ(motion->position(), 1);
}

TEST_F(MotionTest, ScanPulseTimingAtANotchAndAsAPill) {
    struct Row {
        bool notch;
        Duration firstDelay;
    };
    // Both rows use the same motion and clock, so each must end with the pulse stopped and the
    // phase closed. The pill's first beat comes 160 ms after the notch's.
    for (const Row& r : {Row{true, 600ms}, Row{false, 760ms}}) {
        SCOPED_TRACE(r.notch ? "notch" : "pill");
        input = {};
        input.isPhysicalNotch = r.notch;
        input.isPillDocked = true;
        motion->appear(input);
        phase(NotchPhase::scanning);
        EXPECT_TRUE(motion->isScanPulseRunning());
        scheduler.advance(r.firstDelay - 1ms);
        EXPECT_FALSE(motion->isScanPulseDimmed());
        scheduler.advance(1ms);
        EXPECT_TRUE(motion->isScanPulseDimmed());
        scheduler.advance(200ms);
        EXPECT_DOUBLE_EQ(motion->pulseDim(), 0.5);  // half way through the 0.4 s ease-in-out
        scheduler.advance(250ms - 1ms);
        EXPECT_TRUE(motion->isScanPulseDimmed());
        scheduler.advance(1ms);  // 0.45 s after dimming
        EXPECT_FALSE(motion->isScanPulseDimmed());
        scheduler.advance(450ms);
        EXPECT_TRUE(motion->isScanPulseDimmed());  // a period of 0.9 s
        // The pulse dimmed at T, brightened at T + 450 ms and dimmed again at T + 900 ms. Each 0.4
        // s fade ends before the next beat, so 200 ms into this one the level is 0.5 again.
        scheduler.advance(200ms);

        // Leaving scanning while dimmed brings the media back over 0.2 s.
        phase(NotchPhase::failure);
        EXPECT_FALSE(motion->isScanPulseRunning());
        EXPECT_FALSE(motion->isScanPulseDimmed());
        // The flag drops at once, but the drawn level carries on from 0.5, so the media does not
        // jump.
        EXPECT_DOUBLE_EQ(motion->pulseDim(), 0.5);
        scheduler.advance(100ms);
        EXPECT_LT(motion->pulseDim(), 0.5);
        EXPECT_GT(motion->pulseDim(), 0);
        scheduler.advance(100ms);
        EXPECT_DOUBLE_EQ(motion->pulseDim(), 0);
        // Five seconds cover several periods, so a beat left running would have had time to dim
        // the media.
        scheduler.advance(5s);
        EXPECT_FALSE(motion->isScanPulseDimmed());
        phase(NotchPhase::closed);
    }
}

TEST_F(MotionTest, PulseKeepsRunningAcrossARepeatedStartAndStopsWhenTheViewLeaves) {
    input.isPhysicalNotch = true;
    motion->appear(input);
    phase(NotchPhase::scanning);
    scheduler.advance(300ms);
    motion->appear(input);  // starting again while it runs changes nothing
    // 300 + 300 ms reaches the first beat at 600 ms. Had the second appear() restarted the wait,
    // the beat would come at 900 ms instead.
    scheduler.advance(300ms);
    EXPECT_TRUE(motion->isScanPulseDimmed());
    motion->disappear();
    EXPECT_FALSE(motion->isScanPulseRunning());
    scheduler.advance(5s);
    // disappear() leaves the flag as it was. Beats every 450 ms would have toggled it 11 times in
    // these 5 s, an odd number, and left it undimmed.
    EXPECT_TRUE(motion->isScanPulseDimmed());  // no further beats
}

TEST_F(MotionTest, MinimalLockOpensOnSuccessAndStaysOpenWhileFolding) {
    input.isPhysicalNotch = true;
    motion->appear(input);
    phase(NotchPhase::scanning);
    EXPECT_FALSE(motion->isMinimalLockOpen());
    phase(NotchPhase::success);
    EXPECT_TRUE(motion->isMinimalLockOpen());
    scheduler.advance(1s);
    EXPECT_DOUBLE_EQ(motion->lockOpen(), 1);
    // Folding keeps the lock open; it closes only once the phase reaches closed, or when a new
    // scan starts straight after a success, as below.
    phase(NotchPhase::collapsing);
    EXPECT_TRUE(motion->isMinimalLockOpen());
    phase(NotchPhase::closed);
    EXPECT_FALSE(motion->isMinimalLockOpen());

    phase(NotchPhase::scanning);
    phase(NotchPhase::success);
    phase(NotchPhase::scanning);  // a new scan closes it at once
    EXPECT_FALSE(motion->isMinimalLockOpen());
}

TEST_F(MotionTest, HoverGivesOneHapticAndOneActivationPerEntry) {
    input.isPhysicalNotch = true;
    motion->appear(input);
    motion->hover(true);
    motion->hover(false);
    motion->hover(true);
    // Two entries give two activations and two haptics; the exit between them gives neither.
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(haptics.performed, (std::vector<HapticPattern>{HapticPattern::generic, HapticPattern::generic}));
    EXPECT_TRUE(motion->isHovering());
    scheduler.advance(90ms);
    // The clock did not move during the three hover calls, so the ease runs from 0 and is half way
    // through its 0.18 s.
    EXPECT_DOUBLE_EQ(motion->hoverAmount(), TimingCurve::easeOut(0.18).progress(0.09));

    phase(NotchPhase::scanning);
    phase(NotchPhase::success);
    EXPECT_EQ(haptics.performed.back(), HapticPattern::levelChange);
}

TEST_F(MotionTest, HapticsOffStillReachesTheController) {
    hapticsOn = false;
    motion->appear(input);
    motion->hover(true);
    phase(NotchPhase::scanning);
    phase(NotchPhase::success);
    // The switch silences both the hover haptic and the success haptic, while the activation hook
    // still runs.
    EXPECT_TRUE(haptics.performed.empty());
    EXPECT_EQ(activations, 1);
}

TEST_F(MotionTest, ReduceMotionChangesAtOnceAndDoesNotPulse) {
    // Set after the fixture built the motion, which therefore has to read the preference as it
    // runs and not only at construction.
    desktop.animations = false;
    motion->appear(input);
    phase(NotchPhase::scanning);
    EXPECT_DOUBLE_EQ(motion->position(), 1);
    scheduler.advance(160ms);
    EXPECT_DOUBLE_EQ(motion->expansion(), 1);  // the pill still opens after its delay, without a spring
    EXPECT_FALSE(motion->isScanPulseRunning());
    scheduler.advance(2s);
    EXPECT_FALSE(motion->isScanPulseDimmed());
    phase(NotchPhase::success);
    EXPECT_DOUBLE_EQ(motion->lockOpen(), 1);
}

TEST_F(MotionTest, PendingWorkDoesNothingAfterTheMotionIsGone) {
    motion->appear(input);
    phase(NotchPhase::scanning);
    // Destroys the motion while the pill's delayed opening is still queued on the scheduler, which
    // lives on and is then run past that moment.
    motion.reset();
    scheduler.advance(5s);  // no crash, nothing runs
    SUCCEED();
}

}  // namespace
}  // namespace tavi
