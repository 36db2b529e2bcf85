/*
 * Derives the notch size from a screen's safe area and picks the screen to show on: a preferred
 * display if one is given, otherwise the first with a top inset, with the main screen as fallback.
 */
#include "Tavi/overlay/NotchGeometry.hpp"

namespace tavi {

NotchGeometry NotchGeometry::forScreen(const OverlayScreen& screen) {
    if (!(screen.topSafeAreaInset > 0)) return {};
    const double left = screen.auxiliaryTopLeftWidth.value_or(0);
    const double right = screen.auxiliaryTopRightWidth.value_or(0);
    // The notch is what the two side areas leave: 1500 wide with 650 on each side gives 200.
    return {Size{screen.frame.width - left - right, screen.topSafeAreaInset}, true};
}

std::optional<OverlayScreen> notchTargetScreen(const OverlayScreens& screens,
                                               const std::optional<std::string>& preferredDisplayID) {
    const std::vector<OverlayScreen> list = screens.screens();
    if (preferredDisplayID) {
        for (const auto& screen : list) {
            if (displayID(screen) == *preferredDisplayID) return screen;
        }
        // A preferred display that isn't in the list goes straight to the main screen, without
        // looking for a notch.
        return screens.mainScreen();
    }
    for (const auto& screen : list) {
        if (screen.topSafeAreaInset > 0) return screen;
    }
    return screens.mainScreen();
}

}  // namespace tavi
