/*
 * Checks that QtMainExecutor runs posted jobs, timers and coroutines on the Qt event loop, in the
 * right order and on the right thread. Jobs note what they did in locals of the test, and
 * test::spinUntil turns the loop until those notes are complete. Everything but the posting thread
 * in the first test runs on one thread, so the notes need no locks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/kit/QtMainExecutor.hpp"
#include "tests/kit/KitTestSupport.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

// Jobs made by add() keep a pointer to this recorder, so it must stay in place until they have run
// or been dropped.
struct Recorder {
    std::vector<std::string> events;
    Job add(std::string name) {
        return [this, name = std::move(name)] { events.push_back(name); };
    }
};

TEST(QtMainExecutorTest, PostFromAnotherThreadRunsOnTheLoopThreadWithTheExecutorCurrent) {
    test::kitApplication();
    QtMainExecutor executor;
    const auto loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    Executor* current = nullptr;
    bool ran = false;
    std::thread poster([&] {
        executor.post([&] {
            ranOn = std::this_thread::get_id();
            // Read inside the job, because the executor is current just while it runs work; the
            // last check sees it is not current afterwards.
            current = Executor::current();
            ran = true;
        });
    });
    // A plain bool is enough, since the job sets it on this same thread.
    ASSERT_TRUE(test::spinUntil([&] { return ran; }));
    poster.join();
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_EQ(current, &executor);
    EXPECT_FALSE(executor.isCurrent());
}

TEST(QtMainExecutorTest, RunsByDueTimeFifoAmongEqualTimesAndNeverACancelledTimer) {
    test::kitApplication();
    QtMainExecutor executor;
    Recorder rec;
    executor.post(rec.add("p1"));
    const MonoTime base = executor.now();
    executor.postAt(base + 20ms, rec.add("t20a"));
    TimerHandle cancelled = executor.postAt(base + 10ms, rec.add("cancelled"));
    executor.postAt(base + 10ms, rec.add("t10"));
    executor.postAt(base + 20ms, rec.add("t20b"));
    executor.post(rec.add("p2"));
    // Posted last but due a second before base, so it is expected ahead of p1 and p2.
    executor.postAt(base - 1s, rec.add("overdue"));
    // No events have been processed yet, so the timer is still pending and cancel() reports
    // success.
    EXPECT_TRUE(cancelled.cancel());
    // Uses >= because one pass may run several jobs: if the cancelled one ran too, the count could
    // jump past 6, and the comparison below should report it.
    ASSERT_TRUE(test::spinUntil([&] { return rec.events.size() >= 6; }));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"overdue", "p1", "p2", "t10", "t20a", "t20b"}));
    EXPECT_FALSE(cancelled.isPending());
}

TEST(QtMainExecutorTest, WorkPostedByJobsAndTimersRuns) {
    test::kitApplication();
    QtMainExecutor executor;
    Recorder rec;
    executor.post([&] {
        rec.events.push_back("outer");
        executor.post(rec.add("inner"));
        executor.postAfter(5ms, [&] {
            rec.events.push_back("timer");
            executor.post(rec.add("posted by timer"));
        });
    });
    ASSERT_TRUE(test::spinUntil([&] { return rec.events.size() == 4; }));
    // The inner job needs no delay, so it comes before the 5 ms timer although both are posted by
    // the same job.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"outer", "inner", "timer", "posted by timer"}));
}

TEST(QtMainExecutorTest, DestructionDropsPendingWorkWithoutRunningIt) {
    test::kitApplication();
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    {
        QtMainExecutor executor;
        executor.post([&ran, captured] { ran = true; });
        executor.postAfter(1s, [&ran, captured] { ran = true; });
        // One reference is held here and one by each of the two pending jobs. Falling back to 1
        // later proves that both closures were destroyed, not just left unrun.
        EXPECT_EQ(captured.use_count(), 3);
    }
    QCoreApplication::processEvents();  // a queued pass for the dead executor must not run
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(QtMainExecutorTest, TimerDueDuringASuspendFiresPromptlyOnResume) {
    test::kitApplication();
    // The boot-time clock jumps forward by an hour while Qt's clock barely
    // moves, as after a night asleep; the bridge re-reads the clock every 5 ms.
    ManualMonotonicClock clock;
    QtMainExecutor executor(clock, 5ms);
    bool fired = false;
    executor.postAfter(1h, [&] { fired = true; });
    // The manual clock has not moved, so the timer must stay quiet here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fired);
    clock.advance(1h);
    EXPECT_TRUE(test::spinUntil([&] { return fired; }, 5000));
}

// Logs through a pointer, so the vector must outlive the coroutine. sleepFor yields true after a
// full sleep and false when cancelled.
Task<void> sleeper(std::vector<std::string>* log) {
    log->push_back("start");
    const bool slept = co_await sleepFor(10ms);
    log->push_back(slept ? "woke" : "cancelled");
}

TEST(QtMainExecutorTest, TasksSleepOnTheEventLoop) {
    test::kitApplication();
    QtMainExecutor executor;
    std::vector<std::string> log;
    spawn(executor, sleeper(&log));
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"start", "woke"}));
}

}  // namespace
}  // namespace tavi
