/*
 * Runs coroutines under virtual time and checks when they resume. Each one hops between timed
 * sleeps and pool work and records the virtual time after each hop. The tests advance or drain the
 * environment, then compare the recorded times, which they reach through a shared pointer that the
 * coroutine holds too.
 */
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Tavi/base/Task.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;

struct Steps {
    std::vector<Duration> at;  // virtual time since the start of each step
};

// Sleeps, works on the pool, sleeps again: each step depends on the one before.
Task<void> sleepWorkSleep(TaskPool& pool, MonoTime start, std::shared_ptr<Steps> steps) {
    bool slept = co_await sleepFor(1s);
    if (!slept) co_return;
    steps->at.push_back(Executor::current()->now() - start);
    const int doubled = co_await runOnPool(
        pool, [](int n) { return 2 * n; }, 21);
    if (doubled != 42) co_return;
    steps->at.push_back(Executor::current()->now() - start);
    slept = co_await sleepFor(2s);
    if (!slept) co_return;
    steps->at.push_back(Executor::current()->now() - start);
}

TEST(TestEnvironment, AdvancePumpsThePoolAtEachTimerOnTheWay) {
    test::TestEnvironment env;
    const MonoTime start = env.now();
    auto steps = std::make_shared<Steps>();
    TaskHandle handle = spawn(env.scheduler(), sleepWorkSleep(env.pool(), start, steps));

    // The second sleep starts at 1 s and is due at 3 s, so the third entry appears with the next
    // advance.
    env.advance(2s);
    EXPECT_EQ(steps->at, (std::vector<Duration>{1s, 1s}));  // the pool work ran at 1 s, not at 2 s
    env.advance(1s);
    EXPECT_EQ(steps->at, (std::vector<Duration>{1s, 1s, 3s}));
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(env.now(), start + 3s);
    EXPECT_EQ(env.runUntilIdle(), 0u);
}

TEST(TestEnvironment, RunUntilIdleAlternatesUntilBothAreQuiet) {
    test::TestEnvironment env;
    auto steps = std::make_shared<Steps>();
    const MonoTime start = env.now();
    // The arguments are parameters, not captures: the closure is a temporary that is gone before
    // the coroutine resumes, while parameters live in its frame.
    spawn(env.scheduler(), [](TaskPool& pool, MonoTime start, std::shared_ptr<Steps> steps) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            const int n = co_await runOnPool(
                pool, [](int k) { return k; }, i);
            // Adding n seconds to a clock that stands still gives 0 s, 1 s, 2 s, which shows order
            // and frozen time together.
            steps->at.push_back(Executor::current()->now() - start + std::chrono::seconds(n));
        }
    }(env.pool(), start, steps));
    EXPECT_GT(env.runUntilIdle(), 0u);
    EXPECT_EQ(steps->at, (std::vector<Duration>{0s, 1s, 2s}));
    EXPECT_EQ(env.now(), start);
    EXPECT_EQ(env.pool().pendingCount(), 0u);
}

}  // namespace
}  // namespace tavi
