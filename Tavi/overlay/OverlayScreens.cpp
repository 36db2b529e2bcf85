/*
 * Builds the settings text that identifies a screen from its EDID fields or output name.
 */
#include "Tavi/overlay/OverlayScreens.hpp"

namespace tavi {

std::optional<std::string> displayID(const OverlayScreen& screen) {
    // One filled field is enough: model "X1" alone on HDMI-1 gives "edid::X1:@HDMI-1".
    const bool hasEdid = !screen.manufacturer.empty() || !screen.model.empty() || !screen.serialNumber.empty();
    if (hasEdid) {
        std::string id = "edid:" + screen.manufacturer + ":" + screen.model + ":" + screen.serialNumber;
        if (screen.serialNumber.empty() && !screen.name.empty()) id += "@" + screen.name;
        return id;
    }
    if (screen.name.empty()) return std::nullopt;
    return "output:" + screen.name;
}

}  // namespace tavi
