#include "Tavi/overlay/NotchWindowLayout.hpp"

namespace tavi {

NotchMouseRegion notchMouseRegion(bool wantsInteractive, bool isYielded, bool isInLockScreenSpace,
                                  const std::optional<Rect>& interactiveFrame, bool hasContentView) {
    if (!wantsInteractive || isYielded) return {NotchMouseRegion::Kind::nowhere, {}};
    if (isInLockScreenSpace || !interactiveFrame || !hasContentView) return {NotchMouseRegion::Kind::everywhere, {}};
    const double m = NotchWindowLayout::interactiveMargin;
    return {NotchMouseRegion::Kind::frame, interactiveFrame->insetBy(-m, -m)};
}

}  // namespace tavi
