#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace tavi::platform {

// The 32-bit items (atoms, windows, cardinals) of `window`'s property
// `property` when it is of `type`, at most `most` of them; none when the
// property is missing or of another type or format.
std::vector<unsigned long> readLongList(Display* display, Window window, Atom property, Atom type, long most);

// A window's parent and its children, bottom to top in the stacking order;
// none when the window is gone.
struct WindowTree {
    Window parent = None;
    std::vector<Window> children;
};
std::optional<WindowTree> queryTree(Display* display, Window window);

// A window's place in its parent and its size, as the server has them now
// (for the root: the screen's size now, which Xlib's copy from the
// connection's start does not follow); none when the window is gone.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
};
std::optional<WindowGeometry> windowGeometry(Display* display, Window window);

}  // namespace tavi::platform
