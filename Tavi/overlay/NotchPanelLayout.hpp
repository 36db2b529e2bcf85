#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

// Whether the panel is drawn at a physical camera notch or as a free-standing pill.
enum class NotchPanelStyle { notch, pill };

// Everything the panel's layout depends on, read from the overlay controller
// and the view's own state at one moment.
struct NotchLayoutInput {
    QSizeF closedSize{80, 24};  // the closed notch or pill
    bool isPhysicalNotch = false;
    bool expanded = false;    // the view draws the panel open
    bool hovering = false;    // the pointer is over the panel
    bool positioned = false;  // the pill is in its place (a notch always is)
    bool scanContent = true;  // false while the panel shows an onboarding
    // The onboarding's size for its current step (only read for onboarding content).
    QSizeF onboardingSize;
    bool onboardingAtEnroll = false;
    bool minimalStyle = false;  // scan content with the minimal unlock style
    bool pressKeyHint = false;  // the retry hint is "press a key"
    bool scanPulseDimmed = false;
};

// The minimal row's measures (see MinimalUnlockView).
struct MinimalRowLayout {
    double edgeInset = 0;
    double lockIconSize = 0;
    double mediaWidth = 0;
    double mediaVerticalInset = 0;
};

// The panel as drawn for one input: sizes in points, y growing downwards.
struct NotchPanelLayout {
    NotchPanelStyle style = NotchPanelStyle::pill;
    QSizeF bodySize;
    double topRadius = 0;
    double bottomRadius = 0;
    // What the shape fills and the pointer hovers: the body plus the outward
    // ears at a notch, plus 6 while open and hovered.
    QSizeF frameSize;
    double verticalOffset = 0;
    bool keyPromptShowing = false;
    double keyPromptEdgeInset = 0;
    double shadowRadius = 9;
    double shadowOpacity = 0;
    double contentOpacity = 0;
    double contentBlur = 40;
    double contentScale = 0.3;
    // The full scan media's insets inside the frame (left, top, right, bottom).
    QMarginsF scanMediaInsets;
    MinimalRowLayout minimal;
    double mediaPulseScale = 1;
    double mediaPulseOpacity = 1;
    // Tops of the retry hint and the mascot, measured from the panel's top edge.
    double retryHintTop = 0;
    double mascotTop = 0;

    // The panel's frame in the root view, centred at the top of a root `rootWidth` wide.
    QRectF panelRect(double rootWidth = 434) const;
};

NotchPanelLayout notchPanelLayout(const NotchLayoutInput& input);

// The tallest onboarding step (enroll) at a notch and as a pill.
inline constexpr double tallestOnboardingHeightAtNotch = 344;
inline constexpr double tallestOnboardingHeightAsPill = 350;

// The root view: 434 wide, as high as the tallest panel plus room below it
// (434 x 374 at a notch, 434 x 383 as a pill: the window's size).
QSizeF notchOverlayRootSize(bool isPhysicalNotch, double tallestOnboardingHeight);
inline QSizeF notchOverlayRootSize(bool isPhysicalNotch) {
    return notchOverlayRootSize(isPhysicalNotch,
                                isPhysicalNotch ? tallestOnboardingHeightAtNotch : tallestOnboardingHeightAsPill);
}

// The view's targets for a controller phase: open in every phase but closed
// and collapsing; a pill is in place except while closed or collapsing undocked.
bool notchTargetExpanded(NotchPhase phase);
bool notchTargetPositioned(NotchPhase phase, bool isPhysicalNotch, bool isPillDocked);

}  // namespace tavi
