#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

namespace tavi::platform {

X11ScreenSaverRequests::X11ScreenSaverRequests(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) {
        problem_ = "the X server refused a connection";
        return;
    }
    surviveX11ConnectionLoss(display_, lost_);
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display_, &eventBase_, &errorBase)) {
        problem_ = lost_ ? kX11ConnectionLost : "the X server has no MIT-SCREEN-SAVER extension";
        closeX11Connection(display_, lost_);
        display_ = nullptr;
        return;
    }
    for (int screen = 0; screen < ScreenCount(display_); ++screen) {
        XScreenSaverSelectInput(display_, RootWindow(display_, screen), ScreenSaverNotifyMask | ScreenSaverCycleMask);
    }
    XSync(display_, False);
    if (lost_) {
        problem_ = kX11ConnectionLost;
        closeX11Connection(display_, lost_);
        display_ = nullptr;
    }
}

X11ScreenSaverRequests::~X11ScreenSaverRequests() {
    if (display_) closeX11Connection(display_, lost_);
}

int X11ScreenSaverRequests::descriptor() const { return display_ && !stopped_ ? ConnectionNumber(display_) : -1; }

void X11ScreenSaverRequests::stop(const std::string& cause) {
    if (stopped_) return;
    stopped_ = true;
    Logger("session").error("the X screensaver is not heard any more (" + cause + ")");
}

std::vector<LockRequestNews> X11ScreenSaverRequests::takeNews() {
    std::vector<LockRequestNews> news;
    if (!display_ || stopped_) return news;
    // A broken connection is told by poll before Xlib reads from it; Xlib
    // finding it broken first (the server going between the two) is told by
    // `lost_`. Events already queued (read along with a reply) are taken
    // either way.
    pollfd connection{ConnectionNumber(display_), kX11ConnectionEvents, 0};
    const int polled = poll(&connection, 1, 0);
    if (auto broken = brokenX11Connection(polled, connection.revents)) {
        stop(*broken);
        return news;
    }
    if (connection.revents & POLLIN) XEventsQueued(display_, QueuedAfterReading);
    while (XEventsQueued(display_, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != eventBase_ + ScreenSaverNotify) continue;
        const auto& notice = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
        // Only the server turns its screensaver on or off; another client's
        // copy of the event says nothing.
        if (notice.send_event) continue;
        if (notice.state == ScreenSaverOn || notice.state == ScreenSaverCycle) {
            news.push_back(LockRequestNews::requested);
        } else if (notice.state == ScreenSaverOff) {
            news.push_back(LockRequestNews::withdrawn);
        }
    }
    if (lost_) stop(kX11ConnectionLost);
    return news;
}

}  // namespace tavi::platform
