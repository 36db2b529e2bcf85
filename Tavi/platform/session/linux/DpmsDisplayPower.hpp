#pragma once

#include "Tavi/platform/session/DisplayPower.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

namespace tavi::platform {

// Display sleep from the X server's DPMS state. The server powers all of its
// monitors together, so it reports one display. Without DPMS, or with DPMS
// switched off, the display never sleeps. DPMS announces no changes, so while
// anyone observes, a thread of the adapter reads the state once a second and
// reports each change. A broken connection to the X server makes every
// answer unknown and ends that thread; it never ends the program.
class DpmsDisplayPower final : public DisplayPower {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit DpmsDisplayPower(const std::string& displayName = {});
    ~DpmsDisplayPower() override;
    DpmsDisplayPower(const DpmsDisplayPower&) = delete;
    DpmsDisplayPower& operator=(const DpmsDisplayPower&) = delete;

    std::optional<std::vector<bool>> displaysAsleep() override;
    Subscription observeSleep(SleepHandler handler) override;

    static constexpr std::chrono::seconds pollInterval{1};

private:
    void poll();

    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    Signal<bool> changes_;
    std::mutex pollMutex_;
    std::condition_variable stopPolling_;
    bool stopping_ = false;
    std::thread poller_;
};

}  // namespace tavi::platform
