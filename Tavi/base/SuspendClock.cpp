/*
 * Derives suspended time from two Linux clocks, one counting through suspend and one pausing.
 * Readings of 100 s and 70 s give 30 s; a negative difference becomes zero.
 */
#include "Tavi/base/SuspendClock.hpp"

#include <ctime>

namespace tavi {

Duration SystemSuspendClock::timeSuspended() const {
    timespec boot{};
    timespec awake{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_MONOTONIC, &awake);
    const Duration difference = (std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec)) -
                                (std::chrono::seconds(awake.tv_sec) + std::chrono::nanoseconds(awake.tv_nsec));
    // The two reads are not simultaneous: a few nanoseconds either way.
    return difference > Duration::zero() ? difference : Duration::zero();
}

const SuspendClock& systemSuspendClock() {
    // Built on the first call and shared by later callers.
    static const SystemSuspendClock clock;
    return clock;
}

}  // namespace tavi
