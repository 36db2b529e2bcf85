/*
 * Reads window properties, the window tree and window geometry from the X server, one round trip a
 * call, into values the caller owns. Asking about a window that is gone raises a protocol error,
 * so the empty result comes back only if the installed error handler returns, as XErrorTrap's
 * does.
 */
#include "Tavi/platform/x11/linux/X11Properties.hpp"

namespace tavi::platform {

std::vector<unsigned long> readLongList(Display* display, Window window, Atom property, Atom type, long most) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (property == None) return values;
    if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Xlib hands 32-bit items over as longs.
        if (actual == type && format == 32) {
            // On 64-bit Linux each item fills 8 bytes, so reading the data as 32-bit integers
            // would split every value in two.
            const auto* list = reinterpret_cast<const unsigned long*>(data);
            values.assign(list, list + count);
        }
        XFree(data);
    }
    return values;
}

std::optional<WindowTree> queryTree(Display* display, Window window) {
    Window root = None;
    WindowTree tree;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &tree.parent, &children, &count)) return std::nullopt;
    // A childless window gives a null pointer and a count of 0, which makes an empty list.
    tree.children.assign(children, children + count);
    if (children) XFree(children);
    return tree;
}

std::optional<WindowGeometry> windowGeometry(Display* display, Window window) {
    Window root = None;
    WindowGeometry geometry;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display, window, &root, &geometry.x, &geometry.y, &geometry.width, &geometry.height, &border,
                      &depth)) {
        return std::nullopt;
    }
    return geometry;
}

}  // namespace tavi::platform
