#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <atomic>

namespace tavi::platform {
namespace {

std::atomic<int> gTrappedErrors{0};

int countError(Display*, XErrorEvent*) {
    ++gTrappedErrors;
    return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    gTrappedErrors = 0;
    previous_ = XSetErrorHandler(countError);
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
}

bool XErrorTrap::succeeded() {
    XSync(display_, False);
    return gTrappedErrors == 0;
}

}  // namespace tavi::platform
