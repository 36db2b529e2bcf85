/*
 * Computes the panel's geometry and appearance from one snapshot of the overlay's state, using
 * plain functions that store nothing. Sizes are settled in order: the body, then the corner radii,
 * then the frame, which depends on both. The tops of the items below the panel come last because
 * they hang from the final frame. The phase helpers decide whether the panel should be open and in
 * place.
 */
#include "Tavi/overlay/NotchPanelLayout.hpp"

#include <algorithm>

namespace tavi {

QRectF NotchPanelLayout::panelRect(double rootWidth) const {
    return {(rootWidth - frameSize.width()) / 2, verticalOffset, frameSize.width(), frameSize.height()};
}

NotchPanelLayout notchPanelLayout(const NotchLayoutInput& in) {
    NotchPanelLayout out;
    const bool notch = in.isPhysicalNotch;
    const double cw = in.closedSize.width();
    const double ch = in.closedSize.height();
    out.style = notch ? NotchPanelStyle::notch : NotchPanelStyle::pill;
    out.keyPromptShowing = in.pressKeyHint && !in.expanded && in.scanContent;

    const QSizeF minimalSize = notch ? QSizeF(cw + 84, ch + 12) : QSizeF(150, 40);
    QSizeF expandedSize;
    if (!in.scanContent) {
        expandedSize = in.onboardingSize;
    } else if (in.minimalStyle) {
        expandedSize = minimalSize;
    } else {
        expandedSize = notch ? QSizeF(std::max(cw + 16, 196.0), 152) : QSizeF(140, 140);
    }
    QSizeF collapsedSize = in.closedSize;
    // The prompt widens the closed shape: a notch of 80 x 24 becomes 156 x 28 here.
    if (out.keyPromptShowing) collapsedSize = notch ? QSizeF(cw + 76, ch + 4) : QSizeF(120, 28);
    out.bodySize = in.expanded ? expandedSize : collapsedSize;

    if (!in.expanded) {
        if (notch) {
            out.topRadius = 8;
            out.bottomRadius = out.keyPromptShowing ? 16 : 12;
        } else {
            // Half the height makes a capsule, for example radius 14 for the 28 high prompt.
            out.topRadius = out.bottomRadius = collapsedSize.height() / 2;
        }
    } else if (in.scanContent && in.minimalStyle) {
        out.topRadius = notch ? 12 : 20;
        out.bottomRadius = notch ? 22 : 20;
    } else if (notch) {
        out.topRadius = 16;
        out.bottomRadius = in.scanContent ? 46 : (in.onboardingAtEnroll ? 51.5 : 55);
    } else {
        out.topRadius = out.bottomRadius = 48;
    }

    out.frameSize = out.bodySize;
    // The ears add the top radius on each side, so a 196 wide body with radius 16 gets a 228 wide
    // frame. The radii must be set before this.
    if (notch) out.frameSize.rwidth() += 2 * out.topRadius;
    if (in.expanded && in.hovering) out.frameSize += QSizeF(6, 6);

    // An unpositioned pill 24 high starts at -44 and so ends 20 above the root's top edge, out of
    // view.
    out.verticalOffset = notch ? 0 : (in.positioned ? 3 : -(ch + 20));
    out.keyPromptEdgeInset = notch ? out.topRadius + 12 : 12;

    out.shadowOpacity = !in.expanded ? 0 : (in.hovering ? 0.55 : 0.3);
    out.contentOpacity = in.expanded ? 1 : 0;
    out.contentBlur = in.expanded ? 0 : 40;
    out.contentScale = in.expanded ? 1 : 0.3;

    out.scanMediaInsets = notch ? QMarginsF(46, 26, 46, 22) : QMarginsF(20, 20, 20, 20);
    out.minimal = notch ? MinimalRowLayout{out.topRadius + 4, 16, 40, 11} : MinimalRowLayout{4, 14, 34, 8};
    out.mediaPulseScale = in.scanPulseDimmed ? 0.97 : 1;
    out.mediaPulseOpacity = in.scanPulseDimmed ? 0.65 : 1;

    out.retryHintTop = out.frameSize.height() + 10;
    out.mascotTop = out.frameSize.height() + 6;
    return out;
}

QSizeF notchOverlayRootSize(bool isPhysicalNotch, double tallestOnboardingHeight) {
    const double height = isPhysicalNotch ? std::max(tallestOnboardingHeight, 152.0) + 24 + 6
                                          : std::max(tallestOnboardingHeight, 140.0) + 24 + 6 + 3;
    return {434, height};
}

bool notchTargetExpanded(NotchPhase phase) { return phase != NotchPhase::closed && phase != NotchPhase::collapsing; }

bool notchTargetPositioned(NotchPhase phase, bool isPhysicalNotch, bool isPillDocked) {
    if (isPhysicalNotch) return true;
    // Docking matters only in these two phases: a docked pill stays in place while closed.
    if (phase == NotchPhase::closed || phase == NotchPhase::collapsing) return isPillDocked;
    return true;
}

}  // namespace tavi
