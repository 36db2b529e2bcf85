#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"

#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tavi::platform {
namespace {

constexpr long netWmStateAdd = 1;
constexpr unsigned long allDesktops = 0xFFFFFFFFul;

void sendToRoot(Display* display, Window window, Atom type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

X11PanelWindows::X11PanelWindows(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) return;
    int eventBase = 0, errorBase = 0;
    hasShape_ = XShapeQueryExtension(display_, &eventBase, &errorBase);
}

X11PanelWindows::~X11PanelWindows() {
    if (display_) XCloseDisplay(display_);
}

void X11PanelWindows::makeFloatingPanel(NativeWindowId id) {
    if (!display_ || !id) return;
    const Window window = static_cast<Window>(id);
    XErrorTrap trap(display_);
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom desktop = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    const std::array<Atom, 4> states{
        XInternAtom(display_, "_NET_WM_STATE_ABOVE", False),
        XInternAtom(display_, "_NET_WM_STATE_STICKY", False),
        XInternAtom(display_, "_NET_WM_STATE_SKIP_TASKBAR", False),
        XInternAtom(display_, "_NET_WM_STATE_SKIP_PAGER", False),
    };
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return;
    if (attributes.map_state == IsUnmapped) {
        // Merged with what is there: the toolkit keeps hints of its own too.
        std::vector<Atom> merged(states.begin(), states.end());
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                const Atom* existing = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    if (std::find(merged.begin(), merged.end(), existing[i]) == merged.end()) {
                        merged.push_back(existing[i]);
                    }
                }
            }
            XFree(data);
        }
        XChangeProperty(display_, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(merged.data()), static_cast<int>(merged.size()));
        const unsigned long all = allDesktops;
        XChangeProperty(display_, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
        return;
    }
    for (std::size_t i = 0; i < states.size(); i += 2) {
        sendToRoot(display_, window, state,
                   {netWmStateAdd, static_cast<long>(states[i]), static_cast<long>(states[i + 1]), 1, 0});
    }
    sendToRoot(display_, window, desktop, {static_cast<long>(allDesktops), 1, 0, 0, 0});
}

bool X11PanelWindows::isManaged(NativeWindowId id) {
    if (!display_ || !id) return false;
    XErrorTrap trap(display_);
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool managed = false;
    if (XGetWindowProperty(display_, static_cast<Window>(id), wmState, 0, 2, False, wmState, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count >= 1) {
            const long state = reinterpret_cast<const long*>(data)[0];
            managed = state == NormalState || state == IconicState;
        }
        XFree(data);
    }
    return managed;
}

void X11PanelWindows::setInputRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) {
    setRegion(window, ShapeInput, region);
}

void X11PanelWindows::setVisibleRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) {
    setRegion(window, ShapeBounding, region);
}

void X11PanelWindows::setRegion(NativeWindowId id, int kind, const std::optional<std::vector<PixelRect>>& region) {
    if (!display_ || !hasShape_ || !id) return;
    const Window window = static_cast<Window>(id);
    XErrorTrap trap(display_);
    if (!region) {
        XShapeCombineMask(display_, window, kind, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rects;
    rects.reserve(region->size());
    for (const auto& r : *region) {
        if (r.width <= 0 || r.height <= 0) continue;
        rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                   static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(display_, window, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            Unsorted);
}

bool X11PanelWindows::hasCompositor() {
    if (!display_) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    return XGetSelectionOwner(display_, selection) != None;
}

}  // namespace tavi::platform
