/*
 * Answers both questions by reading a window list from the root window and matching window classes
 * against a fixed list. Each query asks the server afresh and keeps no result. The queries share
 * the connection and `lost_`, which the constructor hands to the connection-loss handling and the
 * destructor to the close.
 */
#include "Tavi/platform/prompts/linux/X11SystemPrompts.hpp"

#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"
#include "Tavi/platform/x11/linux/X11Properties.hpp"
#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tavi::platform {
namespace {

// The root window's window-valued property `name`.
std::vector<Window> rootWindows(Display* display, const char* name, long most) {
    // True only looks the atom up: it is None when no client has interned the name, and none is
    // created.
    const auto items =
        readLongList(display, DefaultRootWindow(display), XInternAtom(display, name, True), XA_WINDOW, most);
    return {items.begin(), items.end()};
}

template <std::size_t N>
bool isOfClass(Display* display, Window window, const std::array<std::string_view, N>& classes) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    // Either string may be null, and a string_view must not be built from a null pointer.
    auto listed = [&](const char* name) {
        return name && std::find(classes.begin(), classes.end(), std::string_view(name)) != classes.end();
    };
    const bool found = listed(hint.res_name) || listed(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return found;
}

}  // namespace

X11SystemPrompts::X11SystemPrompts(std::function<bool()> ownPromptShowing, const std::string& displayName)
    : ownPromptShowing_(std::move(ownPromptShowing)) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display_) surviveX11ConnectionLoss(display_, lost_);
}

X11SystemPrompts::~X11SystemPrompts() {
    if (display_) closeX11Connection(display_, lost_);
}

bool X11SystemPrompts::isSystemDialogOnScreen() {
    // Asked before the connection is checked, so our own prompt counts even without an X server.
    if (ownPromptShowing_ && ownPromptShowing_()) return true;
    if (!isConnected()) return false;
    // A listed window can be destroyed before it is queried; the trap is there for the resulting
    // BadWindow, on which Xlib's default handler exits the program.
    XErrorTrap trap(display_);
    for (Window window : rootWindows(display_, "_NET_CLIENT_LIST", 4096)) {
        if (lost_) return false;  // no window is asked about in vain
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) continue;
        if (isOfClass(display_, window, promptClasses)) return true;
    }
    return false;
}

bool X11SystemPrompts::isSystemSettingsFrontmost() {
    if (!isConnected()) return false;
    XErrorTrap trap(display_);
    const auto active = rootWindows(display_, "_NET_ACTIVE_WINDOW", 1);
    // The property can hold None when no window is active.
    if (active.empty() || active.front() == None) return false;
    return isOfClass(display_, active.front(), settingsClasses);
}

}  // namespace tavi::platform
