/*
 * Turns the ring's state into the numbers for drawing one tick: the pose of its sector, whether it
 * is lit, how strongly it follows the head, and its settled shape. The functions keep no state and
 * build on each other, with isTickLit asking poseForTick and both guideWeight and tickShape asking
 * isTickLit.
 */
#include "Tavi/onboarding/EnrollmentRing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavi::EnrollmentRing {

std::optional<EnrollmentPose> poseForTick(int tick) {
    const long q = std::lround(tick * tickStepDegrees / 45.0);
    const long k = q % 8;
    for (EnrollmentPose pose : allEnrollmentPoses) {
        const auto angle = ringAngle(pose);
        if (angle && *angle == static_cast<double>(k) * 45.0) return pose;
    }
    return std::nullopt;
}

bool isTickLit(const State& state, int tick) {
    if (state.complete) return true;
    if (state.litTicks.contains(tick)) return true;
    const auto pose = poseForTick(tick);
    return pose && state.capturedPoses.contains(*pose);
}

double guideWeight(const State& state, int tick) {
    if (!state.indicatorAngle) return 0;
    if (state.complete || isTickLit(state, tick)) return 0;
    // The shorter way round the circle, for an indicator angle from 0 to 360. With the head at 2
    // degrees, tick 79 stands at 355.5, so 353.5 becomes 6.5 and the weight is about 0.52 times
    // the progress; it reaches zero three ticks (13.5 degrees) away.
    double d = std::fabs(tick * tickStepDegrees - *state.indicatorAngle);
    if (d > 180) d = 360 - d;
    return std::max(0.0, 1.0 - (d / tickStepDegrees) / 3.0) * state.indicatorProgress;
}

TickShape tickShape(const State& state, int tick) {
    TickShape shape;
    shape.lit = isTickLit(state, tick);
    const double w = guideWeight(state, tick);
    shape.length = shape.lit || state.pulseActive ? 20.0 : 12.0 + 5.0 * w;
    // At completion neighbouring ticks meet: one 4.5 degree arc at the 120 pt outer radius.
    shape.width = state.complete ? 3.0 * std::numbers::pi : 2.4;
    shape.tint = shape.lit ? 1.0 : w;
    shape.opacity = state.complete ? 0.0 : 1.0;
    return shape;
}

}  // namespace tavi::EnrollmentRing
