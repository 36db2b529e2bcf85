/*
 * Pins down when renewed user activity counts as a return, first on the bare tick state and the
 * hint rule, then on the whole polling loop. The tick tests give ReturnWatchTicks a previous
 * sample with remember and compare a new one through signal. The loop tests run returnWatchLoop on
 * a ManualScheduler, so time passes only when a test advances it. Inputs are set on the fake
 * before a tick, and the recording host shows what that tick reported.
 */
#include "Tavi/unlock/ReturnWatch.hpp"

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/input/fake/FakeInputActivity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tavi {
namespace {

// The rows sit on both sides of each limit. A move of 3 points counts and one of 2 does not; the
// diagonal row moves 2.2 on each axis, about 3.11 in a straight line, so distance is measured
// rather than each axis alone. Input counts when the previous idle time was at least 1 s and the
// new one is below 0.6 s: 1.0 then 0.59 signals, while 0.99 then 0.0 and 3 then 0.6 do not.
TEST(ReturnWatchTicks, PointerMovesAndFreshInputAfterAPause) {
    struct Case {
        const char* name;
        double previousIdle;
        Point previousPointer;
        double idle;
        Point pointer;
        std::optional<ReturnSignalSource> expected;
    };
    const Case cases[] = {
        {"still", 5, {100, 100}, 5.25, {100, 100}, std::nullopt},
        {"moved 2 points", 5, {100, 100}, 5.25, {102, 100}, std::nullopt},
        {"moved 3 points", 5, {100, 100}, 5.25, {100, 97}, ReturnSignalSource::pointer},
        {"moved diagonally past 3", 0, {100, 100}, 0, {102.2, 102.2}, ReturnSignalSource::pointer},
        {"key after a 2 s pause", 2, {100, 100}, 0.1, {100, 100}, ReturnSignalSource::input},
        {"key right after a 1 s pause", 1.0, {0, 0}, 0.59, {0, 0}, ReturnSignalSource::input},
        {"typing without pause", 0.3, {0, 0}, 0.05, {0, 0}, std::nullopt},
        {"pause just under 1 s", 0.99, {0, 0}, 0.0, {0, 0}, std::nullopt},
        {"input not fresh enough", 3, {0, 0}, 0.6, {0, 0}, std::nullopt},
        {"both: the pointer wins", 3, {0, 0}, 0.1, {10, 0}, ReturnSignalSource::pointer},
    };
    for (const Case& c : cases) {
        ReturnWatchTicks ticks;
        // A fresh object per row keeps cases independent, and remember must come first because a
        // first tick never signals.
        ticks.remember(c.previousIdle, c.previousPointer);
        EXPECT_EQ(ticks.signal(c.idle, c.pointer), c.expected) << c.name;
    }
}

TEST(ReturnWatchTicks, TheFirstTickOnlyTakesReferenceValues) {
    ReturnWatchTicks ticks;
    // Asking for a signal does not end the first tick; only remember does, as the firstTick check
    // below shows.
    EXPECT_FALSE(ticks.signal(0.0, {5000, 5000})) << "however far the pointer is from the origin";
    ticks.remember(0.0, {5000, 5000});
    EXPECT_FALSE(ticks.firstTick);
    EXPECT_FALSE(ticks.signal(0.25, {5000, 5000}));
    // No remember call came in between, so this is still measured from (5000, 5000): 4 points, a
    // move.
    EXPECT_EQ(ticks.signal(0.25, {5000, 5004}), ReturnSignalSource::pointer);
    EXPECT_EQ(word(ReturnSignalSource::pointer), "pointer");
    EXPECT_EQ(word(ReturnSignalSource::input), "input");
}

// Only an absent hint, hover and pressKey depend on whether a return is possible. When it is not,
// pressKey is withdrawn but hover stays; the other hints in the table pass through unchanged
// either way.
TEST(ReturnWatch, WantedHintTable) {
    using H = std::optional<RetryHint>;
    const H none;
    const H guidance = RetryHint::guidance(ScanGuidance::Advice::blink);
    struct Case {
        H current;
        H whenPossible;
        H whenNot;
    };
    const Case cases[] = {
        {none, RetryHint::pressKey(), none},
        {RetryHint::hover(), RetryHint::pressKey(), RetryHint::hover()},
        {RetryHint::pressKey(), RetryHint::pressKey(), none},
        {guidance, guidance, guidance},
        {RetryHint::useSystemUnlock(), RetryHint::useSystemUnlock(), RetryHint::useSystemUnlock()},
        {RetryHint::accessibilityMissing(), RetryHint::accessibilityMissing(), RetryHint::accessibilityMissing()},
    };
    for (const Case& c : cases) {
        // An absent hint has no kind to read, so -1 labels that row in a failure message.
        const int kind = c.current ? static_cast<int>(c.current->kind()) : -1;
        EXPECT_EQ(wantedReturnHint(c.current, true), c.whenPossible) << kind;
        EXPECT_EQ(wantedReturnHint(c.current, false), c.whenNot) << kind;
    }
}

using namespace std::chrono_literals;

// Records what the watch reported and when.
class RecordingHost final : public ReturnWatchHost {
public:
    explicit RecordingHost(const ManualScheduler& scheduler) : scheduler_(scheduler) {}
    void handleReturnSignal(ReturnSignalSource source) override { signals.push_back({source, scheduler_.now()}); }
    void updateReturnHint(bool passwordStored) override {
        hintUpdates += 1;
        lastPasswordStored = passwordStored;
    }

    struct Signal {
        ReturnSignalSource source;
        MonoTime at;
    };
    std::vector<Signal> signals;
    int hintUpdates = 0;
    bool lastPasswordStored = false;

private:
    // Held by reference, so the scheduler must outlive the host.
    const ManualScheduler& scheduler_;
};

class ReturnWatchLoop : public ::testing::Test {
protected:
    // Running until idle takes the new task to its first sleep without moving the clock, so ticks
    // fall at started + 250 ms, + 500 ms and so on.
    void start(bool passwordStored = true) {
        started = scheduler.now();
        task = spawn(scheduler, returnWatchLoop(host, input, 250ms, passwordStored));
        scheduler.runUntilIdle();
    }
    // Moves to the next tick, after the inputs were set for it.
    void tick() { scheduler.advance(250ms); }

    // Declared first because host is built from it, and members are destroyed in reverse order.
    ManualScheduler scheduler;
    std::shared_ptr<platform::FakeInputActivity> input = std::make_shared<platform::FakeInputActivity>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(scheduler);
    TaskHandle task;
    MonoTime started{};
};

TEST_F(ReturnWatchLoop, PollsFourTimesASecondAndSignalsAPointerMove) {
    input->setPointerLocation({900, 700});
    start(false);
    EXPECT_EQ(host->hintUpdates, 0) << "the first tick comes after one interval";
    tick();
    EXPECT_EQ(host->hintUpdates, 1);
    EXPECT_TRUE(host->signals.empty()) << "the first tick only takes the reference values";
    EXPECT_FALSE(host->lastPasswordStored);

    input->setPointerLocation({902, 700});
    tick();
    EXPECT_TRUE(host->signals.empty()) << "2 points is not a move";
    input->setPointerLocation({902, 703});
    tick();
    // ASSERT stops the test here on a mismatch, so signals[0] is never read from an empty vector.
    ASSERT_EQ(host->signals.size(), 1u);
    EXPECT_EQ(host->signals[0].source, ReturnSignalSource::pointer);
    EXPECT_EQ(host->signals[0].at, started + 750ms);
    scheduler.advance(1s);
    // Three single ticks plus four in the advanced second make 7.
    EXPECT_EQ(host->hintUpdates, 7) << "one hint refresh per tick";
    EXPECT_EQ(host->signals.size(), 1u) << "a still pointer raises nothing more";
}

TEST_F(ReturnWatchLoop, InputCountsOnlyAfterAPause) {
    // Typing without pause: the idle time never reaches 1 s.
    input->setSecondsSinceLastInput(0.1);
    start();
    for (int i = 0; i < 8; ++i) tick();
    EXPECT_TRUE(host->signals.empty());

    // Two seconds without input, then a key.
    for (double idle : {0.3, 0.55, 0.8, 1.05, 1.3, 1.55, 1.8, 2.05}) {
        input->setSecondsSinceLastInput(idle);
        tick();
    }
    EXPECT_TRUE(host->signals.empty());
    // The last tick remembered 2.05 s idle, so a drop to 0.05 s is fresh input after a pause. That
    // tick then remembers 0.05, which is why 0.2 on the next one stays silent.
    input->setSecondsSinceLastInput(0.05);
    tick();
    ASSERT_EQ(host->signals.size(), 1u);
    EXPECT_EQ(host->signals[0].source, ReturnSignalSource::input);
    input->setSecondsSinceLastInput(0.2);
    tick();
    EXPECT_EQ(host->signals.size(), 1u) << "the next key press follows no pause";
}

TEST_F(ReturnWatchLoop, CancellingEndsAfterTheTickItCuts) {
    start();
    tick();
    tick();
    const int before = host->hintUpdates;
    // Set before the cancel so that the final tick has a move to report.
    input->setPointerLocation({50, 50});
    task.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(host->hintUpdates, before + 1) << "the cut sleep still gives its tick";
    EXPECT_EQ(host->signals.size(), 1u);
    EXPECT_TRUE(task.isDone());
    // Eight more intervals pass without another update, which shows the loop has really ended.
    scheduler.advance(2s);
    EXPECT_EQ(host->hintUpdates, before + 1);
}

TEST_F(ReturnWatchLoop, EndsWhenItsOwnerIsGone) {
    start();
    tick();
    std::weak_ptr<RecordingHost> weak = host;
    // The fixture gives up its own reference, so weak can expire only if the loop keeps no owning
    // one after it ends.
    host.reset();
    tick();
    EXPECT_TRUE(task.isDone());
    EXPECT_TRUE(weak.expired());
    // No sleep may be left queued once the loop has finished.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace tavi
