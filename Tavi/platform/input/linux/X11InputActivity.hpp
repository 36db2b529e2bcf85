#pragma once

#include "Tavi/platform/input/InputActivity.hpp"

#include <atomic>
#include <mutex>
#include <string>

struct _XDisplay;

namespace tavi::platform {

// Idle time from the X server's MIT-SCREEN-SAVER extension and the pointer
// from XQueryPointer (root-window pixels), on a connection of its own.
// Without a connection, or once it broke, nothing is known (an idle time of
// 0, the pointer at the origin); a broken one never ends the program.
class X11InputActivity final : public InputActivity {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit X11InputActivity(const std::string& displayName = {});
    ~X11InputActivity() override;
    X11InputActivity(const X11InputActivity&) = delete;
    X11InputActivity& operator=(const X11InputActivity&) = delete;

    double secondsSinceLastInput() override;
    Point pointerLocation() override;

    // Connected, and the connection has not broken.
    bool isConnected() const { return display_ && !lost_; }

private:
    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    bool hasScreenSaver_ = false;
};

}  // namespace tavi::platform
