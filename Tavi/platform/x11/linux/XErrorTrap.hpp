#pragma once

#include <X11/Xlib.h>

namespace tavi::platform {

// Xlib ends the process on a protocol error unless told otherwise. While a
// trap lives, errors are counted instead, so a window that went away or a
// refused change costs only the call that met it. Errors of requests made
// before the trap are flushed to the previous handler first; the trap's own
// are collected before it restores that handler. One trap at a time.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server's answers; true when none was an error.
    bool succeeded();

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace tavi::platform
