/*
 * Drives the enrollment state machine, its angle helpers and the gate for excessive head turns
 * with hand-written angles and timestamps instead of a real clock. A capture takes five
 * straight-ahead samples in the front phase, then two samples for each of eight directions in the
 * circle phase, and ends in done. Each process() call returns the pose that the frame was sampled
 * for, or nothing. State carries over between calls, so their order and times decide the outcome,
 * and some tests write the public fields to skip ahead.
 */
#include "Tavi/onboarding/EnrollmentCapture.hpp"
#include "Tavi/onboarding/PoseGate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Pose = EnrollmentPose;
using Phase = EnrollmentCapture::Phase;

const MonoTime t0{std::chrono::seconds(1000)};

// A capture already in the circle phase, begun at t0.
EnrollmentCapture inCircle() {
    EnrollmentCapture capture;
    // The samples run from t0 - 1s to t0 - 600ms, exactly 100 ms apart, and the fifth one switches
    // the phase.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(capture.process(true, t0 - 1s + i * 100ms, 0, 0), Pose::center);
    // Overwrites the real switch time, t0 - 600ms, so that tests can count circle time from t0.
    capture.circleStartedAt = t0;
    // Moves the last sample back as well, so a frame at t0 or later is not refused for coming too
    // soon.
    capture.lastCaptureAt = t0 - 1s;
    return capture;
}

TEST(EnrollmentPose, AnglesRawValuesAndStoredNames) {
    const struct {
        double angle;
        Pose pose;
    } angles[] = {{0, Pose::top},    {359, Pose::top},         {22.4, Pose::top},   {22.5, Pose::topRight},
                  {90, Pose::right}, {135, Pose::bottomRight}, {180, Pose::bottom}, {225, Pose::bottomLeft},
                  {270, Pose::left}, {315, Pose::topLeft},     {337.5, Pose::top},  {-30, Pose::top}};
    // Each pose owns 45 degrees around its centre, with the lower edge included: 22.4 is still
    // top, 22.5 is already top right, and 337.5 is top again. The negative angle -30 is expected
    // as top; it is not wrapped to 330.
    for (const auto& c : angles) EXPECT_EQ(enrollmentPoseForAngle(c.angle), c.pose) << c.angle;

    // The position in this list is the raw value, so reordering it or the enum breaks the pairing:
    // 0 is center, then the ring runs clockwise from left at 1.
    const char* names[] = {"center", "left",         "top_left", "top",        "top_right",
                           "right",  "bottom_right", "bottom",   "bottom_left"};
    for (int raw = 0; raw < 9; ++raw) {
        const auto pose = enrollmentPoseFromRaw(raw);
        ASSERT_TRUE(pose);
        EXPECT_EQ(rawValue(*pose), raw);
        EXPECT_EQ(storedName(*pose), names[raw]);
        EXPECT_EQ(allEnrollmentPoses[raw], *pose);
    }
    EXPECT_FALSE(enrollmentPoseFromRaw(9));
    EXPECT_FALSE(enrollmentPoseFromRaw(-1));
    // Center has no place on the ring, so it yields no angle rather than 0, which would read as
    // top.
    EXPECT_FALSE(ringAngle(Pose::center));
    EXPECT_EQ(ringAngle(Pose::left), 270);
}

TEST(EnrollmentCapture, FrontPhaseTakesFiveStraightSamplesAtLeastATenthApart) {
    EnrollmentCapture capture;
    struct Frame {
        Duration at;
        bool accept;
        float yaw, pitch;
        std::optional<Pose> expected;
    };
    // The rows share one capture and build on each other. Refused frames leave the sample clock
    // alone: after the sample at 0ms, three frames at 100ms are refused and a fourth at the same
    // time is still taken, because a gap of exactly 100 ms is enough.
    const Frame frames[] = {
        {0ms, true, 0.17f, 0.14f, Pose::center},  {50ms, true, 0, 0, std::nullopt},    // too soon after the last sample
        {100ms, true, 0.18f, 0, std::nullopt},                                         // |yaw| 0.18 is not below 0.18
        {100ms, true, 0, -0.15f, std::nullopt},   {100ms, false, 0, 0, std::nullopt},  // not accepted
        {100ms, true, -0.1f, 0.1f, Pose::center}, {200ms, true, 0, 0, Pose::center},  {300ms, true, 0, 0, Pose::center},
    };
    for (const Frame& f : frames)
        EXPECT_EQ(capture.process(f.accept, t0 + f.at, f.yaw, f.pitch), f.expected) << f.at.count();
    EXPECT_EQ(capture.phase, Phase::front);
    // The table gave four samples, so this is the fifth, and it changes the phase within the same
    // call.
    EXPECT_EQ(capture.process(true, t0 + 400ms, 0, 0), Pose::center);
    EXPECT_EQ(capture.phase, Phase::circle);
    EXPECT_EQ(capture.frontCount, 5);
    EXPECT_EQ(capture.circleStartedAt, t0 + 400ms);
    EXPECT_EQ(capture.startedAt, t0);
}

TEST(EnrollmentCapture, FrontToleranceRelaxesTenSecondsAfterTheFirstFrame) {
    EnrollmentCapture capture;
    EXPECT_EQ(capture.process(false, t0, 0, 0), std::nullopt);  // a refused frame still starts the clock
    EXPECT_EQ(capture.startedAt, t0);
    // The relaxed yaw limit is 0.18 x 1.6 = 0.288. At 9.9 s the strict 0.18 still applies and 0.28
    // is refused; at exactly 10 s the same yaw passes.
    EXPECT_EQ(capture.process(true, t0 + 9900ms, 0.28f, 0), std::nullopt);
    EXPECT_EQ(capture.process(true, t0 + 10s, 0.28f, 0.23f), Pose::center);
    EXPECT_EQ(capture.process(true, t0 + 11s, 0.29f, 0), std::nullopt);  // beyond 0.18 x 1.6
}

TEST(EnrollmentCapture, CircleReachPerDirectionAndRelaxation) {
    struct Case {
        const char* what;
        Duration sinceCircle;
        float yaw, pitch;
        std::optional<Pose> expected;
    };
    // Reach is yaw over 0.24 and pitch over 0.17, combined: -0.15 gives 0.625, and the diagonal
    // (-0.07, 0.05) gives about 0.29 on each axis, together 0.41. Negative yaw is right and
    // positive pitch is down.
    const Case cases[] = {
        {"right at 0.625", 1s, -0.15f, 0, Pose::right},
        {"right at 0.583 is short", 1s, -0.14f, 0, std::nullopt},
        {"right at 0.583 after relaxing", 10s, -0.14f, 0, Pose::right},
        {"bottom needs 0.5: 0.529", 1s, 0, 0.09f, Pose::bottom},
        {"bottom at 0.47 is short", 1s, 0, 0.08f, std::nullopt},
        {"top needs the full 0.6", 1s, 0, -0.1f, std::nullopt},
        {"top at 0.647", 1s, 0, -0.11f, Pose::top},
        {"lower diagonal needs 0.4", 1s, -0.07f, 0.05f, Pose::bottomRight},
        {"left", 1s, 0.2f, 0, Pose::left},
        {"top left", 1s, 0.15f, -0.12f, Pose::topLeft},
    };
    for (const Case& c : cases) {
        EnrollmentCapture capture = inCircle();
        EXPECT_EQ(capture.process(true, t0 + c.sinceCircle, c.yaw, c.pitch), c.expected) << c.what;
    }
}

TEST(EnrollmentCapture, CompletedPosesTakeNoMoreAndTheEighthFinishes) {
    EnrollmentCapture capture = inCircle();
    MonoTime now = t0;
    // Steps of 200 ms keep the minimum sample gap from being the reason for a refusal.
    auto next = [&] { return now += 200ms; };
    EXPECT_EQ(capture.process(true, next(), -0.2f, 0), Pose::right);
    EXPECT_EQ(capture.process(true, next(), -0.2f, 0), Pose::right);
    const MonoTime lastSample = now;
    EXPECT_EQ(capture.process(true, next(), -0.2f, 0), std::nullopt);
    EXPECT_EQ(capture.lastCaptureAt, lastSample) << "a refusal does not move the sample clock";

    // The other seven directions, in capture angles: (yaw, pitch) for each.
    const std::pair<float, float> others[] = {{0, -0.15f},   {-0.15f, -0.1f}, {-0.15f, 0.1f}, {0, 0.15f},
                                              {0.15f, 0.1f}, {0.2f, 0},       {0.15f, -0.1f}};
    for (std::size_t i = 0; i < 7; ++i) {
        const auto [yaw, pitch] = others[i];
        const auto first = capture.process(true, next(), yaw, pitch);
        // Must stop here on an empty result, or the comparison below could pass with two empty
        // values.
        ASSERT_TRUE(first) << i;
        // Checked between the two samples of a direction, so even the last direction does not
        // finish on its first one.
        EXPECT_EQ(capture.phase, Phase::circle);
        EXPECT_EQ(capture.process(true, next(), yaw, pitch), first);
    }
    // About 3.4 s have passed since t0, so this finish comes from the eight full directions and
    // not from the 25 s rule.
    EXPECT_EQ(capture.phase, Phase::done);
    EXPECT_EQ(capture.completedSectorCount(), 8);
    EXPECT_EQ(capture.process(true, next(), -0.2f, 0), std::nullopt);
}

TEST(EnrollmentCapture, EarlyFinishAfterTwentyFiveSecondsWithSixPoses) {
    for (int completed : {5, 6}) {
        EnrollmentCapture capture = inCircle();
        const Pose poses[] = {Pose::top,         Pose::topRight, Pose::right,
                              Pose::bottomRight, Pose::bottom,   Pose::bottomLeft};
        // A count of 2 marks a direction as complete, so the loop sets up five or six finished
        // poses without feeding frames.
        for (int i = 0; i < completed; ++i) capture.sectorCounts[poses[i]] = 2;
        // The limit runs from circleStartedAt. The capture itself began at t0 - 1s, so a limit
        // counted from there would already have passed at this point.
        EXPECT_EQ(capture.process(false, t0 + 24900ms, 0, 0), std::nullopt);
        EXPECT_EQ(capture.phase, Phase::circle);
        // A frame that is not accepted can still end the capture: the phase changes although no
        // pose is returned.
        EXPECT_EQ(capture.process(false, t0 + 25s, 0, 0), std::nullopt);
        EXPECT_EQ(capture.phase, completed >= 6 ? Phase::done : Phase::circle) << completed;
    }
}

TEST(EnrollmentCapture, AnglesThatAreNotNumbersAreRefused) {
    EnrollmentCapture capture;
    // Comparisons with NaN are false, so a check written as "refuse if above the limit" would let
    // this frame through.
    EXPECT_EQ(capture.process(true, t0, NAN, 0), std::nullopt);
    EnrollmentCapture circle = inCircle();
    EXPECT_EQ(circle.process(true, t0 + 1s, 0, INFINITY), std::nullopt);
}

TEST(PoseGate, ClassifiesTurnsBeyondTheCaps) {
    const PoseGate gate;
    const struct {
        float yaw, pitch;
        std::optional<ExcessiveTurn> expected;
    } cases[] = {
        {0.51f, 0, ExcessiveTurn::left},
        {-0.51f, 0, ExcessiveTurn::right},
        {0.6f, -0.4f, ExcessiveTurn::topLeft},
        {0.6f, 0.4f, ExcessiveTurn::bottomLeft},
        {-0.6f, -0.4f, ExcessiveTurn::topRight},
        {-0.6f, 0.4f, ExcessiveTurn::bottomRight},
        {0, 0.5f, ExcessiveTurn::down},
        {0, -0.37f, ExcessiveTurn::up},
        {0.5f, 0.36f, std::nullopt},
        {0, 0, std::nullopt},
        {0.7f, 0.3f, ExcessiveTurn::left},
        {0.2f, -0.5f, ExcessiveTurn::up},
        {NAN, 0, std::nullopt},
    };
    // A turn has to exceed its cap, so 0.5 and 0.36 together still pass. A diagonal needs both
    // axes over: (0.7, 0.3) is plain left because its pitch stays under the cap.
    for (const auto& c : cases) EXPECT_EQ(gate.classify(c.yaw, c.pitch), c.expected) << c.yaw << " " << c.pitch;
}

}  // namespace
}  // namespace tavi
