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

}  // namespace tavi::platform
