/*
 * Reads time from the kernel's boot-time clock and hands out one shared instance of each real
 * clock, built on first use, which C++ makes thread-safe.
 */
#include "Tavi/base/Clock.hpp"

#include <ctime>

namespace tavi {

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
}

const MonotonicClock& systemMonotonicClock() {
    static const SystemMonotonicClock clock;
    return clock;
}

const WallClock& systemWallClock() {
    static const SystemWallClock clock;
    return clock;
}

}  // namespace tavi
