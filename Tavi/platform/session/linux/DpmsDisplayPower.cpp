#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace tavi::platform {

DpmsDisplayPower::DpmsDisplayPower(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

DpmsDisplayPower::~DpmsDisplayPower() {
    if (display_) XCloseDisplay(display_);
}

std::optional<std::vector<bool>> DpmsDisplayPower::displaysAsleep() {
    std::lock_guard lock(mutex_);
    if (!display_) return std::nullopt;
    int eventBase, errorBase;
    if (!DPMSQueryExtension(display_, &eventBase, &errorBase) || !DPMSCapable(display_)) {
        return std::vector<bool>{false};
    }
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(display_, &level, &enabled)) return std::nullopt;
    return std::vector<bool>{enabled && level != DPMSModeOn};
}

}  // namespace tavi::platform
