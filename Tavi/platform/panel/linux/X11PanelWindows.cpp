/*
 * Turns panel requests into window properties, client messages to the root window and SHAPE
 * regions. The constructor opens the connection and asks once whether SHAPE exists; the public
 * calls then check the connection before they do anything else. Calls that touch a given window
 * hold an XErrorTrap meanwhile, because that window belongs to another connection and can be
 * destroyed at any moment, and Xlib's default handler ends the program on such an error.
 * makeFloatingPanel sets the hints up, and keepAbove can then be repeated to restore what has
 * changed since.
 */
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"

#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"
#include "Tavi/platform/x11/linux/X11Properties.hpp"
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

// The EWMH action in the first slot of a _NET_WM_STATE message: 0 removes, 1 adds, 2 toggles.
constexpr long netWmStateAdd = 1;
// The EWMH desktop number that stands for every desktop at once.
constexpr unsigned long allDesktops = 0xFFFFFFFFul;

// EWMH requests go to the root window with both substructure masks, since that is where the window
// manager listens; the window concerned is named inside the event. Sending tells nothing about
// whether the request is honoured.
void sendToRoot(Display* display, Window window, Atom type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// `first` followed by what the window has already, without repeats: the
// toolkit keeps values of its own in the same list.
std::vector<Atom> mergedAtoms(Display* display, Window window, Atom name, const std::vector<Atom>& first) {
    // Starting from `first` keeps its atoms in front, which matters for lists read in order of
    // preference. With first {A} and a window that holds {B, A}, the result is {A, B}.
    std::vector<Atom> merged = first;
    for (unsigned long atom : readLongList(display, window, name, XA_ATOM, 64)) {
        if (std::find(merged.begin(), merged.end(), atom) == merged.end()) merged.push_back(atom);
    }
    return merged;
}

// A notification first: window managers that know the type keep it above
// full-screen windows; the toolkit's own types follow as fallbacks.
void makeNotification(Display* display, Window window) {
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom notification = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    const auto types = readLongList(display, window, windowType, XA_ATOM, 64);
    // Leaves the property alone when the order is right already, so repeated calls from keepAbove
    // cause no needless property changes. A notification type further back does not count: it is
    // moved to the front.
    if (!types.empty() && types.front() == notification) return;
    const std::vector<Atom> merged = mergedAtoms(display, window, windowType, {notification});
    // Xlib takes format 32 data as an array of long, even where long has 64 bits. Atom is an
    // unsigned long, so the vector can be passed as it is.
    XChangeProperty(display, window, windowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(merged.data()), static_cast<int>(merged.size()));
}

}  // namespace

X11PanelWindows::X11PanelWindows(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) return;
    // Comes before the SHAPE query, which waits for the server, so that a connection breaking
    // during that wait is covered too.
    surviveX11ConnectionLoss(display_, lost_);
    int eventBase = 0, errorBase = 0;
    hasShape_ = XShapeQueryExtension(display_, &eventBase, &errorBase);
}

X11PanelWindows::~X11PanelWindows() {
    if (display_) closeX11Connection(display_, lost_);
}

void X11PanelWindows::makeFloatingPanel(NativeWindowId id) {
    if (!isConnected() || !id) return;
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
    // Fails when the window no longer exists, and then nothing is written. The answer also picks
    // between properties and messages below.
    if (!XGetWindowAttributes(display_, window, &attributes)) return;
    // Written as a property on both paths, as EWMH has no client message for the window type.
    makeNotification(display_, window);
    // A mapped window with an unmapped ancestor reports IsUnviewable, not IsUnmapped, and so takes
    // the message path.
    if (attributes.map_state == IsUnmapped) {
        // Merged with what is there: the toolkit keeps hints of its own too.
        const std::vector<Atom> merged = mergedAtoms(display_, window, state, {states.begin(), states.end()});
        XChangeProperty(display_, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(merged.data()), static_cast<int>(merged.size()));
        const unsigned long all = allDesktops;
        XChangeProperty(display_, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
        return;
    }
    // One _NET_WM_STATE message carries at most two atoms, so four states take two messages: above
    // with sticky, then skip-taskbar with skip-pager. The number of states must stay even, because
    // the loop reads i + 1. The 1 after the atoms marks the sender as a normal application.
    for (std::size_t i = 0; i < states.size(); i += 2) {
        sendToRoot(display_, window, state,
                   {netWmStateAdd, static_cast<long>(states[i]), static_cast<long>(states[i + 1]), 1, 0});
    }
    sendToRoot(display_, window, desktop, {static_cast<long>(allDesktops), 1, 0, 0, 0});
}

void X11PanelWindows::keepAbove(NativeWindowId id) {
    if (!isConnected() || !id) return;
    const Window window = static_cast<Window>(id);
    XErrorTrap trap(display_);
    makeNotification(display_, window);
    const Window root = DefaultRootWindow(display_);
    Window owner = root;
    const auto active = readLongList(display_, root, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
    // The panel itself is left out, or it could become transient for itself. When it is the active
    // window, the owner stays the root window.
    if (!active.empty() && active.front() != None && active.front() != window) {
        const Window candidate = static_cast<Window>(active.front());
        const auto state = readLongList(display_, candidate, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 64);
        const Atom fullScreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        if (std::find(state.begin(), state.end(), fullScreen) != state.end()) owner = candidate;
    }
    Window current = None;
    const bool has = XGetTransientForHint(display_, window, &current);
    // Writes only on a change, so that polling does not make the window manager handle the same
    // hint again and again. A missing hint counts as a change.
    if (has && current == owner) return;
    XSetTransientForHint(display_, window, owner);
}

bool X11PanelWindows::isManaged(NativeWindowId id) {
    if (!isConnected() || !id) return false;
    XErrorTrap trap(display_);
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool managed = false;
    // A window without WM_STATE still gives Success, but with no data. A property of another type
    // gives a count of 0, which the check below turns into "not managed".
    if (XGetWindowProperty(display_, static_cast<Window>(id), wmState, 0, 2, False, wmState, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count >= 1) {
            const long state = reinterpret_cast<const long*>(data)[0];
            // WithdrawnState is left out: the property may remain on a window that the manager has
            // let go.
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

// Both kinds of region share this path. No region removes the shape, which gives the whole window
// back, while an empty list sets a shape without any area.
void X11PanelWindows::setRegion(NativeWindowId id, int kind, const std::optional<std::vector<PixelRect>>& region) {
    if (!isConnected() || !hasShape_ || !id) return;
    const Window window = static_cast<Window>(id);
    XErrorTrap trap(display_);
    if (!region) {
        XShapeCombineMask(display_, window, kind, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rects;
    rects.reserve(region->size());
    for (const auto& r : *region) {
        // A negative size would wrap in the unsigned cast below: -1 would become 65535. If all
        // rectangles are dropped here, the region is empty, not the whole window.
        if (r.width <= 0 || r.height <= 0) continue;
        rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                   static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(display_, window, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            Unsorted);
}

bool X11PanelWindows::hasCompositor() {
    if (!isConnected()) return false;
    // Each screen has its own selection; for screen 0 the name is _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    return XGetSelectionOwner(display_, selection) != None;
}

}  // namespace tavi::platform
