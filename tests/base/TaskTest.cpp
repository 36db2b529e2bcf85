/*
 * Drives coroutine tasks through sleeping, cancelling, joining, pool work and teardown, mostly on
 * a scheduler whose clock moves only when the test advances it. spawn() queues a task and returns
 * a handle; runUntilIdle() then runs what is ready, and advance() lets timers fall due. Coroutines
 * take shared logs and records by value, so the results outlive a frame that finishes or is
 * destroyed early. Cancelling does not kill a task: it ends the sleep early, and the code after
 * the sleep still runs. Some tests use a real loop and worker threads, or a child process,
 * instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/RunLoop.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "tests/support/TestEnvironment.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;
Log makeLog() { return std::make_shared<std::vector<std::string>>(); }
using Events = std::vector<std::string>;

// What a sleeping task saw, readable after its frame is gone. completed is the result of the
// sleep, while cancelledInside is the state of the task when it woke, so an early wake-up can be
// told from a full sleep.
struct SleepRecord {
    bool started = false;
    bool finished = false;
    bool completed = false;
    bool cancelledInside = false;
    MonoTime wokeAt{};
};

// Takes the record by value: the body starts only when the scheduler runs it, and by then the
// caller's temporaries may be gone.
Task<void> sleeper(Duration d, std::shared_ptr<SleepRecord> r) {
    r->started = true;
    r->completed = co_await sleepFor(d);
    r->wokeAt = Executor::current()->now();
    r->cancelledInside = isCancelled();
    r->finished = true;
}

class TaskTest : public ::testing::Test {
protected:
    // Runs both until neither has work left at the current time.
    void drain() { env.runUntilIdle(); }

    test::TestEnvironment env;
    ManualScheduler& scheduler = env.scheduler();
    ManualTaskPool& pool = env.pool();
    MonoTime start = scheduler.now();
};

TEST_F(TaskTest, SleepCompletesAtTheClockTime) {
    auto r = std::make_shared<SleepRecord>();
    TaskHandle handle = spawn(scheduler, sleeper(5s, r));
    EXPECT_FALSE(r->started);  // spawned tasks never start inline
    scheduler.runUntilIdle();
    EXPECT_TRUE(r->started);
    scheduler.advance(4999ms);
    EXPECT_FALSE(r->finished);
    scheduler.advance(1ms);
    EXPECT_TRUE(r->finished);
    EXPECT_TRUE(r->completed);
    EXPECT_EQ(r->wokeAt, start + 5s);
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(handle.isCancelled());
}

// A 300 s sleep cancelled after 10 s must report the clock at 10 s, false from the sleep, and a
// task that still ran to its end.
TEST_F(TaskTest, CancellationDuringSleepEndsItEarlyAndTheCodeAfterItRuns) {
    auto r = std::make_shared<SleepRecord>();
    TaskHandle handle = spawn(scheduler, sleeper(300s, r));
    scheduler.runUntilIdle();
    scheduler.advance(10s);
    handle.cancel();
    EXPECT_FALSE(r->finished);  // resumption is queued, not inline
    scheduler.runUntilIdle();
    EXPECT_TRUE(r->finished);
    EXPECT_FALSE(r->completed);
    EXPECT_TRUE(r->cancelledInside);
    EXPECT_EQ(r->wokeAt, start + 10s);
    EXPECT_TRUE(handle.isDone());
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // the 300 s timer is gone
}

TEST_F(TaskTest, CancellationFromAnotherThreadWakesTheSleep) {
    auto r = std::make_shared<SleepRecord>();
    TaskHandle handle = spawn(scheduler, sleeper(300s, r));
    scheduler.runUntilIdle();
    std::thread([handle] { handle.cancel(); }).join();
    scheduler.runUntilIdle();
    EXPECT_TRUE(r->finished);
    EXPECT_FALSE(r->completed);
    EXPECT_EQ(r->wokeAt, start);
}

// Cancels its own task before it first suspends. The awaited sleeper belongs to the same task, so
// it sees the cancel and its sleep returns at once.
Task<void> cancelSelfThenSleep(std::shared_ptr<SleepRecord> r) {
    currentTask().cancel();
    co_await sleeper(1h, r);
}

// Adding such a duration to the current time would overflow. The deadline is clamped to
// MonoTime::max() instead, so ten years of advancing do not reach it and the cancel is what ends
// the sleep.
TEST_F(TaskTest, SleepPastTheClocksRangeLastsUntilCancelled) {
    const Duration cases[] = {Duration::max(), Duration::max() - std::chrono::hours(1)};
    for (Duration d : cases) {
        SCOPED_TRACE(d.count());
        auto r = std::make_shared<SleepRecord>();
        TaskHandle handle = spawn(scheduler, sleeper(d, r));
        scheduler.runUntilIdle();
        scheduler.advance(std::chrono::hours(24 * 365 * 10));
        EXPECT_FALSE(r->finished);
        EXPECT_EQ(scheduler.nextDue(), MonoTime::max());
        handle.cancel();
        scheduler.runUntilIdle();
        EXPECT_TRUE(r->finished);
        EXPECT_FALSE(r->completed);
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
}

TEST_F(TaskTest, SleepInACancelledTaskReturnsFalseAtOnce) {
    auto r = std::make_shared<SleepRecord>();
    spawn(scheduler, cancelSelfThenSleep(r));
    scheduler.runUntilIdle();
    EXPECT_TRUE(r->finished);
    EXPECT_FALSE(r->completed);
    EXPECT_TRUE(r->cancelledInside);
    EXPECT_EQ(r->wokeAt, start);
}

// The pattern scans use: a handle plus a generation counter, the task holding
// its owner weakly.
class Scanner : public std::enable_shared_from_this<Scanner> {
public:
    explicit Scanner(Executor& executor) : executor_(executor) {}
    // The count goes up before the old task is cancelled, so when that task wakes it finds a stale
    // number and returns. The object must be owned by a shared_ptr, or weak_from_this() yields an
    // empty pointer and the new task ends at its first wake-up.
    void start() {
        ++generation;
        task_.cancel();
        task_ = spawn(executor_, run(weak_from_this(), generation));
    }
    TaskHandle task() const { return task_; }

    int generation = 0;
    std::vector<int> frames;

private:
    // Static, so the frame holds no this pointer: the owner may be destroyed during a sleep.
    static Task<void> run(std::weak_ptr<Scanner> weakSelf, int generation) {
        for (int frame = 0;; ++frame) {
            co_await sleepFor(20ms);  // a cancelled sleep ends early; the check below decides
            // Locked after the sleep and released at the end of each round. Holding it across the
            // await would let the task keep its own owner alive.
            auto self = weakSelf.lock();
            if (!self || self->generation != generation) co_return;
            // Generation 1 writes 100, 101 and so on, and generation 2 starts at 200, so the list
            // shows which run made a frame.
            self->frames.push_back(generation * 100 + frame);
        }
    }

    Executor& executor_;
    TaskHandle task_;
};

TEST_F(TaskTest, TaskWithStaleGenerationDoesNothingMore) {
    auto scanner = std::make_shared<Scanner>(scheduler);
    scanner->start();
    scheduler.advance(40ms);
    EXPECT_EQ(scanner->frames, (std::vector<int>{100, 101}));

    // Restart: the old task is cancelled and finds its generation stale.
    TaskHandle first = scanner->task();
    scanner->start();
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.isDone());
    scheduler.advance(20ms);
    EXPECT_EQ(scanner->frames, (std::vector<int>{100, 101, 200}));

    // A bump alone (no cancel) stops it at its next wake-up.
    TaskHandle second = scanner->task();
    ++scanner->generation;
    // The sleep runs its full 20 ms since nobody cancelled it; the task then finds generation 3
    // instead of its own 2 and stops before storing a frame.
    scheduler.advance(100ms);
    EXPECT_EQ(scanner->frames, (std::vector<int>{100, 101, 200}));
    EXPECT_TRUE(second.isDone());
    EXPECT_FALSE(second.isCancelled());
}

TEST_F(TaskTest, TaskEndsWhenItsOwnerIsGone) {
    auto scanner = std::make_shared<Scanner>(scheduler);
    scanner->start();
    TaskHandle handle = scanner->task();
    scheduler.advance(20ms);
    scanner.reset();
    // The sleep that was under way still ends normally; the failed lock() then ends the task and
    // no new timer is set.
    scheduler.advance(20ms);
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

Task<void> yielder(std::string name, int count, Log log) {
    for (int i = 0; i < count; ++i) {
        log->push_back(name + std::to_string(i));
        co_await yield();
    }
}

// Each yield puts the task behind what is already queued: after a0 the task goes behind b and the
// job, so the job runs before a1.
TEST_F(TaskTest, YieldRequeuesBehindReadyWork) {
    Log log = makeLog();
    spawn(scheduler, yielder("a", 3, log));
    spawn(scheduler, yielder("b", 3, log));
    scheduler.post([log] { log->push_back("job"); });
    scheduler.runUntilIdle();
    EXPECT_EQ(*log, (Events{"a0", "b0", "job", "a1", "b1", "a2", "b2"}));
}

Task<void> sleepThenLog(Duration d, std::string name, Log log) {
    co_await sleepFor(d);
    log->push_back(name);
}

TEST_F(TaskTest, SleepsDueTogetherWakeInTheOrderTheyWereScheduled) {
    Log log = makeLog();
    spawn(scheduler, sleepThenLog(20ms, "a", log));
    // Starts a so that its timer exists before the next one is set; without this, a would still be
    // queued and timer would be logged first.
    scheduler.runUntilIdle();
    scheduler.postAfter(20ms, [log] { log->push_back("timer"); });
    spawn(scheduler, sleepThenLog(20ms, "b", log));
    spawn(scheduler, sleepThenLog(10ms, "early", log));
    scheduler.runUntilIdle();
    scheduler.advance(20ms);
    EXPECT_EQ(*log, (Events{"early", "a", "timer", "b"}));
}

// poolExecutor starts at a dummy rather than at null, so that a null found later proves the pool
// work ran and had no current executor.
struct PoolRecord {
    int value = 0;
    Executor* poolExecutor = &dummy();
    Executor* resumedOn = nullptr;
    static Executor& dummy() {
        static ManualScheduler s;
        return s;
    }
};

// The record and 40 are passed as arguments to the work, which returns 40 + 2 = 42 to the await.
// The line after the await shows which executor resumed the task.
Task<void> usePool(TaskPool& pool, std::shared_ptr<PoolRecord> r) {
    r->value = co_await runOnPool(
        pool,
        [](std::shared_ptr<PoolRecord> record, int base) {
            record->poolExecutor = Executor::current();
            return base + 2;
        },
        r, 40);
    r->resumedOn = Executor::current();
}

TEST_F(TaskTest, PoolResultResumesOnTheMainExecutor) {
    auto r = std::make_shared<PoolRecord>();
    spawn(scheduler, usePool(pool, r));
    scheduler.runUntilIdle();
    EXPECT_EQ(pool.pendingCount(), 1u);
    // The work is done after this call, but the waiting task is only queued on the scheduler, so
    // value stays 0 until the scheduler runs.
    pool.runAll();
    EXPECT_EQ(r->poolExecutor, nullptr);  // the work ran off the executor
    EXPECT_EQ(r->value, 0);               // not resumed on the pool
    scheduler.runUntilIdle();
    EXPECT_EQ(r->value, 42);
    EXPECT_EQ(r->resumedOn, &scheduler);
}

struct ThreadRecord {
    std::thread::id poolThread;
    std::thread::id resumedThread;
    Executor* resumedOn = nullptr;
};

Task<void> useRealPool(RunLoop& loop, TaskPool& pool, std::shared_ptr<ThreadRecord> r) {
    r->poolThread = co_await runOnPool(pool, [] { return std::this_thread::get_id(); });
    r->resumedThread = std::this_thread::get_id();
    r->resumedOn = Executor::current();
    loop.stop();
}

TEST(TaskThreadTest, RealPoolWorkResumesOnTheLoopThread) {
    RunLoop loop;
    ThreadTaskPool pool(2);
    auto r = std::make_shared<ThreadRecord>();
    bool timedOut = false;
    loop.postAfter(30s, [&] {  // guard against a lost wake-up, not a timing check
        timedOut = true;
        loop.stop();
    });
    spawn(loop, useRealPool(loop, pool, r));
    loop.run();
    EXPECT_FALSE(timedOut);
    EXPECT_NE(r->poolThread, std::this_thread::get_id());
    EXPECT_EQ(r->resumedThread, std::this_thread::get_id());
    EXPECT_EQ(r->resumedOn, &loop);
}

Task<int> answer() { co_return 42; }
Task<int> failing() {
    throw std::runtime_error("child failed");
    // Unreachable, but it makes the function a coroutine. Without it the exception would leave the
    // call itself instead of being kept for whoever awaits the task.
    co_return 0;
}
Task<std::unique_ptr<int>> boxed() { co_return std::make_unique<int>(7); }

Task<std::string> poolValue(TaskPool& pool) {
    co_return std::to_string(co_await runOnPool(
        pool, [](int a, int b) { return a + b; }, 41, 1));
}
Task<std::string> poolThrows(TaskPool& pool) {
    co_await runOnPool(
        pool, [](std::string text) { throw std::runtime_error(text); }, std::string("pool failed"));
    co_return "unreachable";
}
// The unused pool parameter gives the child bodies the same signature as the pool bodies, so one
// table of function pointers holds them all.
Task<std::string> childValue(TaskPool&) { co_return std::to_string(co_await answer()); }
Task<std::string> childThrows(TaskPool&) { co_return std::to_string(co_await failing()); }
Task<std::string> childMoveOnly(TaskPool&) {
    auto box = co_await boxed();
    co_return std::to_string(*box);
}

// Turns either outcome into text, so a value and an exception can be compared in one table. The
// task is owned by this frame and moved into its single await.
Task<void> capture(Task<std::string> task, std::shared_ptr<std::string> out) {
    try {
        *out = co_await std::move(task);
    } catch (const std::exception& e) {
        *out = std::string("error: ") + e.what();
    }
}

TEST_F(TaskTest, AwaitingReturnsTheValueOrRethrows) {
    struct Case {
        const char* name;
        Task<std::string> (*body)(TaskPool&);
        std::string expected;
    };
    const Case cases[] = {
        {"pool value", poolValue, "42"},
        {"pool exception", poolThrows, "error: pool failed"},
        {"child value", childValue, "42"},
        {"child exception", childThrows, "error: child failed"},
        {"move-only child value", childMoveOnly, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<std::string>();
        TaskHandle handle = spawn(scheduler, capture(c.body(pool), out));
        drain();
        EXPECT_EQ(*out, c.expected);
        EXPECT_TRUE(handle.isDone());
    }
}

Task<void> immediate() { co_return; }
Task<void> manyImmediate(int count, std::shared_ptr<int> done) {
    for (int i = 0; i < count; ++i) co_await immediate();
    *done = count;
}

// Each awaited task finishes without suspending. If each finish resumed the parent through a
// nested call, 200,000 rounds could exhaust the stack, so control must return to a flat level
// between rounds.
TEST_F(TaskTest, AwaitingManyTasksThatFinishAtOnceKeepsTheStackFlat) {
    auto done = std::make_shared<int>(0);
    spawn(scheduler, manyImmediate(200000, done));
    scheduler.runUntilIdle();
    EXPECT_EQ(*done, 200000);
}

Task<void> sleepyChild(std::string name, Log log) {
    const bool slept = co_await sleepFor(60s);
    log->push_back(name + (slept ? " slept" : " woke early"));
}

// The two group children are only queued, while the directly awaited one runs at once inside this
// task. join() is reached even after a cancel, and still waits for both children.
Task<void> parentWithChildren(Log log) {
    TaskGroup group;
    group.spawn(sleepyChild("a", log));
    group.spawn(sleepyChild("b", log));
    co_await sleepyChild("direct", log);  // awaited directly: same task
    co_await group.join();
    log->push_back(isCancelled() ? "parent joined, cancelled" : "parent joined");
}

TEST_F(TaskTest, CancellingTheParentCancelsItsChildren) {
    Log log = makeLog();
    TaskHandle parent = spawn(scheduler, parentWithChildren(log));
    scheduler.runUntilIdle();
    scheduler.advance(1s);
    EXPECT_TRUE(log->empty());
    parent.cancel();
    scheduler.runUntilIdle();
    // Nothing waits the remaining 59 s: the one cancel reaches the direct child through the shared
    // task and the others through the group. They wake in the order their sleeps began.
    EXPECT_EQ(*log, (Events{"direct woke early", "a woke early", "b woke early", "parent joined, cancelled"}));
    EXPECT_EQ(scheduler.now(), start + 1s);
    EXPECT_TRUE(parent.isDone());
}

TEST_F(TaskTest, ChildrenAndParentRunToTheEndWhenNotCancelled) {
    Log log = makeLog();
    spawn(scheduler, parentWithChildren(log));
    scheduler.runUntilIdle();
    scheduler.advance(60s);
    // The awaited child starts inline, so its timer was set first.
    EXPECT_EQ(*log, (Events{"direct slept", "a slept", "b slept", "parent joined"}));
}

Task<void> failAfter(Duration d) {
    co_await sleepFor(d);
    throw std::runtime_error("child failed");
}

// join() rethrows the child's exception only after the sibling has ended, and the cancel caused by
// the failure stays within the group: the parent goes on uncancelled.
Task<void> parentWithFailingChild(Log log) {
    TaskGroup group;
    group.spawn(sleepyChild("sibling", log));
    group.spawn(failAfter(1s));
    try {
        co_await group.join();
    } catch (const std::exception& e) {
        log->push_back(e.what());
    }
    log->push_back(isCancelled() ? "parent cancelled" : "parent not cancelled");
}

TEST_F(TaskTest, ChildFailureCancelsSiblingsAndReachesTheJoin) {
    Log log = makeLog();
    spawn(scheduler, parentWithFailingChild(log));
    scheduler.runUntilIdle();
    scheduler.advance(1s);
    EXPECT_EQ(*log, (Events{"sibling woke early", "child failed", "parent not cancelled"}));
}

// A scan gone stale returns before join(): its group dies unjoined while a
// child's failure is still unread.
Task<void> staleScan() {
    TaskGroup group;
    group.spawn(failAfter(0s));
    // The child is still queued here, so it fails after the group is gone and its exception has no
    // join() to go to.
    co_return;
}

// In contrast to a detached task, whose uncaught exception ends the process, the lost error is
// logged at fault level and the program goes on.
TEST_F(TaskTest, UnjoinedGroupDropsItsChildsErrorWithAFaultLine) {
    ScopedLogCapture capture;
    TaskHandle scan = spawn(scheduler, staleScan());
    scheduler.runUntilIdle();
    EXPECT_TRUE(scan.isDone());
    EXPECT_TRUE(capture.sink().contains("task group destroyed without join; dropped a child's error: child failed",
                                        LogLevel::fault));
}

TEST_F(TaskTest, GroupCancelAllLeavesOtherTasksAlone) {
    Log log = makeLog();
    TaskGroup group(scheduler);
    group.spawn(sleepyChild("a", log));
    group.spawn(sleepyChild("b", log));
    TaskHandle bystander = spawn(scheduler, sleepyChild("bystander", log));
    scheduler.runUntilIdle();
    EXPECT_EQ(group.runningCount(), 2u);
    group.cancelAll();
    scheduler.runUntilIdle();
    EXPECT_EQ(group.runningCount(), 0u);
    EXPECT_EQ(*log, (Events{"a woke early", "b woke early"}));
    scheduler.advance(60s);
    EXPECT_EQ(log->back(), "bystander slept");
    EXPECT_FALSE(bystander.isCancelled());
}

Task<void> recordCurrent(std::shared_ptr<TaskHandle> out) {
    *out = currentTask();
    co_return;
}

TEST_F(TaskTest, HandlesCompareByIdentity) {
    auto seen = std::make_shared<TaskHandle>();
    TaskHandle a = spawn(scheduler, recordCurrent(seen));
    TaskHandle b = spawn(scheduler, immediate());
    TaskHandle copy = a;
    EXPECT_EQ(a, copy);
    EXPECT_NE(a, b);
    EXPECT_EQ(TaskHandle(), TaskHandle());
    EXPECT_NE(a, TaskHandle());
    EXPECT_EQ((std::unordered_set<TaskHandle>{a, copy, b}.size()), 2u);
    scheduler.runUntilIdle();
    EXPECT_EQ(*seen, a);
    EXPECT_EQ(currentTask(), TaskHandle());  // outside any task
    EXPECT_FALSE(isCancelled());
}

Task<void> joinThenLog(TaskHandle other, Log log) {
    co_await other.join();
    log->push_back("joined");
}

TEST_F(TaskTest, JoinWaitsForTheOtherTaskToFinish) {
    Log log = makeLog();
    TaskHandle sleeperTask = spawn(scheduler, sleepThenLog(5s, "slept", log));
    spawn(scheduler, joinThenLog(sleeperTask, log));
    scheduler.runUntilIdle();
    scheduler.advance(4s);
    EXPECT_TRUE(log->empty());
    scheduler.advance(1s);
    EXPECT_EQ(*log, (Events{"slept", "joined"}));

    // Joining a task that is already done does not wait.
    spawn(scheduler, joinThenLog(sleeperTask, log));
    scheduler.runUntilIdle();
    EXPECT_EQ(log->back(), "joined");
    // The last entry was already joined before the second join, so the size is what proves that it
    // ran.
    EXPECT_EQ(log->size(), 3u);
}

// Logs when the coroutine frame holding it is destroyed, whether the body ran to its end or was
// dropped at a suspension point. It shares ownership of the log, which therefore outlives the
// frame.
struct FrameGuard {
    std::string name;
    Log log;
    ~FrameGuard() { log->push_back(name + " destroyed"); }
};

Task<void> guardedSleep(Log log) {
    FrameGuard guard{"inner", log};
    co_await sleepFor(300s);
    log->push_back("after sleep");
}

Task<void> guardedOuter(Log log) {
    FrameGuard guard{"outer", log};
    co_await guardedSleep(log);
    log->push_back("after inner");
}

Task<void> guardedPoolWait(TaskPool& pool, Log log) {
    FrameGuard guard{"pool waiter", log};
    co_await runOnPool(pool, [] {});
    log->push_back("after pool");
}

// Destroying the scheduler destroys the frames asleep on it, the inner one first, without resuming
// them: neither after sleep nor after inner is logged. The handle outlives the scheduler and
// reports the task as done.
TEST(TaskTeardownTest, TasksWaitingOnADestroyedSchedulerAreDestroyed) {
    Log log = makeLog();
    TaskHandle handle;
    {
        ManualScheduler scheduler;
        handle = spawn(scheduler, guardedOuter(log));
        spawn(scheduler, sleepThenLog(1s, "never started", log));  // still queued at teardown
        scheduler.runUntilIdle();
        (void)scheduler.nextDue();
    }
    EXPECT_EQ(*log, (Events{"inner destroyed", "outer destroyed"}));
    EXPECT_TRUE(handle.isDone());
    handle.cancel();  // harmless after the executor is gone
}

// Once the pool is gone its dropped job can no longer bring a result, so the waiting frame is
// destroyed rather than resumed, and after pool never appears.
TEST(TaskTeardownTest, TasksWaitingOnADestroyedPoolAreDestroyed) {
    Log log = makeLog();
    ManualScheduler scheduler;
    TaskHandle handle;
    {
        ManualTaskPool pool;
        handle = spawn(scheduler, guardedPoolWait(pool, log));
        scheduler.runUntilIdle();
        EXPECT_EQ(pool.pendingCount(), 1u);
    }
    scheduler.runUntilIdle();
    EXPECT_EQ(*log, (Events{"pool waiter destroyed"}));
    EXPECT_TRUE(handle.isDone());
}

// The first child fails at once, but the cancel that follows does not end the second child's wait
// on the pool, so join() is still suspended when the test tears everything down.
Task<void> joinFailingAndPoolChildren(TaskPool& pool, Log log) {
    TaskGroup group;
    group.spawn(failAfter(0s));
    group.spawn(guardedPoolWait(pool, log));
    co_await group.join();
    log->push_back("joined");
}

// Shutdown while a sibling waits on the pool: the joining parent is destroyed
// where it waits, taking the group and its unread failure with it.
TEST(TaskTeardownTest, GroupWithAFailedChildDiesQuietlyAtShutdown) {
    ScopedLogCapture capture;
    Log log = makeLog();
    {
        ManualScheduler scheduler;
        // Declared after the scheduler and so destroyed before it: the pool drops its job while
        // the waiting task's executor still exists.
        ManualTaskPool pool;
        spawn(scheduler, joinFailingAndPoolChildren(pool, log));
        scheduler.runUntilIdle();
        EXPECT_EQ(pool.pendingCount(), 1u);
    }
    EXPECT_EQ(*log, (Events{"pool waiter destroyed"}));
    EXPECT_TRUE(capture.sink().contains("task group destroyed without join; dropped a child's error: child failed",
                                        LogLevel::fault));
}

Task<void> throwsDetached() {
    co_await yield();
    throw std::runtime_error("kaboom");
}

struct FailureRecord {
    std::string caught;
};

// The first piece of work returns nothing and the second declares an int result, so both kinds are
// covered. Each part adds to the text, giving bad_alloc int 7 if both exceptions kept their type.
Task<void> catchPoolFailure(RunLoop& loop, TaskPool& pool, std::shared_ptr<FailureRecord> r) {
    try {
        co_await runOnPool(pool, [] { throw std::bad_alloc(); });
    } catch (const std::bad_alloc&) {
        r->caught = "bad_alloc";
    }
    try {
        co_await runOnPool(
            pool, [](int code) -> int { throw code; }, 7);
    } catch (int code) {
        r->caught += " int " + std::to_string(code);
    }
    loop.stop();
}

// Work on a real worker thread that throws, even something that is not a
// std::exception, reaches the awaiting task instead of ending the process.
TEST(TaskThreadTest, ExceptionsThrownOnTheRealPoolReachTheAwaitingTask) {
    RunLoop loop;
    ThreadTaskPool pool(2);
    auto r = std::make_shared<FailureRecord>();
    loop.postAfter(30s, [&] { loop.stop(); });  // guard against a lost wake-up
    spawn(loop, catchPoolFailure(loop, pool, r));
    loop.run();
    EXPECT_EQ(r->caught, "bad_alloc int 7");
}

Task<void> joinSelf() { co_await currentTask().join(); }

// The child waits for a group that counts the child itself among those it waits for, so neither
// could end. Shared ownership keeps the group alive for both.
Task<void> joinOwnGroup(std::shared_ptr<TaskGroup> group) { co_await group->join(); }

Task<void> parentOfSelfJoiningChild() {
    auto group = std::make_shared<TaskGroup>();
    group->spawn(joinOwnGroup(group));
    co_await group->join();
}

TEST(TaskDeathTest, JoiningItselfStopsWithAMessageInsteadOfHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualScheduler scheduler;
            spawn(scheduler, joinSelf());
            scheduler.runUntilIdle();
        },
        "a task joined itself; it would wait for ever");
    EXPECT_DEATH(
        {
            ManualScheduler scheduler;
            spawn(scheduler, parentOfSelfJoiningChild());
            scheduler.runUntilIdle();
        },
        "a task joined its own task group; it would wait for ever");
}

// The task's handle is discarded and nothing joins it, so the exception has no receiver and the
// process ends with its text in the message.
TEST(TaskDeathTest, ExceptionEscapingADetachedTaskTerminatesWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualScheduler scheduler;
            spawn(scheduler, throwsDetached());
            scheduler.runUntilIdle();
        },
        "uncaught exception in detached task: kaboom");
}

}  // namespace
}  // namespace tavi
