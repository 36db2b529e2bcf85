#pragma once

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
};

}  // namespace tavi::platform
