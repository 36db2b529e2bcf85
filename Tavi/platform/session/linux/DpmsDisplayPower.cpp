#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace tavi::platform {

DpmsDisplayPower::DpmsDisplayPower(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

DpmsDisplayPower::~DpmsDisplayPower() {
    {
        std::lock_guard lock(pollMutex_);
        stopping_ = true;
    }
    stopPolling_.notify_all();
    if (poller_.joinable()) poller_.join();
    if (display_) XCloseDisplay(display_);
}

Subscription DpmsDisplayPower::observeSleep(SleepHandler handler) {
    auto subscription = changes_.connect(std::move(handler));
    std::lock_guard lock(pollMutex_);
    if (!poller_.joinable() && display_) poller_ = std::thread([this] { poll(); });
    return subscription;
}

void DpmsDisplayPower::poll() {
    const auto allAsleep = [this] {
        const auto asleep = displaysAsleep();
        return asleep && !asleep->empty() && (*asleep)[0];
    };
    bool wasAsleep = allAsleep();
    std::unique_lock lock(pollMutex_);
    while (!stopPolling_.wait_for(lock, pollInterval, [this] { return stopping_; })) {
        lock.unlock();
        const bool isAsleep = allAsleep();
        if (isAsleep != wasAsleep) {
            wasAsleep = isAsleep;
            changes_.emit(isAsleep);
        }
        lock.lock();
    }
}

std::optional<std::vector<bool>> DpmsDisplayPower::displaysAsleep() {
    std::lock_guard lock(mutex_);
    if (!display_) return std::nullopt;
    int eventBase, errorBase;
    if (!DPMSQueryExtension(display_, &eventBase, &errorBase) || !DPMSCapable(display_)) {
        return std::vector<bool>{false};
    }
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(display_, &level, &enabled)) return std::nullopt;
    return std::vector<bool>{enabled && level != DPMSModeOn};
}

}  // namespace tavi::platform
