/*
 * Opens one X connection in the constructor and answers each poll with a fresh query on it. Both
 * polls take the same mutex, so their requests never overlap on that connection.
 */
#include "Tavi/platform/input/linux/X11InputActivity.hpp"

#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tavi::platform {

X11InputActivity::X11InputActivity(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) return;
    surviveX11ConnectionLoss(display_, lost_);
    int eventBase, errorBase;
    hasScreenSaver_ = XScreenSaverQueryExtension(display_, &eventBase, &errorBase);
}

X11InputActivity::~X11InputActivity() {
    if (display_) closeX11Connection(display_, lost_);
}

double X11InputActivity::secondsSinceLastInput() {
    std::lock_guard lock(mutex_);
    // Without the extension the answer is 0, the same as input just now.
    if (!isConnected() || !hasScreenSaver_) return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    double seconds = 0;
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) {
        // The server counts in milliseconds: 1500 becomes 1.5 seconds.
        seconds = static_cast<double>(info->idle) / 1000.0;
    }
    XFree(info);
    return seconds;
}

Point X11InputActivity::pointerLocation() {
    std::lock_guard lock(mutex_);
    if (!isConnected()) return {};
    Window root, child;
    int rootX = 0, rootY = 0, winX, winY;
    unsigned int mask;
    // False also when the pointer is on another screen than this root window's; the coordinates
    // then mean nothing here.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return {};
    }
    return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace tavi::platform
