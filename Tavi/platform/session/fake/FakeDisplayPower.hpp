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
    Subscription observeSleep(SleepHandler handler) override { return changes_.connect(std::move(handler)); }
    // Delivers a change to every observer on the calling thread.
    void emitSleep(bool allAsleep) { changes_.emit(allAsleep); }
    std::size_t observerCount() const { return changes_.observerCount(); }

private:
    std::mutex mutex_;
    std::optional<std::vector<bool>> displays_ = std::vector<bool>{false};
    Signal<bool> changes_;
};

}  // namespace tavi::platform
