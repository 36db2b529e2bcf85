#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "Tavi/base/Executor.hpp"

namespace tavi {

// The main executor of tests: virtual monotonic time that moves only when the
// test says. Jobs run only inside runUntilIdle(), advance() and
// advanceToNextTimer(), on the thread calling them; post() and postAfter()
// may be called from any thread.
//
// Time starts at an arbitrary non-zero point (1000 s). wallClock() follows the
// virtual time from 2025-01-01T00:00:00Z, so stored dates move with it.
class ManualScheduler final : public Executor {
public:
    explicit ManualScheduler(MonoTime start = MonoTime{std::chrono::seconds(1000)});
    // Pending jobs and timers are destroyed without running; tasks waiting on
    // them are destroyed too.
    ~ManualScheduler() override;

    void post(Job job) override;
    TimerHandle postAt(MonoTime when, Job job) override;
    const MonotonicClock& clock() const override { return clock_; }
    const WallClock& wallClock() const { return wallClock_; }

    // Runs every job due at the current time, including jobs they post,
    // without moving time. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves time forward by `d`, running each job due on the way with the
    // clock set to its due time. Returns how many ran.
    std::size_t advance(Duration d);
    std::size_t advanceTo(MonoTime t);
    // Moves time to the earliest pending timer and runs what is then due.
    // False (and nothing happens) when no timer is pending.
    bool advanceToNextTimer();

    // Due time of the earliest pending job or timer.
    std::optional<MonoTime> nextDue();
    // Jobs and live timers still queued.
    std::size_t pendingCount();

private:
    class FollowingWallClock final : public WallClock {
    public:
        FollowingWallClock(const ManualMonotonicClock& mono, MonoTime monoStart) : mono_(mono), monoStart_(monoStart) {}
        WallTime now() const override;

    private:
        const ManualMonotonicClock& mono_;
        MonoTime monoStart_;
    };

    // Runs one job due at or before `limit`, first moving the clock to its due time.
    bool runOne(MonoTime limit);
    void enterRun();

    ManualMonotonicClock clock_;
    FollowingWallClock wallClock_;
    std::mutex mutex_;
    detail::JobQueue queue_;
    bool closed_ = false;
    bool running_ = false;
};

}  // namespace tavi
