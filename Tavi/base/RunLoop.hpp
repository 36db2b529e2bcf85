#pragma once

#include <condition_variable>
#include <mutex>

#include "Tavi/base/Executor.hpp"

namespace tavi {

// A real event loop on the thread that calls run(), for tools and for tests
// that need real threads. Timers follow the system monotonic clock.
class RunLoop final : public Executor {
public:
    RunLoop() = default;
    // Pending jobs and timers are destroyed without running.
    ~RunLoop() override;

    void post(Job job) override;
    TimerHandle postAt(MonoTime when, Job job) override;
    const MonotonicClock& clock() const override { return systemMonotonicClock(); }

    // Runs jobs on the calling thread until stop() is called. A stop() that
    // arrives before run() makes the next run() return at once.
    void run();
    // Thread-safe. run() returns after the job in progress.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    detail::JobQueue queue_;
    bool stopRequested_ = false;
    bool closed_ = false;
};

}  // namespace tavi
