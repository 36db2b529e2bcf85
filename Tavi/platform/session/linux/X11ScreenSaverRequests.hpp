#pragma once

#include "Tavi/platform/session/linux/LockRequestSource.hpp"

#include <string>

struct _XDisplay;

namespace tavi::platform {

// The X server's own screensaver (the MIT-SCREEN-SAVER extension): its turning
// on, when the user has been away for its timeout or `xset s activate` forces
// it, or its cycling is a lock request, as xss-lock takes it. Its turning off
// (the user's return) asks nothing: the locker's letting go ends a lock.
class X11ScreenSaverRequests final : public LockRequestSource {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit X11ScreenSaverRequests(const std::string& displayName = {});
    ~X11ScreenSaverRequests() override;
    X11ScreenSaverRequests(const X11ScreenSaverRequests&) = delete;
    X11ScreenSaverRequests& operator=(const X11ScreenSaverRequests&) = delete;

    int descriptor() const override;
    bool takeLockRequest() override;
    const char* name() const override { return "the X screensaver"; }

    // Why the screensaver cannot be heard; empty when it can.
    const std::string& problem() const { return problem_; }

private:
    _XDisplay* display_ = nullptr;
    int eventBase_ = 0;
    std::string problem_;
};

}  // namespace tavi::platform
