#pragma once

#include "Tavi/base/Geometry.hpp"

#include <optional>

namespace tavi {

// The overlay window's fixed measures and the rules that place it and decide
// where it takes the pointer. Plain functions, so they are tested without a
// window.
struct NotchWindowLayout {
    static constexpr double panelWidth = 434;
    static constexpr double notchPanelHeight = 374;
    static constexpr double pillPanelHeight = 383;
    // The interactive frame grows by this much on every side.
    static constexpr double interactiveMargin = 6;

    // Chosen once, when the window is made, from the target screen (or the
    // main screen; a pill without any screen).
    static Size panelSize(bool isPhysicalNotch) {
        return {panelWidth, isPhysicalNotch ? notchPanelHeight : pillPanelHeight};
    }

    // The window's origin on `screenFrame`, both in the desktop's top-left
    // coordinates: centred on the screen and hanging from its top edge. This
    // is the one place where the bottom-left placement rule (x = middle − half
    // the width, y = top − height) becomes the window system's.
    static Point panelOrigin(const Rect& screenFrame, Size panel) {
        return {screenFrame.midX() - panel.width * 0.5, screenFrame.minY()};
    }
};

// Where the window takes pointer input.
struct NotchMouseRegion {
    enum class Kind {
        nowhere,     // every click reaches the windows below
        everywhere,  // the whole window
        frame,       // only `frame` (window coordinates)
    };
    Kind kind = Kind::nowhere;
    Rect frame;
    // With `frame`: the retry hint's capsule below the panel, while it is shown.
    std::optional<Rect> hint;

    friend bool operator==(const NotchMouseRegion&, const NotchMouseRegion&) = default;
};

// Not interactive or stepped aside: nowhere. In the lock-screen space, before
// the view has reported its frame, or without a view: everywhere. Otherwise
// the interactive frame grown by the margin, and the retry hint's area while
// one is shown (it is hovered to start a scan).
NotchMouseRegion notchMouseRegion(bool wantsInteractive, bool isYielded, bool isInLockScreenSpace,
                                  const std::optional<Rect>& interactiveFrame, bool hasContentView,
                                  const std::optional<Rect>& retryHint = std::nullopt);

}  // namespace tavi
