/*
 * Decides from plain state where the overlay window takes the pointer; the window controller turns
 * the answer into an input shape.
 */
#include "Tavi/overlay/NotchWindowLayout.hpp"

namespace tavi {

NotchMouseRegion notchMouseRegion(bool wantsInteractive, bool isYielded, bool isInLockScreenSpace,
                                  const std::optional<Rect>& interactiveFrame, bool hasContentView,
                                  const std::optional<Rect>& retryHint) {
    // Tested first, so a yielded panel takes no clicks even in the lock-screen space.
    if (!wantsInteractive || isYielded) return {NotchMouseRegion::Kind::nowhere, {}, std::nullopt};
    if (isInLockScreenSpace || !interactiveFrame || !hasContentView)
        return {NotchMouseRegion::Kind::everywhere, {}, std::nullopt};
    const double m = NotchWindowLayout::interactiveMargin;
    return {NotchMouseRegion::Kind::frame, interactiveFrame->insetBy(-m, -m), retryHint};
}

}  // namespace tavi
