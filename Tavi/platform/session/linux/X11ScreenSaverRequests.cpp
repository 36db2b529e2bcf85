#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tavi::platform {

X11ScreenSaverRequests::X11ScreenSaverRequests(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) {
        problem_ = "the X server refused a connection";
        return;
    }
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display_, &eventBase_, &errorBase)) {
        problem_ = "the X server has no MIT-SCREEN-SAVER extension";
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    for (int screen = 0; screen < ScreenCount(display_); ++screen) {
        XScreenSaverSelectInput(display_, RootWindow(display_, screen), ScreenSaverNotifyMask | ScreenSaverCycleMask);
    }
    XSync(display_, False);
}

X11ScreenSaverRequests::~X11ScreenSaverRequests() {
    if (display_) XCloseDisplay(display_);
}

int X11ScreenSaverRequests::descriptor() const { return display_ ? ConnectionNumber(display_) : -1; }

bool X11ScreenSaverRequests::takeLockRequest() {
    if (!display_) return false;
    bool requested = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != eventBase_ + ScreenSaverNotify) continue;
        const auto& notice = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
        // Only the server turns its screensaver on; another client's copy of
        // the event asks nothing.
        if (notice.send_event) continue;
        if (notice.state == ScreenSaverOn || notice.state == ScreenSaverCycle) requested = true;
    }
    return requested;
}

}  // namespace tavi::platform
