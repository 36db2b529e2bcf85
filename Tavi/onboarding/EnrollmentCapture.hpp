#pragma once

#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "Tavi/base/Clock.hpp"

namespace tavi {

// The nine head poses of the guided capture. The stored names are written
// with every enrolled sample and read back by recognition ("center" samples
// weigh more), so they never change.
enum class EnrollmentPose { center, left, topLeft, top, topRight, right, bottomRight, bottom, bottomLeft };

inline constexpr std::array<EnrollmentPose, 9> allEnrollmentPoses{
    EnrollmentPose::center,      EnrollmentPose::left,     EnrollmentPose::topLeft,
    EnrollmentPose::top,         EnrollmentPose::topRight, EnrollmentPose::right,
    EnrollmentPose::bottomRight, EnrollmentPose::bottom,   EnrollmentPose::bottomLeft,
};

int rawValue(EnrollmentPose pose);
std::optional<EnrollmentPose> enrollmentPoseFromRaw(int raw);
std::string_view storedName(EnrollmentPose pose);
// Degrees on the guide ring, 0 at the top, clockwise; none for the centre.
std::optional<double> ringAngle(EnrollmentPose pose);
// The outer pose of a head direction: the nearest 45 degree sector, halfway
// angles going clockwise. Never `center`.
EnrollmentPose enrollmentPoseForAngle(double angle);

// Decides frame by frame whether a frame of the guided capture becomes a
// sample and under which pose: first five samples looking straight ahead,
// then two samples in each of the eight outer directions. A plain value; the
// frame loop owns it and gives it the time.
struct EnrollmentCapture {
    enum class Phase { front, circle, done };

    struct Tuning {
        int frontSamples = 5;
        float frontYawTolerance = 0.18f;
        float frontPitchTolerance = 0.15f;
        float relaxedFrontFactor = 1.6f;
        Duration sampleInterval = std::chrono::milliseconds(100);
        int samplesPerSector = 2;
        float yawScale = 0.24f;
        float pitchScale = 0.17f;
        double reach = 0.6;
        double relaxedReach = 0.4;
        Duration relaxAfter = std::chrono::seconds(10);
        Duration finishAfter = std::chrono::seconds(25);
        int minimumSectors = 6;
    };

    // Where the head points, in the capture's terms: yaw positive towards the
    // left, pitch negative when raised.
    struct HeadDirection {
        double angle = 0;      // degrees in [0, 360), 0 raised, 90 turned right
        double magnitude = 0;  // in units of the tuning's scales
    };

    Tuning tuning;
    Phase phase = Phase::front;
    int frontCount = 0;
    std::map<EnrollmentPose, int> sectorCounts;  // outer poses only
    std::optional<MonoTime> startedAt;
    std::optional<MonoTime> circleStartedAt;
    std::optional<MonoTime> lastCaptureAt;

    // One analysed frame with its head angles; returns the pose to store the
    // frame under, or none. `accept` says whether the frame qualifies at all.
    std::optional<EnrollmentPose> process(bool accept, MonoTime now, float yaw, float pitch);

    int completedSectorCount() const;
    bool isCompleted(EnrollmentPose pose) const;
    // The reach an outer sample needs at `now`, for that pose's direction.
    double requiredReach(EnrollmentPose pose, MonoTime now) const;
    HeadDirection direction(float yaw, float pitch) const;
};

}  // namespace tavi
