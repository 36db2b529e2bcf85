#pragma once

#include "Tavi/platform/session/DisplayPower.hpp"

#include <mutex>

namespace tavi::platform {

// Displays described by the test; nothing stands for a failed query.
class FakeDisplayPower final : public DisplayPower {
public:
    std::optional<std::vector<bool>> displaysAsleep() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }
    void setDisplaysAsleep(std::optional<std::vector<bool>> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }

private:
    std::mutex mutex_;
    std::optional<std::vector<bool>> displays_ = std::vector<bool>{false};
};

}  // namespace tavi::platform
