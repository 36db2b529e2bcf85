// Throughput of the main-executor machinery: plain posts, task spawn and
// completion, a sleep round trip, and cross-thread posts into a real loop.
#include <benchmark/benchmark.h>

#include <thread>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/RunLoop.hpp"
#include "Tavi/base/Task.hpp"

namespace {

using namespace std::chrono_literals;

// An iteration posts the whole batch and then drains it on the same thread, so enqueue and
// dispatch are timed together without contention. The item count is iterations times batch, which
// makes the rates for 1 and 1000 comparable per post: 50 iterations at 1000 count as 50,000 items.
void BM_PostAndRun(benchmark::State& state) {
    tavi::ManualScheduler scheduler;
    const auto batch = state.range(0);
    int counter = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) scheduler.post([&counter] { ++counter; });
        scheduler.runUntilIdle();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRun)->Arg(1)->Arg(1000);

tavi::Task<int> leaf(int v) { co_return v + 1; }
// Reads the int, lets leaf add one and writes it back, so a spawn that completes raises it by one.
// The pointer is borrowed and must outlive the task.
tavi::Task<void> trivialTask(int* out) { *out = co_await leaf(*out); }

void BM_SpawnAndComplete(benchmark::State& state) {
    tavi::ManualScheduler scheduler;
    int value = 0;
    for (auto _ : state) {
        tavi::spawn(scheduler, trivialTask(&value));
        scheduler.runUntilIdle();
    }
    benchmark::DoNotOptimize(value);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnAndComplete);

tavi::Task<void> sleepOnce(bool* woke) { *woke = co_await tavi::sleepFor(20ms); }

void BM_SleepRoundTrip(benchmark::State& state) {
    tavi::ManualScheduler scheduler;
    bool woke = false;
    for (auto _ : state) {
        tavi::spawn(scheduler, sleepOnce(&woke));
        // Lets the task reach its sleep before the clock moves. If the deadline were set after the
        // advance, it would lie 20 ms beyond the new time and not be due.
        scheduler.runUntilIdle();
        // The step equals the sleep in sleepOnce, so the two durations must change together; a
        // shorter step would leave the sleeper pending.
        scheduler.advance(20ms);
    }
    benchmark::DoNotOptimize(woke);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SleepRoundTrip);

void BM_RunLoopCrossThreadPost(benchmark::State& state) {
    const auto batch = state.range(0);
    for (auto _ : state) {
        // The loop and the thread are made anew in the timed part, so their set-up cost is
        // included and spread over the 10,000 posts.
        tavi::RunLoop loop;
        int64_t received = 0;
        std::thread poster([&] {
            for (int64_t i = 0; i < batch; ++i) {
                // The index is captured by value because the poster moves on before the callback
                // runs. The counter is touched on the loop's thread while it runs, so it needs no
                // atomic.
                loop.post([&, i] {
                    ++received;
                    // The last callback ends run(): with a batch of 10,000 that is i = 9999. This
                    // counts on posts from one thread running in order. A batch of zero would post
                    // no stop at all.
                    if (i + 1 == batch) loop.stop();
                });
            }
        });
        loop.run();
        // The poster may still be returning from its last post when run() ends, so it is joined
        // before the loop and the counter go out of scope.
        poster.join();
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
// Wall time is used because the work is split over two threads, and the main thread's CPU time
// would leave out the poster's share.
BENCHMARK(BM_RunLoopCrossThreadPost)->Arg(10000)->UseRealTime();

}  // namespace
