#pragma once

#include "Tavi/platform/windowspace/WindowSpaceLoader.hpp"

namespace tavi::platform {

// No Linux desktop lets a client draw above its screen locker: an X11 locker
// covers the screen with a window of its own that holds the keyboard and
// pointer grabs, and a Wayland locker lives inside the compositor. So there
// is never a window space above the lock screen, and the overlay stays an
// ordinary always-on-top window.
class UnavailableWindowSpaceLoader final : public WindowSpaceLoader {
public:
    std::unique_ptr<WindowSpaceLibrary> open() override { return nullptr; }
};

}  // namespace tavi::platform
