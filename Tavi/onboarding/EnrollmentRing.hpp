#pragma once

#include <optional>
#include <set>

#include "Tavi/onboarding/EnrollmentCapture.hpp"

namespace tavi {

// The guide ring around the capture preview, as numbers: 80 radial ticks,
// tick i at i x 4.5 degrees clockwise from the top, its inner end on a
// 100 pt radius; eight sectors of ten ticks, one per outer pose.
namespace EnrollmentRing {

inline constexpr int tickCount = 80;
inline constexpr double tickStepDegrees = 4.5;
inline constexpr double frameSide = 200;
inline constexpr double innerRadius = 100;
inline constexpr double completionDiameter = 210;
inline constexpr double completionLineWidth = 14;

// What the ring shows of the controller, read once per drawing.
struct State {
    bool complete = false;
    std::set<int> litTicks;
    std::set<EnrollmentPose> capturedPoses;
    std::optional<double> indicatorAngle;  // with the progress below, when the head points somewhere
    double indicatorProgress = 0;
    bool pulseActive = false;
};

// The pose of a tick's sector (tick 5 is topRight, tick 4 top, tick 75 top).
std::optional<EnrollmentPose> poseForTick(int tick);
bool isTickLit(const State& state, int tick);
// The live highlight of an unlit tick near where the head points, 0 to 1.
double guideWeight(const State& state, int tick);

struct TickShape {
    double length = 0;  // radially outwards from the inner radius
    double width = 0;
    bool lit = false;  // drawn in the full blue
    double tint = 0;   // unlit: how far from white toward the blue
    double opacity = 1;
};
TickShape tickShape(const State& state, int tick);

}  // namespace EnrollmentRing

}  // namespace tavi
