/*
 * Checks the pure arithmetic of the onboarding panel and the capture ring, without widgets or a
 * clock. The layout part maps a step and the panel's shape to sizes, insets and slide offsets. The
 * ring part fills a State by hand and asks the free functions which ticks are lit, highlighted or
 * lengthened. The expected numbers imply 80 ticks of 4.5 degrees, counted clockwise from the top.
 */
#include "Tavi/onboarding/EnrollmentRing.hpp"
#include "Tavi/onboarding/OnboardingLayout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace tavi {
namespace {

using Step = OnboardingStep;
using namespace EnrollmentRing;

// Enroll is the one step whose height depends on the shape: 344 at a notch, 350 in a pill.
TEST(OnboardingLayout, StepSizesAtANotchAndInAPill) {
    const struct {
        Step step;
        double width, notch, pill;
    } cases[] = {{Step::intro, 380, 175, 175},          {Step::permissions, 380, 245, 245},
                 {Step::securityNotice, 380, 260, 260}, {Step::preSetup, 380, 220, 220},
                 {Step::selectCamera, 380, 228, 228},   {Step::enroll, 320, 344, 350},
                 {Step::name, 380, 230, 230},           {Step::password, 380, 260, 260},
                 {Step::alternate, 380, 255, 255},      {Step::complete, 380, 95, 95}};
    for (const auto& c : cases) {
        EXPECT_EQ(onboardingContentSize(c.step, false), (Size{c.width, c.notch})) << rawValue(c.step);
        EXPECT_EQ(onboardingContentSize(c.step, true), (Size{c.width, c.pill})) << rawValue(c.step);
    }
    const auto notch = onboardingContentInsets(false);
    EXPECT_EQ((std::array{notch.horizontal, notch.top, notch.bottom}), (std::array{28.0, 50.0, 40.0}));
    const auto pill = onboardingContentInsets(true);
    EXPECT_EQ((std::array{pill.horizontal, pill.top, pill.bottom}), (std::array{30.0, 32.0, 36.0}));

    // The offset is one height of the incoming step. Going back it enters from above, at -228 for
    // the camera step; going forward it enters from below, at 344 for enroll at a notch. The
    // outgoing step moves the same distance the other way.
    const auto back = onboardingStepTransition(Step::selectCamera, true, false);
    EXPECT_EQ(back.insertionOffset, -228);
    EXPECT_EQ(back.removalOffset, 228);
    const auto forward = onboardingStepTransition(Step::enroll, false, true);
    EXPECT_EQ(forward.insertionOffset, 344);
    EXPECT_EQ(forward.removalOffset, -344);
}

TEST(EnrollmentRing, TicksBelongToTheSectorOfTheirPose) {
    // The cases sit on sector borders. Each sector has ten ticks, starting five before its
    // direction: tick 74 is still topLeft, while 75 to 79 and 0 to 4 are top.
    const struct {
        int tick;
        EnrollmentPose pose;
    } cases[] = {{0, EnrollmentPose::top},      {4, EnrollmentPose::top},    {5, EnrollmentPose::topRight},
                 {15, EnrollmentPose::right},   {24, EnrollmentPose::right}, {40, EnrollmentPose::bottom},
                 {74, EnrollmentPose::topLeft}, {75, EnrollmentPose::top},   {79, EnrollmentPose::top}};
    for (const auto& c : cases) EXPECT_EQ(poseForTick(c.tick), c.pose) << c.tick;

    State state;
    state.capturedPoses = {EnrollmentPose::right};
    // Right is at 90 degrees, tick 90 / 4.5 = 20, so its sector runs from 15 to 24.
    for (int i = 0; i < tickCount; ++i) EXPECT_EQ(isTickLit(state, i), i >= 15 && i <= 24) << i;
    // Completion lights the ticks whatever poses are recorded, and they widen while fading to
    // nothing.
    state.complete = true;
    for (int i = 0; i < tickCount; ++i) {
        EXPECT_TRUE(isTickLit(state, i));
        const TickShape shape = tickShape(state, i);
        EXPECT_DOUBLE_EQ(shape.width, 3 * std::numbers::pi);
        EXPECT_EQ(shape.opacity, 0);
    }
}

TEST(EnrollmentRing, TheGuideHighlightsUnlitTicksNearTheHeadsDirection) {
    State state;
    state.indicatorAngle = 90;
    state.indicatorProgress = 1;
    const struct {
        int tick;
        double weight;
    } at90[] = {{20, 1.0}, {19, 2.0 / 3}, {21, 2.0 / 3}, {18, 1.0 / 3}, {22, 1.0 / 3}, {17, 0}, {23, 0}};
    // The weight falls by a third per tick of distance: one tick away is 2/3, two is 1/3, three is
    // 0. It also sets the length, from 12 with no highlight to 17 at full weight.
    for (const auto& c : at90) EXPECT_NEAR(guideWeight(state, c.tick), c.weight, 1e-12) << c.tick;
    EXPECT_DOUBLE_EQ(tickShape(state, 20).length, 17);
    EXPECT_DOUBLE_EQ(tickShape(state, 20).tint, 1);
    EXPECT_DOUBLE_EQ(tickShape(state, 17).length, 12);

    state.indicatorAngle = 358;  // the distance wraps around the top
    int highlighted = 0;
    for (int i = 0; i < tickCount; ++i) highlighted += guideWeight(state, i) > 0 ? 1 : 0;
    // 358 / 4.5 is about 79.6. The ticks less than three away are 77, 78, 79, 0, 1 and 2; tick 3
    // is about 3.4 away and gets nothing.
    EXPECT_EQ(highlighted, 6);
    for (int tick : {0, 1, 2, 77, 78, 79}) EXPECT_GT(guideWeight(state, tick), 0) << tick;
    EXPECT_EQ(guideWeight(state, 3), 0);

    state.litTicks = {0};
    EXPECT_EQ(guideWeight(state, 0), 0) << "a lit tick gets no highlight";
    EXPECT_TRUE(tickShape(state, 0).lit);
    EXPECT_DOUBLE_EQ(tickShape(state, 0).length, 20);
    state.pulseActive = true;
    // The pulse gives even an unlit tick far from the head the length of a lit one.
    EXPECT_DOUBLE_EQ(tickShape(state, 40).length, 20);
    // Without an angle there is no highlight, although the progress is still 1.
    state.indicatorAngle.reset();
    EXPECT_EQ(guideWeight(state, 1), 0);
}

}  // namespace
}  // namespace tavi
