#pragma once

#include "Tavi/base/Signal.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace tavi::platform {

// The power state of the online displays.
class DisplayPower {
public:
    virtual ~DisplayPower() = default;

    // One flag per online display, true when it is asleep; nothing when the
    // displays cannot be asked. Any thread.
    virtual std::optional<std::vector<bool>> displaysAsleep() = 0;

    // Calls `handler` with true when every display has gone to sleep and with
    // false when one wakes again, on a thread of the implementation's choosing,
    // until the subscription ends.
    using SleepHandler = std::function<void(bool allAsleep)>;
    virtual Subscription observeSleep(SleepHandler handler) = 0;
};

}  // namespace tavi::platform
