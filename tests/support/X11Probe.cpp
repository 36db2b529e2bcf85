/*
 * Helpers that look at an X server, or change its screensaver, from outside the client under test.
 * The environment check tells whether a test can run at all. The screensaver times are saved and
 * replaced over one short connection and put back over another, so no connection stays open in
 * between; the window queries use a connection the caller has opened.
 */
#include "tests/support/X11Probe.hpp"

#include "tests/support/TestSupport.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdlib>

namespace tavi::test {

std::optional<std::string> x11Unavailable(bool needsWindowManager) {
    // The variable's value is the reason; being set at all, even to nothing, counts as
    // unavailable.
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) return std::string("no X server: ") + why;
    if (const char* why = std::getenv("TAVI_WINDOW_MANAGER_UNAVAILABLE"); why && needsWindowManager) {
        return std::string("no window manager: ") + why;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no X server: DISPLAY is not set (run under scripts/with-services)";
    return std::nullopt;
}

bool forceScreenSaver(const std::string& display, bool on) {
    return runProgram({"xset", "-display", display, "s", on ? "activate" : "reset"}, std::chrono::seconds(10));
}

ScreenSaverTimes::ScreenSaverTimes(std::string display, int timeout, int cycle) : display_(std::move(display)) {
    Display* connection = XOpenDisplay(display_.c_str());
    if (!connection) return;
    // Read before the new times are set, for the destructor to restore. The blanking and exposure
    // preferences are passed back unchanged because XSetScreenSaver sets all four together.
    XGetScreenSaver(connection, &timeout_, &cycle_, &preferBlanking_, &allowExposures_);
    XSetScreenSaver(connection, timeout, cycle, preferBlanking_, allowExposures_);
    XSync(connection, False);
    XCloseDisplay(connection);
    ok_ = true;
}

ScreenSaverTimes::~ScreenSaverTimes() {
    // If the constructor could not connect, the saved fields are just zeros and must not be
    // written to the server.
    if (!ok_) return;
    Display* connection = XOpenDisplay(display_.c_str());
    if (!connection) return;
    XSetScreenSaver(connection, timeout_, cycle_, preferBlanking_, allowExposures_);
    XSync(connection, False);
    XCloseDisplay(connection);
}

bool isViewable(Display* display, unsigned long window) {
    XWindowAttributes attributes{};
    // IsViewable needs every ancestor mapped too: a mapped window inside an unmapped frame gives
    // false.
    return display && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<ShapeRectangle> shapeRectangles(Display* display, unsigned long window, int kind) {
    if (!display) return {};
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
    std::vector<ShapeRectangle> list;
    for (int i = 0; rects && i < count; ++i) list.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return list;
}

unsigned long frameOf(Display* display, unsigned long window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!display || !XQueryTree(display, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    // This is the direct parent, not the outermost ancestor, so with nested frames it is the inner
    // one. A failed query also gives the window itself.
    return parent && parent != root ? parent : window;
}

}  // namespace tavi::test
