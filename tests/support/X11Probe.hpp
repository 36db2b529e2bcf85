#pragma once

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace tavi::test {

// Why a test that needs the X server of scripts/with-services (and, with
// `needsWindowManager`, its window manager) cannot run here; none when it can.
std::optional<std::string> x11Unavailable(bool needsWindowManager);

// Turns the X server's screensaver on with `xset s activate` (as the user's
// absence for its timeout does), or off with `xset s reset` (as the user's
// return does); whether xset did it.
bool forceScreenSaver(const std::string& display, bool on);

// The X server's screensaver turns on after `timeout` seconds without input
// and then cycles every `cycle` seconds (as `xset s timeout cycle` sets it),
// for the life of the object; then the times that were there come back.
class ScreenSaverTimes {
public:
    ScreenSaverTimes(std::string display, int timeout, int cycle);
    ~ScreenSaverTimes();
    ScreenSaverTimes(const ScreenSaverTimes&) = delete;
    ScreenSaverTimes& operator=(const ScreenSaverTimes&) = delete;
    // Whether the times were set.
    bool ok() const { return ok_; }

private:
    std::string display_;
    bool ok_ = false;
    int timeout_ = 0;
    int cycle_ = 0;
    int preferBlanking_ = 0;
    int allowExposures_ = 0;
};

// Windows as another client of the server sees them (ids are X11 `Window`s).
bool isViewable(_XDisplay* display, unsigned long window);
struct ShapeRectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The rectangles of a window's shape of `kind` (ShapeInput, ShapeBounding).
std::vector<ShapeRectangle> shapeRectangles(_XDisplay* display, unsigned long window, int kind);
// The window manager's frame around `window`; the window itself when it is not managed.
unsigned long frameOf(_XDisplay* display, unsigned long window);

}  // namespace tavi::test
