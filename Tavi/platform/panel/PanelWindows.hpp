#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavi::platform {

// A native top-level window (an X11 window id).
using NativeWindowId = std::uint64_t;

// A rectangle in a window's own device pixels, origin at its top left.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What the overlay's floating panel needs of the window system beyond the
// toolkit: the window manager's panel hints, and shapes for click-through and
// for drawing without a compositor.
class PanelWindows {
public:
    virtual ~PanelWindows() = default;

    // Asks the window manager to treat `window` as a notification kept above
    // other windows, on every workspace, and out of the task bar and the
    // pager: as properties on an unmapped window (read when it is mapped), as
    // requests on a managed one.
    virtual void makeFloatingPanel(NativeWindowId window) = 0;
    // Keeps the shown `window` above the others: its type stays a
    // notification (the toolkit writes the type again when the window's flags
    // change), and while the active window is full-screen the panel is one of
    // that window's own dialogs, which window managers that put a focused
    // full-screen window over every other layer still stack above it. Cheap
    // enough to call a few times a second; changes nothing while the answers
    // stay the same.
    virtual void keepAbove(NativeWindowId window) = 0;
    // Whether the window manager has taken the mapped `window` in.
    virtual bool isManaged(NativeWindowId window) = 0;
    // The part of `window` that takes pointer input; clicks elsewhere reach
    // the windows below. None: the whole window; an empty list: nowhere.
    virtual void setInputRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) = 0;
    // The part of `window` that is drawn at all. None: the whole window.
    virtual void setVisibleRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) = 0;
    // Whether a compositing manager blends translucent windows; without one,
    // transparent pixels show black.
    virtual bool hasCompositor() = 0;
};

}  // namespace tavi::platform
