#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavi {

// Every duration and timeout in the system is measured in these.
using Duration = std::chrono::nanoseconds;

// The monotonic time base: CLOCK_BOOTTIME, so time spent suspended counts
// (a 300 s check after a night asleep is overdue, not paused).
struct BootClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = Duration;
    using time_point = std::chrono::time_point<BootClock, Duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using MonoTime = BootClock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// t + d, held at the earliest or latest representable time rather than
// overflowing (a wait of Duration::max() means "until cancelled").
constexpr MonoTime saturatingAdd(MonoTime t, Duration d) {
    const Duration since = t.time_since_epoch();
    if (d > Duration::zero() && since > Duration::max() - d) return MonoTime::max();
    if (d < Duration::zero() && since < Duration::min() - d) return MonoTime::min();
    return t + d;
}

// Source of monotonic time. Components take one by reference so tests can
// substitute virtual time (ManualScheduler::clock()).
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonoTime now() const = 0;
};

// Wall-clock time, only for dates that are stored or shown.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

class SystemMonotonicClock final : public MonotonicClock {
public:
    MonoTime now() const override { return BootClock::now(); }
};

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
};

// Process-wide instances of the real clocks (stateless, so sharing is harmless).
const MonotonicClock& systemMonotonicClock();
const WallClock& systemWallClock();

// Test clocks: time moves only when told. Reads and writes are thread-safe.
class ManualMonotonicClock final : public MonotonicClock {
public:
    explicit ManualMonotonicClock(MonoTime start = MonoTime{std::chrono::seconds(1000)})
        : ticks_(start.time_since_epoch().count()) {}
    MonoTime now() const override { return MonoTime{Duration{ticks_.load()}}; }
    void set(MonoTime t) { ticks_.store(t.time_since_epoch().count()); }
    void advance(Duration d) { ticks_.fetch_add(d.count()); }

private:
    std::atomic<std::int64_t> ticks_;
};

class ManualWallClock final : public WallClock {
public:
    // Defaults to 2025-01-01T00:00:00Z so tests are reproducible.
    explicit ManualWallClock(WallTime start = defaultStart()) : ticks_(start.time_since_epoch().count()) {}
    WallTime now() const override { return WallTime{WallTime::duration{ticks_.load()}}; }
    void set(WallTime t) { ticks_.store(t.time_since_epoch().count()); }
    void advance(Duration d) { ticks_.fetch_add(std::chrono::duration_cast<WallTime::duration>(d).count()); }

    static WallTime defaultStart() { return WallTime{std::chrono::seconds(1735689600)}; }

private:
    std::atomic<WallTime::rep> ticks_;
};

}  // namespace tavi
