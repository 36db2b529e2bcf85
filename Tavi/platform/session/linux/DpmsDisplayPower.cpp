/*
 * Asks the X server over a connection of its own whether DPMS has powered the displays down, and
 * polls that answer for observers. Direct callers and the poller share the connection, so mutex_
 * keeps each question whole, while pollMutex_ guards the start and stop of the thread. Nothing
 * here clears lost_ once it is set.
 */
#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"

#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <poll.h>

namespace tavi::platform {

DpmsDisplayPower::DpmsDisplayPower(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display_) surviveX11ConnectionLoss(display_, lost_);
}

DpmsDisplayPower::~DpmsDisplayPower() {
    {
        std::lock_guard lock(pollMutex_);
        // Set under pollMutex_, so the poller cannot test it and then miss the wake-up. The
        // connection closes only after the join, as the thread uses it.
        stopping_ = true;
    }
    stopPolling_.notify_all();
    if (poller_.joinable()) poller_.join();
    if (display_) closeX11Connection(display_, lost_);
}

Subscription DpmsDisplayPower::observeSleep(SleepHandler handler) {
    auto subscription = changes_.connect(std::move(handler));
    std::lock_guard lock(pollMutex_);
    // The first observer starts the thread. One that ended on a lost connection is still joinable,
    // so it is not replaced.
    if (!poller_.joinable() && display_ && !lost_) poller_ = std::thread([this] { poll(); });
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
        // Released while asking and emitting, so a slow server does not hold up observeSleep().
        lock.unlock();
        const bool isAsleep = allAsleep();
        // A lost connection never tells anything again: its unknown is no change.
        if (lost_) return;
        if (isAsleep != wasAsleep) {
            wasAsleep = isAsleep;
            changes_.emit(isAsleep);
        }
        lock.lock();
    }
}

std::optional<std::vector<bool>> DpmsDisplayPower::displaysAsleep() {
    std::lock_guard lock(mutex_);
    if (!display_ || lost_) return std::nullopt;
    // Without DPMS no question goes to the server, so nothing else would
    // find the connection broken.
    pollfd connection{ConnectionNumber(display_), kX11ConnectionEvents, 0};
    const int polled = ::poll(&connection, 1, 0);
    if (brokenX11Connection(polled, connection.revents)) lost_ = true;
    if (lost_) return std::nullopt;
    int eventBase, errorBase;
    const bool capable = DPMSQueryExtension(display_, &eventBase, &errorBase) && DPMSCapable(display_);
    // A lost connection answers every question with no: that says nothing.
    if (lost_) return std::nullopt;
    if (!capable) return std::vector<bool>{false};
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(display_, &level, &enabled) || lost_) return std::nullopt;
    // Enabled at standby, suspend or off gives true; disabled gives false whatever the level.
    return std::vector<bool>{enabled && level != DPMSModeOn};
}

}  // namespace tavi::platform
