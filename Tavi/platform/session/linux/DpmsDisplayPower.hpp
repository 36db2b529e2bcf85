#pragma once

#include "Tavi/platform/session/DisplayPower.hpp"

#include <mutex>
#include <string>

struct _XDisplay;

namespace tavi::platform {

// Display sleep from the X server's DPMS state. The server powers all of its
// monitors together, so it reports one display. Without DPMS, or with DPMS
// switched off, the display never sleeps.
class DpmsDisplayPower final : public DisplayPower {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit DpmsDisplayPower(const std::string& displayName = {});
    ~DpmsDisplayPower() override;
    DpmsDisplayPower(const DpmsDisplayPower&) = delete;
    DpmsDisplayPower& operator=(const DpmsDisplayPower&) = delete;

    std::optional<std::vector<bool>> displaysAsleep() override;

private:
    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
};

}  // namespace tavi::platform
