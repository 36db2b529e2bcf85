#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Tavi/base/Executor.hpp"

class QObject;
class QTimer;

namespace tavi {

// The main executor of the application: posts and timers run inside the Qt
// event loop (QCoreApplication) of the thread that made it, so models and
// controllers written against Executor run on the same thread as the widgets
// that observe them.
//
// - post() is thread-safe (camera threads, D-Bus and the pool post here); jobs
//   due at the same time run in the order they were posted.
// - Timers keep boot-time deadlines (the executor's MonotonicClock, by default
//   CLOCK_BOOTTIME). Qt's own timers run on a clock that stops during suspend,
//   so the bridge never sleeps longer than `recheck` while a timer is pending:
//   a timer that fell due during a suspend fires within `recheck` of resume.
// - A pass runs the jobs that were due when it began, then returns to Qt so
//   input and painting are never starved by a job that keeps posting.
//
// Create and destroy it on the thread that runs the event loop, after the
// QCoreApplication exists. Pending jobs are destroyed without running.
class QtMainExecutor final : public Executor {
public:
    explicit QtMainExecutor(const MonotonicClock& clock = systemMonotonicClock(),
                            Duration recheck = std::chrono::seconds(1));
    ~QtMainExecutor() override;

    void post(Job job) override;
    TimerHandle postAt(MonoTime when, Job job) override;
    const MonotonicClock& clock() const override { return clock_; }

private:
    void requestPassLocked();
    void runPass();

    const MonotonicClock& clock_;
    const Duration recheck_;
    std::unique_ptr<QObject> context_;  // receives the queued passes
    QTimer* timer_ = nullptr;           // owned by context_
    std::mutex mutex_;
    detail::JobQueue queue_;
    bool closed_ = false;
    bool passQueued_ = false;
};

}  // namespace tavi
