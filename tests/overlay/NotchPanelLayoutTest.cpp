/*
 * Checks the layout of the overlay panel as plain input and output: a NotchLayoutInput goes into
 * notchPanelLayout(), and the sizes, radii, offsets, insets and opacities that come back are
 * compared with fixed numbers. Two helpers build the inputs, a 200 x 32 notch and an 80 x 24 pill,
 * and with() changes single fields for a case. No clock or widget is involved. The last tests
 * cover the root size of the window and which phases open the panel and bring it into place.
 */
#include <gtest/gtest.h>

#include "Tavi/overlay/NotchPanelLayout.hpp"

namespace tavi {
namespace {

// One row of the table below. At a notch the frame is wider than the body by the top radius on
// each side, as in 200 + 2 * 8 = 216; for a pill the two are equal unless it is hovered. The hint
// and mascot positions need no column, since they follow from the frame's height.
struct LayoutCase {
    const char* name;
    NotchLayoutInput input;
    QSizeF body;
    double top;
    double bottom;
    QSizeF frame;
    double offset;
};

// A notch is always in place here, so positioned is fixed to true and only the open state varies.
NotchLayoutInput notch200(bool expanded) {
    NotchLayoutInput in;
    in.closedSize = QSizeF(200, 32);
    in.isPhysicalNotch = true;
    in.expanded = expanded;
    in.positioned = true;
    return in;
}

// Leaves isPhysicalNotch at its default, which makes the input a pill. With positioned false it is
// the undocked pill hidden above the edge.
NotchLayoutInput pill(bool expanded, bool positioned = true) {
    NotchLayoutInput in;
    in.closedSize = QSizeF(80, 24);
    in.expanded = expanded;
    in.positioned = positioned;
    return in;
}

// Takes the input by value, so the change stays in this copy and a case can be written in one
// expression.
template <class F>
NotchLayoutInput with(NotchLayoutInput in, F change) {
    change(in);
    return in;
}

TEST(NotchPanelLayoutTest, SizesRadiiFramesAndOffsetsForEveryPhaseAndStyle) {
    // Hovering an open panel adds 6 points to both sides of the frame and none to the body: 248 x
    // 152 becomes 254 x 158. A 150-point notch still opens to a body of 196, though 150 + 16, the
    // widening seen at 200 points, would give only 166.
    const LayoutCase cases[] = {
        {"notch closed", notch200(false), {200, 32}, 8, 12, {216, 32}, 0},
        {"notch key prompt",
         with(notch200(false), [](auto& i) { i.pressKeyHint = true; }),
         {276, 36},
         8,
         16,
         {292, 36},
         0},
        {"notch scanning", notch200(true), {216, 152}, 16, 46, {248, 152}, 0},
        {"notch scanning hovered",
         with(notch200(true), [](auto& i) { i.hovering = true; }),
         {216, 152},
         16,
         46,
         {254, 158},
         0},
        {"narrow notch scanning",
         with(notch200(true), [](auto& i) { i.closedSize = QSizeF(150, 32); }),
         {196, 152},
         16,
         46,
         {228, 152},
         0},
        {"notch minimal",
         with(notch200(true), [](auto& i) { i.minimalStyle = true; }),
         {284, 44},
         12,
         22,
         {308, 44},
         0},
        {"notch minimal closed",
         with(notch200(false), [](auto& i) { i.minimalStyle = true; }),
         {200, 32},
         8,
         12,
         {216, 32},
         0},
        {"notch onboarding enroll",
         with(notch200(true),
              [](auto& i) {
                  i.scanContent = false;
                  // The body takes the onboarding size as given, and the frame adds the two top
                  // radii: 320 + 2 * 16 = 352.
                  i.onboardingSize = QSizeF(320, 344);
                  i.onboardingAtEnroll = true;
              }),
         {320, 344},
         16,
         51.5,
         {352, 344},
         0},
        {"notch onboarding intro",
         with(notch200(true),
              [](auto& i) {
                  i.scanContent = false;
                  i.onboardingSize = QSizeF(380, 175);
              }),
         {380, 175},
         16,
         55,
         {412, 175},
         0},
        {"onboarding with a stale press-key hint shows no key prompt",
         with(notch200(false),
              [](auto& i) {
                  i.scanContent = false;
                  // The hint alone would widen the body to 276 x 36; with the scan content off it
                  // stays at the closed 200 x 32.
                  i.pressKeyHint = true;
              }),
         {200, 32},
         8,
         12,
         {216, 32},
         0},
        {"pill closed undocked", pill(false, false), {80, 24}, 12, 12, {80, 24}, -44},
        {"pill closed docked", pill(false), {80, 24}, 12, 12, {80, 24}, 3},
        {"pill scanning", pill(true), {140, 140}, 48, 48, {140, 140}, 3},
        {"pill scanning hovered",
         with(pill(true), [](auto& i) { i.hovering = true; }),
         {140, 140},
         48,
         48,
         {146, 146},
         3},
        {"pill minimal", with(pill(true), [](auto& i) { i.minimalStyle = true; }), {150, 40}, 20, 20, {150, 40}, 3},
        {"pill key prompt", with(pill(false), [](auto& i) { i.pressKeyHint = true; }), {120, 28}, 14, 14, {120, 28}, 3},
        {"pill hovered while closed does not grow",
         with(pill(false), [](auto& i) { i.hovering = true; }),
         {80, 24},
         12,
         12,
         {80, 24},
         3},
        {"pill onboarding",
         with(pill(true),
              [](auto& i) {
                  i.scanContent = false;
                  // A pill takes the onboarding size for both body and frame, and keeps the radius
                  // of 48 that it has while scanning.
                  i.onboardingSize = QSizeF(340, 350);
                  i.onboardingAtEnroll = true;
              }),
         {340, 350},
         48,
         48,
         {340, 350},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NotchPanelLayout l = notchPanelLayout(c.input);
        EXPECT_EQ(l.bodySize, c.body);
        EXPECT_DOUBLE_EQ(l.topRadius, c.top);
        EXPECT_DOUBLE_EQ(l.bottomRadius, c.bottom);
        EXPECT_EQ(l.frameSize, c.frame);
        EXPECT_DOUBLE_EQ(l.verticalOffset, c.offset);
        // Both are measured from the frame and not the body, so they move with a hovered panel:
        // the hint sits at 152 + 10 = 162 while scanning at a notch, and at 158 + 10 = 168 when
        // hovered.
        EXPECT_DOUBLE_EQ(l.retryHintTop, c.frame.height() + 10);
        EXPECT_DOUBLE_EQ(l.mascotTop, c.frame.height() + 6);
    }
}

TEST(NotchPanelLayoutTest, InsetsOfTheContentAtANotchAndAsAPill) {
    const NotchPanelLayout keyPrompt = notchPanelLayout(with(notch200(false), [](auto& i) { i.pressKeyHint = true; }));
    EXPECT_TRUE(keyPrompt.keyPromptShowing);
    // The notch's inset is 8 larger than the pill's 12, the same amount as the closed notch's top
    // radius.
    EXPECT_DOUBLE_EQ(keyPrompt.keyPromptEdgeInset, 20);
    EXPECT_DOUBLE_EQ(notchPanelLayout(with(pill(false), [](auto& i) { i.pressKeyHint = true; })).keyPromptEdgeInset,
                     12);
    // The key prompt never shows in an open panel.
    EXPECT_FALSE(notchPanelLayout(with(notch200(true), [](auto& i) { i.pressKeyHint = true; })).keyPromptShowing);

    const NotchPanelLayout minimal = notchPanelLayout(with(notch200(true), [](auto& i) { i.minimalStyle = true; }));
    // Here the gap to the pill's 4 is 12, again equal to the top radius, which is 12 for the open
    // minimal notch.
    EXPECT_DOUBLE_EQ(minimal.minimal.edgeInset, 16);
    EXPECT_DOUBLE_EQ(minimal.minimal.lockIconSize, 16);
    EXPECT_DOUBLE_EQ(minimal.minimal.mediaWidth, 40);
    // 11 above and below leave 22 of the 44-point height for the media. In the 40-point pill, 8
    // and 8 leave 24.
    EXPECT_DOUBLE_EQ(minimal.minimal.mediaVerticalInset, 11);
    const NotchPanelLayout minimalPill = notchPanelLayout(with(pill(true), [](auto& i) { i.minimalStyle = true; }));
    EXPECT_DOUBLE_EQ(minimalPill.minimal.edgeInset, 4);
    EXPECT_DOUBLE_EQ(minimalPill.minimal.lockIconSize, 14);
    EXPECT_DOUBLE_EQ(minimalPill.minimal.mediaWidth, 34);
    EXPECT_DOUBLE_EQ(minimalPill.minimal.mediaVerticalInset, 8);

    // QMarginsF takes left, top, right, bottom. The notch's top and bottom margins differ, 26
    // against 22, so swapping them would fail; the pill has the same 20 on each side.
    EXPECT_EQ(notchPanelLayout(notch200(true)).scanMediaInsets, QMarginsF(46, 26, 46, 22));
    EXPECT_EQ(notchPanelLayout(pill(true)).scanMediaInsets, QMarginsF(20, 20, 20, 20));
}

TEST(NotchPanelLayoutTest, ContentShadowAndPulseFollowTheOpenStateAndHover) {
    // The closed and the open layout are the two ends of the content's transition: from invisible,
    // blurred by 40 and scaled to 0.3, to opaque, sharp and full size.
    const NotchPanelLayout closed = notchPanelLayout(notch200(false));
    EXPECT_DOUBLE_EQ(closed.contentOpacity, 0);
    EXPECT_DOUBLE_EQ(closed.contentBlur, 40);
    EXPECT_DOUBLE_EQ(closed.contentScale, 0.3);
    EXPECT_DOUBLE_EQ(closed.shadowOpacity, 0);
    const NotchPanelLayout open = notchPanelLayout(notch200(true));
    EXPECT_DOUBLE_EQ(open.contentOpacity, 1);
    EXPECT_DOUBLE_EQ(open.contentBlur, 0);
    EXPECT_DOUBLE_EQ(open.contentScale, 1);
    EXPECT_DOUBLE_EQ(open.shadowOpacity, 0.3);
    EXPECT_DOUBLE_EQ(open.shadowRadius, 9);
    // Hovering strengthens the shadow of an open panel from 0.3 to 0.55.
    EXPECT_DOUBLE_EQ(notchPanelLayout(with(notch200(true), [](auto& i) { i.hovering = true; })).shadowOpacity, 0.55);
    const NotchPanelLayout dimmed = notchPanelLayout(with(pill(true), [](auto& i) { i.scanPulseDimmed = true; }));
    // Dimming never hides the media: at its lowest it keeps 0.65 of its opacity and 0.97 of its
    // size.
    EXPECT_DOUBLE_EQ(dimmed.mediaPulseScale, 0.97);
    EXPECT_DOUBLE_EQ(dimmed.mediaPulseOpacity, 0.65);
}

TEST(NotchPanelLayoutTest, ReportedFrameOfADockedAndAnUndockedPill) {
    const QRectF docked = notchPanelLayout(pill(false)).panelRect();
    // The rectangle is in root coordinates and centred in the 434-point width: (434 - 80) / 2 =
    // 177.
    EXPECT_EQ(docked, QRectF(177, 3, 80, 24));
    const QRectF hidden = notchPanelLayout(pill(false, false)).panelRect();
    // With an offset of -44 and a height of 24, the bottom edge lies at -20.
    EXPECT_LT(hidden.bottom(), 0);  // wholly above the root
    // (434 - 248) / 2 = 93. The frame's width is used here, not the body's 216.
    EXPECT_EQ(notchPanelLayout(notch200(true)).panelRect(), QRectF(93, 0, 248, 152));
}

TEST(NotchPanelLayoutTest, RootIsTheWindowSize) {
    // The numbers fit the enroll height plus 30, and for a pill also its 3-point offset: 344 + 30
    // = 374 and 350 + 3 + 30 = 383.
    EXPECT_EQ(notchOverlayRootSize(true), QSizeF(434, 374));
    EXPECT_EQ(notchOverlayRootSize(false), QSizeF(434, 383));
    // Shorter onboardings leave the scan panel's height as the floor.
    EXPECT_EQ(notchOverlayRootSize(true, 100), QSizeF(434, 182));
    // An onboarding of 100 is lower than the scan panel, so that panel's height counts instead:
    // 140 + 3 + 30 = 173 here, and 152 + 30 = 182 at the notch above.
    EXPECT_EQ(notchOverlayRootSize(false, 100), QSizeF(434, 173));
}

TEST(NotchPanelLayoutTest, TargetsByPhase) {
    struct Row {
        NotchPhase phase;
        bool expanded;
        bool pillUndockedPositioned;
    };
    // Collapsing has the same targets as closed, so the panel starts to fold when that phase
    // begins and not when it ends. For an undocked pill the two columns agree in every row.
    const Row rows[] = {{NotchPhase::closed, false, false},     {NotchPhase::scanning, true, true},
                        {NotchPhase::success, true, true},      {NotchPhase::failure, true, true},
                        {NotchPhase::collapsing, false, false}, {NotchPhase::onboarding, true, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(word(r.phase));
        EXPECT_EQ(notchTargetExpanded(r.phase), r.expanded);
        EXPECT_EQ(notchTargetPositioned(r.phase, false, false), r.pillUndockedPositioned);
        // Either flag alone holds the panel in place in all six phases, closed and collapsing
        // included. Only with both false does the position depend on the phase.
        EXPECT_TRUE(notchTargetPositioned(r.phase, false, true));
        EXPECT_TRUE(notchTargetPositioned(r.phase, true, false));
    }
}

}  // namespace
}  // namespace tavi
