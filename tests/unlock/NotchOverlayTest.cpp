/*
 * Checks in virtual time how long the overlay holds a result, how it collapses and closes, when a
 * hover activates it, and how a coroutine waits for it to close. The fixture's scheduler drives
 * both the overlay and the waiting coroutines, so phases are checked to the millisecond without
 * real delays. Sections of a test share one overlay, and each relies on the phase the section
 * before left it in.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"
#include "tests/unlock/FakeNotchOverlay.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

using test::FakeNotchOverlay;

struct WaitRecord {
    bool done = false;
    MonoTime endedAt{};
};

// Takes the overlay weakly, so a waiting task does not keep it alive. The record is filled after
// the wait returns, on a cancelled wait too, so done tells that the coroutine got past it.
Task<void> waitAndRecord(std::weak_ptr<const NotchOverlay> overlay, std::shared_ptr<WaitRecord> record) {
    co_await waitUntilClosed(std::move(overlay));
    record->done = true;
    record->endedAt = Executor::current()->now();
}

class NotchOverlayTest : public ::testing::Test {
protected:
    // The phase at each offset from now, advancing in virtual time.
    void expectPhases(std::initializer_list<std::pair<Duration, NotchPhase>> steps) {
        // Offsets count from this call, not from one another, so steps have to be listed in rising
        // order.
        const MonoTime start = scheduler.now();
        for (const auto& [at, phase] : steps) {
            scheduler.advanceTo(start + at);
            EXPECT_EQ(overlay->phase(), phase)
                << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(at).count() << "ms";
        }
    }

    ManualScheduler scheduler;
    std::shared_ptr<FakeNotchOverlay> overlay = std::make_shared<FakeNotchOverlay>(scheduler);
};

TEST_F(NotchOverlayTest, HoldTimesThenCollapse) {
    overlay->beginScan();
    overlay->resolve(true, std::nullopt);
    expectPhases({{1699ms, NotchPhase::success},
                  {1700ms, NotchPhase::collapsing},
                  {2399ms, NotchPhase::collapsing},
                  {2400ms, NotchPhase::closed}});

    overlay->beginScan();
    overlay->resolve(false, std::nullopt);
    expectPhases({{4999ms, NotchPhase::failure}, {5s, NotchPhase::collapsing}, {5700ms, NotchPhase::closed}});

    overlay->beginScan();
    overlay->resolve(false, 1500ms);
    expectPhases({{1499ms, NotchPhase::failure}, {1500ms, NotchPhase::collapsing}, {2200ms, NotchPhase::closed}});

    // Without animation the hold is 0.4 s even though 1.5 s is asked for; the collapse still takes
    // 0.7 s, which gives 1.1 s.
    overlay->animationStyle = UnlockAnimationStyle::none;
    overlay->beginScan();
    overlay->resolve(false, 1500ms);
    expectPhases({{399ms, NotchPhase::failure}, {400ms, NotchPhase::collapsing}, {1100ms, NotchPhase::closed}});
}

TEST_F(NotchOverlayTest, ArmDisarmAndHover) {
    int activations = 0;
    // Counts activations: the first hover is to run this, and the final count of 1 shows that the
    // refused ones did not.
    overlay->arm([&] { ++activations; });
    EXPECT_TRUE(overlay->isArmed());
    EXPECT_TRUE(overlay->hover());
    overlay->beginScan();
    EXPECT_FALSE(overlay->hover());  // not while scanning
    overlay->collapse();
    EXPECT_EQ(overlay->phase(), NotchPhase::collapsing);
    scheduler.advance(700ms);
    EXPECT_EQ(overlay->phase(), NotchPhase::closed);
    overlay->setRetryHint(RetryHint::hover());
    overlay->disarm();
    EXPECT_FALSE(overlay->isArmed());
    EXPECT_FALSE(overlay->retryHint());
    EXPECT_FALSE(overlay->hover());
    EXPECT_EQ(activations, 1);
}

TEST_F(NotchOverlayTest, WaitUntilClosedPollsUntilClosedOrGivesUp) {
    // Closes after the 1.5 s failure hold and the 0.7 s collapse: seen at the next 0.1 s poll.
    overlay->beginScan();
    // The close and a poll both fall due at 2.2 s. The close has to come first, or the wait would
    // end a poll later, at 2.3 s.
    overlay->resolve(false, 1500ms);
    auto record = std::make_shared<WaitRecord>();
    const MonoTime start = scheduler.now();
    spawn(scheduler, waitAndRecord(overlay, record));
    scheduler.advance(2199ms);
    EXPECT_FALSE(record->done);
    scheduler.advance(1ms);
    EXPECT_TRUE(record->done);
    EXPECT_EQ(record->endedAt, start + 2200ms);

    // Never closes: gives up after 5.7 s.
    overlay->beginScan();
    // With no resolve the scan goes on, so just the time limit can end this wait. It equals the
    // longest run above, 5 s of failure and 0.7 s of collapse.
    auto stuck = std::make_shared<WaitRecord>();
    const MonoTime stuckStart = scheduler.now();
    spawn(scheduler, waitAndRecord(overlay, stuck));
    scheduler.advance(5699ms);
    EXPECT_FALSE(stuck->done);
    scheduler.advance(1ms);
    EXPECT_TRUE(stuck->done);
    EXPECT_EQ(stuck->endedAt, stuckStart + 5700ms);

    // Cancelled: ends at once.
    auto cancelled = std::make_shared<WaitRecord>();
    // The overlay is still scanning and 0.3 s is far below the limit, so the cancellation is what
    // ends this wait.
    TaskHandle handle = spawn(scheduler, waitAndRecord(overlay, cancelled));
    scheduler.advance(300ms);
    handle.cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(cancelled->done);
}

}  // namespace
}  // namespace tavi
