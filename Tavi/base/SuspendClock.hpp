#pragma once

#include "Tavi/base/Clock.hpp"

#include <atomic>
#include <cstdint>

namespace tavi {

// Time the machine has spent suspended since it booted (CLOCK_BOOTTIME minus
// CLOCK_MONOTONIC). Two readings tell how long the machine slept between them
// without any stamp taken before the suspend, which a process may not get to
// take: the suspend can come before it runs.
class SuspendClock {
public:
    virtual ~SuspendClock() = default;
    virtual Duration timeSuspended() const = 0;
};

class SystemSuspendClock final : public SuspendClock {
public:
    Duration timeSuspended() const override;
};

const SuspendClock& systemSuspendClock();

// A suspend in a test: `suspend(d)` adds to the time spent asleep (move the
// monotonic clock by the same amount).
class ManualSuspendClock final : public SuspendClock {
public:
    Duration timeSuspended() const override { return Duration{ticks_.load()}; }
    void suspend(Duration d) { ticks_.fetch_add(d.count()); }

private:
    std::atomic<std::int64_t> ticks_{0};
};

}  // namespace tavi
