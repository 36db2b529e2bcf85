/*
 * Checks two job pools: one that runs jobs on its own worker threads, and one that holds them
 * until the test pumps it. The threaded tests synchronise through promises and read their results
 * after the pool's scope has closed, when no worker is left to touch the captured locals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/TaskPool.hpp"

namespace tavi {
namespace {

TEST(ThreadTaskPoolTest, RunsEveryJobOnWorkerThreads) {
    constexpr int kJobs = 200;
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::promise<void> allDone;
    {
        ThreadTaskPool pool(3);
        EXPECT_EQ(pool.workerCount(), 3u);
        for (int i = 0; i < kJobs; ++i) {
            pool.submit([&] {
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // The atomic increment gives the value 200 to one job only, so the promise is set
                // once; a second set_value() would throw.
                if (++done == kJobs) allDone.set_value();
            });
        }
        // Waiting inside the scope means the count does not rely on what the destructor does with
        // queued jobs.
        allDone.get_future().wait();
    }
    EXPECT_EQ(done.load(), kJobs);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(threads.size(), 3u);
}

TEST(ThreadTaskPoolTest, DestructionWaitsForTheJobInProgress) {
    std::promise<void> started;
    std::promise<void> release;
    bool finished = false;
    {
        ThreadTaskPool pool(1);
        pool.submit([&, gate = release.get_future().share()] {
            started.set_value();
            gate.wait();
            finished = true;
        });
        // The job must have begun before the scope ends, or the test would cover a queued job
        // instead of a running one.
        started.get_future().wait();
        release.set_value();
    }
    EXPECT_TRUE(finished);
}

TEST(ManualTaskPoolTest, RunsOnlyWhenPumpedInSubmissionOrder) {
    ManualTaskPool pool;
    std::vector<std::string> log;
    pool.submit([&] {
        log.push_back("first");
        // Queued from inside a running job, it lands behind second, which was already waiting.
        pool.submit([&] { log.push_back("submitted by first"); });
    });
    pool.submit([&] { log.push_back("second"); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(pool.pendingCount(), 2u);

    EXPECT_TRUE(pool.runNext());
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    EXPECT_EQ(pool.runAll(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "submitted by first"}));
    EXPECT_FALSE(pool.runNext());
}

TEST(ManualTaskPoolTest, DestructionDropsUnrunJobs) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    {
        ManualTaskPool pool;
        pool.submit([&ran, captured] { ran = true; });
    }
    EXPECT_FALSE(ran);
    // The dropped job's copy of the pointer is gone too, which shows the closure was destroyed
    // with the pool.
    EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace tavi
