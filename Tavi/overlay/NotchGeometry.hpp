#pragma once

#include "Tavi/base/Geometry.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"

#include <optional>
#include <string>

namespace tavi {

// The size of the closed panel: the camera notch itself on a screen that has
// one, otherwise a small pill.
struct NotchGeometry {
    static constexpr Size pillSize{80, 24};

    Size closedSize = pillSize;
    bool isPhysicalNotch = false;

    // A screen without a top inset is a pill screen; with one, the notch is
    // the screen's width less the usable strips beside it, as high as the inset.
    static NotchGeometry forScreen(const OverlayScreen& screen);

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

// The screen the overlay (and the onboarding panel and the sweep) appears on:
// - with a preferred display: the first screen with that id; while it is not
//   connected, the main screen, so the overlay still appears, and the preferred
//   one again as soon as it is back;
// - without: the first screen with a notch, else the main screen.
// Absent only when there is no screen.
std::optional<OverlayScreen> notchTargetScreen(const OverlayScreens& screens,
                                               const std::optional<std::string>& preferredDisplayID);

}  // namespace tavi
