#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace tavi::platform {

// Xlib ends the process on a protocol error unless told otherwise. While a
// trap lives, errors of its connection are counted instead, so a window that
// went away or a refused change costs only the call that met it. Errors of
// requests made before the trap are flushed to the previous handler first;
// the trap's own are collected before it restores that handler.
//
// Xlib has one error handler for the whole process, so traps on any thread
// take turns: a trap holds a process-wide lock for its life (do not open a
// second trap on a thread that holds one). Errors of other connections
// meanwhile go to the previous handler, as they would without the trap.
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
    std::unique_lock<std::mutex> turn_;
};

}  // namespace tavi::platform
