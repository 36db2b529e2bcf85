/*
 * Pins down the timing rules that code built on executors relies on. Clocks are read directly; the
 * manual scheduler is driven by virtual time, so delays of seconds or years cost nothing and
 * orders are exact; the run loop uses real time and real threads. Jobs mostly leave a trace in a
 * local flag, counter or list, which the test reads once the scheduler or loop has returned. A run
 * loop test must have some job or earlier call stop the loop, or run() would not come back.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/RunLoop.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

// CLOCK_BOOTTIME goes on counting while the machine is suspended, unlike CLOCK_MONOTONIC on Linux.
MonoTime rawBootTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return MonoTime{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
}

TEST(ClockTest, SystemMonotonicClockReadsBootTime) {
    // Two raw readings bracket the clock's own, so no tolerance is needed. A clock on another time
    // base would fall outside them once the machine had slept.
    const MonoTime before = rawBootTime();
    const MonoTime reading = systemMonotonicClock().now();
    const MonoTime after = rawBootTime();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

TEST(ClockTest, ManualClocksMoveOnlyWhenTold) {
    ManualMonotonicClock mono;
    const MonoTime start = mono.now();
    mono.advance(1500ms);
    EXPECT_EQ(mono.now() - start, 1500ms);
    // set() takes an absolute time, where advance() adds to the current one.
    mono.set(MonoTime{5s});
    EXPECT_EQ(mono.now(), MonoTime{5s});

    ManualWallClock wall;
    EXPECT_EQ(wall.now(), ManualWallClock::defaultStart());
    wall.advance(24h);
    EXPECT_EQ(wall.now() - ManualWallClock::defaultStart(), 24h);
}

// Builds jobs that append their name to one list, so the order of execution can be compared as a
// whole. The jobs keep a pointer to the recorder, which must stay in place for as long as they may
// run.
struct Recorder {
    std::vector<std::string> events;
    Job add(std::string name) {
        return [this, name = std::move(name)] { events.push_back(name); };
    }
};

TEST(ManualSchedulerTest, RunsByDueTimeAndFifoAmongEqualTimes) {
    ManualScheduler scheduler;
    const MonoTime start = scheduler.now();
    Recorder rec;
    std::vector<Duration> runAt;
    auto stamped = [&](std::string name) -> Job {
        // The name is captured by copy because the job runs after this call has returned; the rest
        // refers to locals of the test.
        return [&, name] {
            rec.events.push_back(name);
            runAt.push_back(scheduler.now() - start);
        };
    };
    scheduler.postAfter(10ms, stamped("t10a"));
    scheduler.post(stamped("p1"));
    scheduler.postAfter(5ms, stamped("t5"));
    scheduler.postAfter(10ms, stamped("t10b"));
    scheduler.post(stamped("p2"));
    scheduler.postAfter(0ms, stamped("t0"));

    // Runs what is due without moving the clock: p1, p2 and the 0 ms timer, which takes its turn
    // behind the posts made before it.
    EXPECT_EQ(scheduler.runUntilIdle(), 3u);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"p1", "p2", "t0"}));
    EXPECT_EQ(scheduler.now(), start);

    // The clock stops at each due time on its way: t5 sees 5 ms, then t10a and t10b see 10 ms in
    // posting order. Jumping straight to the end would stamp all three with 10 ms.
    EXPECT_EQ(scheduler.advance(10ms), 3u);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"p1", "p2", "t0", "t5", "t10a", "t10b"}));
    EXPECT_EQ(runAt, (std::vector<Duration>{0ms, 0ms, 0ms, 5ms, 10ms, 10ms}));
    EXPECT_EQ(scheduler.now() - start, 10ms);
}

TEST(ManualSchedulerTest, WorkPostedByJobsRunsInTheSamePass) {
    ManualScheduler scheduler;
    Recorder rec;
    scheduler.post([&] {
        rec.events.push_back("outer");
        scheduler.post(rec.add("inner"));
        scheduler.postAfter(1s, rec.add("later"));
    });
    // "inner" joins the running pass, while "later" waits because the clock does not move here.
    scheduler.runUntilIdle();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"outer", "inner"}));
    // Timers due together run in posting order; work a timer posts runs in the same advance.
    scheduler.postAfter(1s, [&] { scheduler.post(rec.add("posted by timer")); });
    scheduler.advance(1s);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"outer", "inner", "later", "posted by timer"}));
}

TEST(ManualSchedulerTest, AdvanceToNextTimerJumpsExactlyToIt) {
    ManualScheduler scheduler;
    const MonoTime start = scheduler.now();
    // With no timer pending the call returns false and leaves the clock alone.
    EXPECT_FALSE(scheduler.advanceToNextTimer());
    EXPECT_EQ(scheduler.now(), start);

    int fired = 0;
    scheduler.postAfter(300s, [&] { ++fired; });
    scheduler.postAfter(300s, [&] { ++fired; });
    scheduler.postAfter(600s, [&] { ++fired; });
    EXPECT_EQ(scheduler.nextDue(), start + 300s);
    // One jump runs both timers due at 300 s and leaves the one at 600 s for the next.
    EXPECT_TRUE(scheduler.advanceToNextTimer());
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(scheduler.now(), start + 300s);
    EXPECT_TRUE(scheduler.advanceToNextTimer());
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(scheduler.now(), start + 600s);
    EXPECT_FALSE(scheduler.advanceToNextTimer());
}

TEST(ManualSchedulerTest, CancelledTimerNeverRunsAndFreesItsJobAtOnce) {
    ManualScheduler scheduler;
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    TimerHandle timer = scheduler.postAfter(5s, [&ran, captured] { ran = true; });
    TimerHandle other = scheduler.postAfter(5s, [] {});
    EXPECT_TRUE(timer.isPending());
    // One reference is the local pointer, the other the copy inside the pending job.
    EXPECT_EQ(captured.use_count(), 2);
    EXPECT_EQ(scheduler.pendingCount(), 2u);

    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.cancel());  // second cancel changes nothing
    EXPECT_FALSE(timer.isPending());
    EXPECT_EQ(captured.use_count(), 1);  // captures released now, not at 5 s
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    scheduler.advance(10s);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(other.isPending());
    EXPECT_FALSE(other.cancel());  // too late: it already ran
    // A handle that was never tied to a timer can be cancelled harmlessly and reports false.
    EXPECT_FALSE(TimerHandle().cancel());
}

TEST(ManualSchedulerTest, CancelFromAnotherThreadBeforeTheTimerIsDue) {
    ManualScheduler scheduler;
    bool ran = false;
    TimerHandle timer = scheduler.postAfter(1s, [&] { ran = true; });
    // Joining first means the cancel has finished before time moves, so the outcome does not
    // depend on thread timing.
    std::thread([timer] { timer.cancel(); }).join();
    scheduler.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(ManualSchedulerTest, DestructionDropsPendingWorkWithoutRunningIt) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    {
        ManualScheduler scheduler;
        scheduler.post([&ran, captured] { ran = true; });
        scheduler.postAfter(1s, [&ran, captured] { ran = true; });
        // The local pointer and the two pending jobs; the count falls back to 1 once the scheduler
        // is gone.
        EXPECT_EQ(captured.use_count(), 3);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(ManualSchedulerTest, JobsRunWithTheSchedulerCurrent) {
    ManualScheduler scheduler;
    EXPECT_EQ(Executor::current(), nullptr);
    Executor* seen = nullptr;
    scheduler.post([&] { seen = Executor::current(); });
    scheduler.runUntilIdle();
    EXPECT_EQ(seen, &scheduler);
    // Being current lasts only while a job runs, not for the scheduler's lifetime.
    EXPECT_FALSE(scheduler.isCurrent());
}

TEST(ManualSchedulerTest, RunningFromInsideAJobIsRefused) {
    ManualScheduler scheduler;
    bool threw = false;
    scheduler.post([&] {
        // Caught inside the job, so the exception does not travel out through the outer
        // runUntilIdle().
        try {
            scheduler.runUntilIdle();
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(threw);
}

TEST(ManualSchedulerTest, WallClockFollowsVirtualTime) {
    ManualScheduler scheduler;
    const WallTime start = scheduler.wallClock().now();
    EXPECT_EQ(start, ManualWallClock::defaultStart());
    scheduler.advance(7 * 24h);
    EXPECT_EQ(scheduler.wallClock().now() - start, 7 * 24h);
}

TEST(RunLoopTest, PostFromAnotherThreadWakesTheLoop) {
    RunLoop loop;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    Executor* current = nullptr;
    // A generous guard so a broken wake-up fails instead of hanging.
    bool timedOut = false;
    loop.postAfter(30s, [&] {
        timedOut = true;
        loop.stop();
    });
    // Posts from a second thread while the loop may already be waiting with only the 30 s guard
    // pending. Without a wake-up, the loop would sleep until that guard fired.
    std::thread poster([&] {
        loop.post([&] {
            ranOn = std::this_thread::get_id();
            current = Executor::current();
            loop.stop();
        });
    });
    loop.run();
    poster.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_EQ(current, &loop);
}

TEST(RunLoopTest, TimersRunInDueOrderAndCancelledOnesNever) {
    RunLoop loop;
    Recorder rec;
    // Posted before the timers' base time is read: on a slow machine the
    // milliseconds between the two would otherwise let a timer fall due first.
    loop.post(rec.add("now"));
    const MonoTime base = loop.now();
    // Posted with the later due time first, so the expected order can come only from sorting by
    // due time.
    loop.postAt(base + 2ms, rec.add("second"));
    TimerHandle cancelled = loop.postAt(base + 1ms, rec.add("cancelled"));
    loop.postAt(base + 1ms, rec.add("first"));
    loop.postAt(base + 3ms, [&] { loop.stop(); });
    cancelled.cancel();
    loop.run();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"now", "first", "second"}));
}

TEST(ManualSchedulerTest, DelayPastTheClocksRangeIsHeldAtItsEnd) {
    ManualScheduler scheduler;
    // The first pass leaves the clock ten years further on, so the second delay also passes the
    // end of the range although it is an hour short of the maximum.
    const Duration cases[] = {Duration::max(), Duration::max() - std::chrono::hours(1)};
    for (Duration d : cases) {
        SCOPED_TRACE(d.count());
        bool ran = false;
        TimerHandle timer = scheduler.postAfter(d, [&] { ran = true; });
        scheduler.runUntilIdle();
        scheduler.advance(std::chrono::hours(24 * 365 * 10));
        EXPECT_FALSE(ran);
        EXPECT_EQ(scheduler.nextDue(), MonoTime::max());
        // The timer is still pending, and its job refers to this pass's flag. Cancelling it also
        // lets the next pass see its own timer as the next due.
        EXPECT_TRUE(timer.cancel());
    }
    // Saturation works at the lower end too: one second above the minimum, less the largest
    // duration, stays at the minimum. Sums within range are exact, as 5 s less 2 s gives 3 s.
    EXPECT_EQ(saturatingAdd(MonoTime::min() + 1s, -Duration::max()), MonoTime::min());
    EXPECT_EQ(saturatingAdd(MonoTime{5s}, -2s), MonoTime{3s});
}

TEST(RunLoopTest, DelayPastTheClocksRangeNeverComesDue) {
    RunLoop loop;
    bool ran = false;
    // A sum that wrapped around would lie in the past and could count as due at once.
    loop.postAfter(Duration::max(), [&] { ran = true; });
    loop.post([&] { loop.stop(); });
    loop.run();
    EXPECT_FALSE(ran);
}

TEST(RunLoopTest, StopBeforeRunReturnsAtOnceAndLoopCanRunAgain) {
    RunLoop loop;
    loop.stop();
    // The early stop is remembered for this run and used up by it; otherwise the second run would
    // return before its job had run.
    loop.run();  // returns without waiting
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavi
