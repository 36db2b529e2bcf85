#pragma once

#include "Tavi/platform/panel/PanelWindows.hpp"

#include <atomic>
#include <string>

struct _XDisplay;

namespace tavi::platform {

// EWMH hints (_NET_WM_WINDOW_TYPE notification; _NET_WM_STATE above, sticky,
// skip-taskbar, skip-pager; _NET_WM_DESKTOP all; WM_TRANSIENT_FOR the active
// full-screen window) and SHAPE input and bounding regions, on a connection
// of its own. Window ids are the server's, so the toolkit's windows can be
// changed from here. Without a display, or once its connection broke, every
// call does nothing; a broken connection never ends the program.
class X11PanelWindows final : public PanelWindows {
public:
    // Connects to `displayName`, or to $DISPLAY when empty.
    explicit X11PanelWindows(const std::string& displayName = {});
    ~X11PanelWindows() override;
    X11PanelWindows(const X11PanelWindows&) = delete;
    X11PanelWindows& operator=(const X11PanelWindows&) = delete;

    // On an unmapped window the hints are written as properties, which the
    // window manager reads when the window is mapped; on a mapped one they
    // are asked of the window manager by client messages.
    void makeFloatingPanel(NativeWindowId window) override;
    // The notification type first again, when it is not; WM_TRANSIENT_FOR
    // becomes the active window (_NET_ACTIVE_WINDOW) while its _NET_WM_STATE
    // holds _NET_WM_STATE_FULLSCREEN, else the root window (what the toolkit
    // sets for a tool window).
    void keepAbove(NativeWindowId window) override;
    // The window manager has given the window its WM_STATE (normal or iconic).
    bool isManaged(NativeWindowId window) override;
    void setInputRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) override;
    void setVisibleRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) override;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    bool hasCompositor() override;

    // Connected, and the connection has not broken.
    bool isConnected() const { return display_ && !lost_; }

private:
    void setRegion(NativeWindowId window, int kind, const std::optional<std::vector<PixelRect>>& region);

    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    bool hasShape_ = false;
};

}  // namespace tavi::platform
