#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace tavi::platform {
namespace {

// Our connections, with their owners' flags. The process handler reads this
// on whatever thread met the break, so it is only ever held briefly and
// never across an Xlib call.
std::mutex gOursMutex;
std::map<Display*, std::atomic<bool>*> gOurs;

// The handler found in place when ours went in, for everyone else's
// connections. Installed under its own lock: Xlib takes a global lock of its
// own inside XSetIOErrorHandler.
std::mutex gInstallMutex;
std::atomic<XIOErrorHandler> gPrevious{nullptr};

int keepProcessForOurs(Display* display) {
    {
        std::lock_guard lock(gOursMutex);
        if (const auto found = gOurs.find(display); found != gOurs.end()) {
            found->second->store(true);
            return 0;
        }
    }
    // Not ours: what would have happened without us. libX11 1.8's default
    // prints the error and exits.
    const XIOErrorHandler previous = gPrevious.load();
    return previous ? previous(display) : 0;
}

void markLost(Display* display, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
    // libX11 leaves the display locked for the thread that met the break
    // (XLockDisplay) when this handler returns: the close, made on another
    // thread (the owner's destructor), would wait for that thread for ever.
    XUnlockDisplay(display);
}

}  // namespace

std::optional<std::string> brokenX11Connection(int polled, short revents) {
    if (polled < 0 && errno != EINTR) return std::string("waiting for its events failed: ") + std::strerror(errno);
    if (polled > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP))) {
        return std::string("the X server closed its connection");
    }
    return std::nullopt;
}

void surviveX11ConnectionLoss(Display* display, std::atomic<bool>& lost) {
    {
        std::lock_guard lock(gOursMutex);
        gOurs[display] = &lost;
    }
    XSetIOErrorExitHandler(display, markLost, &lost);
    // Put back on every connection: the toolkit may have put its own in
    // since (Qt's ends in libX11's default, which exits).
    std::lock_guard lock(gInstallMutex);
    const XIOErrorHandler previous = XSetIOErrorHandler(keepProcessForOurs);
    if (previous != keepProcessForOurs) gPrevious = previous;
}

void closeX11Connection(Display* display, std::atomic<bool>& lost) {
    // Still ours while it closes: closing a connection whose break nobody
    // has met yet meets it there.
    XCloseDisplay(display);
    std::lock_guard lock(gOursMutex);
    // A connection opened meanwhile at the same address belongs to another
    // owner now: its entry stays.
    if (const auto found = gOurs.find(display); found != gOurs.end() && found->second == &lost) gOurs.erase(found);
}

}  // namespace tavi::platform
