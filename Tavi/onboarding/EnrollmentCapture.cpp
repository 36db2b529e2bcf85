/*
 * Turns a stream of head angles into labelled samples, first frontal ones and then a ring of outer
 * directions. Each frame goes through process, which gates it on acceptance, finite angles and
 * spacing in time; in the ring phase direction turns yaw and pitch into an angle and a distance,
 * enrollmentPoseForAngle picks the sector and requiredReach says how far the head must turn. The
 * phase only moves forward, and its time limits count from the first frame and from the start of
 * the ring, so callers must pass times that do not run backwards.
 */
#include "Tavi/onboarding/EnrollmentCapture.hpp"

#include <cmath>
#include <numbers>

namespace tavi {

int rawValue(EnrollmentPose pose) { return static_cast<int>(pose); }

std::optional<EnrollmentPose> enrollmentPoseFromRaw(int raw) {
    if (raw < 0 || raw > 8) return std::nullopt;
    return static_cast<EnrollmentPose>(raw);
}

std::string_view storedName(EnrollmentPose pose) {
    switch (pose) {
        case EnrollmentPose::center: return "center";
        case EnrollmentPose::left: return "left";
        case EnrollmentPose::topLeft: return "top_left";
        case EnrollmentPose::top: return "top";
        case EnrollmentPose::topRight: return "top_right";
        case EnrollmentPose::right: return "right";
        case EnrollmentPose::bottomRight: return "bottom_right";
        case EnrollmentPose::bottom: return "bottom";
        case EnrollmentPose::bottomLeft: return "bottom_left";
    }
    return "center";
}

std::optional<double> ringAngle(EnrollmentPose pose) {
    switch (pose) {
        case EnrollmentPose::center: return std::nullopt;
        case EnrollmentPose::left: return 270;
        case EnrollmentPose::topLeft: return 315;
        case EnrollmentPose::top: return 0;
        case EnrollmentPose::topRight: return 45;
        case EnrollmentPose::right: return 90;
        case EnrollmentPose::bottomRight: return 135;
        case EnrollmentPose::bottom: return 180;
        case EnrollmentPose::bottomLeft: return 225;
    }
    return std::nullopt;
}

EnrollmentPose enrollmentPoseForAngle(double angle) {
    if (!std::isfinite(angle)) return EnrollmentPose::top;
    // Halfway values round away from zero, so 22.5 gives 1 and topRight; 350 gives 7.78, rounds to
    // 8 and wraps to sector 0, top.
    const double k = std::round(angle / 45.0);
    // Keeps the cast below in range where long has only 32 bits.
    if (k < -1e9 || k > 1e9) return EnrollmentPose::top;
    const long r = static_cast<long>(k) % 8;
    static constexpr EnrollmentPose bySector[8] = {
        EnrollmentPose::top,    EnrollmentPose::topRight,   EnrollmentPose::right, EnrollmentPose::bottomRight,
        EnrollmentPose::bottom, EnrollmentPose::bottomLeft, EnrollmentPose::left,  EnrollmentPose::topLeft,
    };
    if (r < 0) return EnrollmentPose::top;
    return bySector[r];
}

int EnrollmentCapture::completedSectorCount() const {
    int count = 0;
    for (const auto& [pose, n] : sectorCounts) {
        if (pose != EnrollmentPose::center && n >= tuning.samplesPerSector) ++count;
    }
    return count;
}

bool EnrollmentCapture::isCompleted(EnrollmentPose pose) const {
    const auto found = sectorCounts.find(pose);
    return found != sectorCounts.end() && found->second >= tuning.samplesPerSector;
}

double EnrollmentCapture::requiredReach(EnrollmentPose pose, MonoTime now) const {
    const bool relaxed = circleStartedAt && now - *circleStartedAt >= tuning.relaxAfter;
    const double reachNow = relaxed ? tuning.relaxedReach : tuning.reach;
    // The lower directions are harder to hold while looking at the screen.
    double factor = 1.0;
    if (pose == EnrollmentPose::bottomRight || pose == EnrollmentPose::bottomLeft) factor = 1.5;
    if (pose == EnrollmentPose::bottom) factor = static_cast<double>(1.2f);
    // Dividing lowers the threshold: a reach of 0.6 becomes 0.4 for the lower diagonals and about
    // 0.5 straight down.
    return reachNow / factor;
}

EnrollmentCapture::HeadDirection EnrollmentCapture::direction(float yaw, float pitch) const {
    // Scaling each axis first makes turning and nodding comparable: yaw -0.24 with pitch 0 gives y
    // = 1, hence 90 degrees at magnitude 1.
    const double x = static_cast<double>(static_cast<float>(-pitch / tuning.pitchScale));
    const double y = static_cast<double>(static_cast<float>(-yaw / tuning.yawScale));
    double angle = std::atan2(y, x) * 180.0 / std::numbers::pi;
    if (angle < 0) angle += 360.0;
    return {angle, std::sqrt(x * x + y * y)};
}

std::optional<EnrollmentPose> EnrollmentCapture::process(bool accept, MonoTime now, float yaw, float pitch) {
    // Checked before the frame itself is judged, so even a rejected frame can end the capture once
    // 25 seconds of the ring have passed with six sectors full.
    if (phase == Phase::circle && circleStartedAt && now - *circleStartedAt >= tuning.finishAfter &&
        completedSectorCount() >= tuning.minimumSectors) {
        phase = Phase::done;
    }
    if (!startedAt) startedAt = now;
    if (!accept || phase == Phase::done) return std::nullopt;
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) return std::nullopt;
    if (lastCaptureAt && now - *lastCaptureAt < tuning.sampleInterval) return std::nullopt;

    if (phase == Phase::front) {
        // After ten seconds the limits widen, yaw from 0.18 to 0.288 and pitch from 0.15 to 0.24.
        const float factor = now - *startedAt < tuning.relaxAfter ? 1.0f : tuning.relaxedFrontFactor;
        if (!(std::fabs(yaw) < tuning.frontYawTolerance * factor) ||
            !(std::fabs(pitch) < tuning.frontPitchTolerance * factor)) {
            return std::nullopt;
        }
        ++frontCount;
        lastCaptureAt = now;
        if (frontCount >= tuning.frontSamples) {
            phase = Phase::circle;
            circleStartedAt = now;
        }
        return EnrollmentPose::center;
    }

    const HeadDirection head = direction(yaw, pitch);
    const EnrollmentPose pose = enrollmentPoseForAngle(head.angle);
    const double required = requiredReach(pose, now);
    if (std::isnan(head.magnitude) || std::isnan(required) || head.magnitude < required) return std::nullopt;
    int& count = sectorCounts[pose];
    // A full sector leaves lastCaptureAt alone, so an unused frame does not delay the next
    // capture.
    if (count >= tuning.samplesPerSector) return std::nullopt;
    ++count;
    lastCaptureAt = now;
    if (completedSectorCount() == 8) phase = Phase::done;
    return pose;
}

}  // namespace tavi
