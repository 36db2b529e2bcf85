#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <atomic>
#include <thread>

namespace tavi::platform {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

std::mutex gTrapTurn;
// Read by the handler on whichever thread meets an error, without the lock:
// the trap that holds it may be waiting on its own connection meanwhile.
std::atomic<Display*> gTrappedDisplay{nullptr};
std::atomic<int> gTrappedErrors{0};
std::atomic<ErrorHandler> gPrevious{nullptr};

int countError(Display* display, XErrorEvent* event) {
    if (display == gTrappedDisplay.load()) {
        ++gTrappedErrors;
        return 0;
    }
    // Another connection's error goes where it would have gone without the
    // trap. The trap publishes that handler right after installing this one.
    ErrorHandler previous = gPrevious.load();
    while (!previous) {
        std::this_thread::yield();
        previous = gPrevious.load();
    }
    return previous(display, event);
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    turn_ = std::unique_lock(gTrapTurn);
    gTrappedErrors = 0;
    gTrappedDisplay = display_;
    const ErrorHandler previous = XSetErrorHandler(countError);
    // Kept after the trap ends: a handler call already under way on another
    // thread may still read it. Finding our own handler in place means someone
    // swapped handlers around an earlier trap: the one before it still holds.
    if (previous != countError) gPrevious = previous;
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(gPrevious.load());
    gTrappedDisplay = nullptr;
}

bool XErrorTrap::succeeded() {
    XSync(display_, False);
    return gTrappedErrors == 0;
}

}  // namespace tavi::platform
