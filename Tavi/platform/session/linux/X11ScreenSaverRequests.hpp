#pragma once

#include "Tavi/platform/session/linux/LockRequestSource.hpp"

#include <atomic>
#include <string>

struct _XDisplay;

namespace tavi::platform {

// The X server's own screensaver (the MIT-SCREEN-SAVER extension): its turning
// on, when the user has been away for its timeout or `xset s activate` forces
// it, or its cycling is a lock request, as xss-lock takes it. Its turning off
// (the user's return) withdraws that request; a lock whose locker already
// holds the keyboard is ended only by the locker.
//
// A broken connection to the X server stops the source, with one error in the
// "session" log; it never ends the program.
class X11ScreenSaverRequests final : public LockRequestSource {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit X11ScreenSaverRequests(const std::string& displayName = {});
    ~X11ScreenSaverRequests() override;
    X11ScreenSaverRequests(const X11ScreenSaverRequests&) = delete;
    X11ScreenSaverRequests& operator=(const X11ScreenSaverRequests&) = delete;

    int descriptor() const override;
    std::vector<LockRequestNews> takeNews() override;
    const char* name() const override { return "the X screensaver"; }

    // Why the screensaver cannot be heard; empty when it can.
    const std::string& problem() const { return problem_; }
    // Whether it stopped hearing the screensaver after it started.
    bool stopped() const { return stopped_; }

private:
    void stop(const std::string& cause);

    _XDisplay* display_ = nullptr;
    int eventBase_ = 0;
    bool stopped_ = false;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    std::string problem_;
};

}  // namespace tavi::platform
