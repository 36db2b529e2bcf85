#pragma once

#include "Tavi/base/Geometry.hpp"
#include "Tavi/base/Signal.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavi {

// One connected screen as the overlay, the onboarding panel and the settings
// window's display picker see it.
struct OverlayScreen {
    // The RandR output's name ("HDMI-1", "eDP-1").
    std::string name;
    // From the monitor's EDID; empty when the monitor does not say.
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    // In virtual-desktop coordinates: origin at the top left, y downwards, in
    // device-independent pixels.
    Rect frame;
    // The height of a camera notch cut into the top of the screen; 0 without
    // one (every screen of a Linux desktop).
    double topSafeAreaInset = 0;
    // The usable strips left and right of a notch; absent when there is none.
    std::optional<double> auxiliaryTopLeftWidth;
    std::optional<double> auxiliaryTopRightWidth;

    friend bool operator==(const OverlayScreen&, const OverlayScreen&) = default;
};

// The stable text that names a screen in the settings ("preferredDisplayID"):
// the monitor's EDID maker, model and serial ("edid:<maker>:<model>:<serial>")
// so the choice follows the monitor from one connector to another; the output
// name is added when the EDID has no serial (two monitors of one model would
// otherwise share it), and a screen without EDID is named by its output alone
// ("output:<name>"). Absent when the screen has neither.
std::optional<std::string> displayID(const OverlayScreen& screen);

// The connected screens, read afresh on every call.
class OverlayScreens {
public:
    virtual ~OverlayScreens() = default;

    // Every connected screen, in the platform's order.
    virtual std::vector<OverlayScreen> screens() const = 0;
    // The desktop's primary screen; absent when there is no screen at all.
    virtual std::optional<OverlayScreen> mainScreen() const = 0;
    // Calls `handler` on the main executor after every change of the screens
    // (added, removed, moved or resized).
    virtual Subscription observeChanges(std::function<void()> handler) = 0;
};

}  // namespace tavi
