#pragma once

// Landmark sequences for liveness tests and benchmarks: a three-dimensional
// face model turned in yaw and projected by a pinhole camera, and the same
// face printed flat (every point on one plane), moved the same way.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "Tavi/liveness/LivenessFrame.hpp"

namespace tavi::test {

struct ModelPoint {
    LandmarkRegion region;
    double x, y, z;  // millimetres: x to the image's right, y down, z towards the camera
};

// A generic adult face. The eyes, brows and lips lie near one plane; the nose
// stands out of it.
inline std::vector<ModelPoint> faceModel(double eyeOpenness = 1.0) {
    std::vector<ModelPoint> m;
    auto ellipse = [&](LandmarkRegion r, double cx, double cy, double w, double h, double z, int count) {
        for (int i = 0; i < count; ++i) {
            const double a = 2 * std::numbers::pi * i / count;
            m.push_back({r, cx + w / 2 * std::cos(a), cy + h / 2 * std::sin(a), z});
        }
    };
    ellipse(LandmarkRegion::leftEye, -31, 0, 28, 10 * eyeOpenness, 0, 6);
    ellipse(LandmarkRegion::rightEye, 31, 0, 28, 10 * eyeOpenness, 0, 6);
    for (int i = 0; i < 5; ++i) {
        const double t = i / 4.0;
        m.push_back({LandmarkRegion::leftEyebrow, -48 + 34 * t, -14 - 4 * std::sin(std::numbers::pi * t), 4});
    }
    for (int i = 0; i < 5; ++i) {
        const double t = i / 4.0;
        m.push_back({LandmarkRegion::rightEyebrow, 14 + 34 * t, -14 - 4 * std::sin(std::numbers::pi * t), 4});
    }
    for (int i = 0; i < 4; ++i) m.push_back({LandmarkRegion::noseCrest, 0, 8.0 * i, 10 + 6.0 * i});
    for (int i = 0; i < 5; ++i)
        m.push_back({LandmarkRegion::nose, -12 + 6.0 * i, i == 2 ? 34.0 : 36.0, i == 2 ? 26.0 : 18.0});
    ellipse(LandmarkRegion::outerLips, 0, 62, 50, 18, 6, 12);
    ellipse(LandmarkRegion::innerLips, 0, 62, 36, 8, 5, 8);
    for (int i = 0; i < 17; ++i) {
        const double a = std::numbers::pi * i / 16;
        m.push_back({LandmarkRegion::faceContour, -70 * std::cos(a), 10 + 90 * std::sin(a), -30 + 25 * std::sin(a)});
    }
    const double profile[][2] = {{-30, 8}, {-15, 6}, {0, 10}, {15, 20}, {30, 29}, {42, 16}, {62, 8}, {78, 6}, {95, 4}};
    for (const auto& [y, z] : profile) m.push_back({LandmarkRegion::medianLine, 0, y, z});
    return m;
}

struct Pose {
    double yawDegrees = 0;
    double shiftX = 0;  // pixels
    double shiftY = 0;
};

// The face turned about a vertical axis through the neck (80 mm behind the
// eyes), 500 mm from a camera with a 600-pixel focal length.
inline std::vector<LandmarkPoint> project(const std::vector<ModelPoint>& model, const Pose& pose, bool flat,
                                          std::mt19937* jitter = nullptr, double jitterPixels = 0) {
    const double yaw = pose.yawDegrees * std::numbers::pi / 180;
    const double pivot = -80, distance = 500, focal = 600, cx = 320, cy = 240;
    std::vector<LandmarkPoint> out;
    std::int64_t index[10] = {};
    for (const ModelPoint& p : model) {
        const double z = (flat ? 0 : p.z) - pivot;
        const double xr = p.x * std::cos(yaw) + z * std::sin(yaw);
        const double zr = -p.x * std::sin(yaw) + z * std::cos(yaw) + pivot;
        const double depth = distance - zr;
        Point q{cx + pose.shiftX + focal * xr / depth, cy + pose.shiftY + focal * p.y / depth};
        if (jitter) {
            // Uniform in [-jitterPixels, jitterPixels], the same on every platform.
            q.x += jitterPixels * (2.0 * (*jitter)() / 4294967295.0 - 1);
            q.y += jitterPixels * (2.0 * (*jitter)() / 4294967295.0 - 1);
        }
        out.push_back({q, p.region, index[static_cast<int>(p.region)]++});
    }
    return out;
}

inline std::optional<Point> regionMean(const std::vector<LandmarkPoint>& points, LandmarkRegion region) {
    Point sum;
    int n = 0;
    for (const LandmarkPoint& p : points)
        if (p.region == region) sum.x += p.point.x, sum.y += p.point.y, ++n;
    if (n == 0) return std::nullopt;
    return Point{sum.x / n, sum.y / n};
}

inline std::optional<double> boxAspect(const std::vector<LandmarkPoint>& points, LandmarkRegion region) {
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    int n = 0;
    for (const LandmarkPoint& p : points) {
        if (p.region != region) continue;
        minX = std::min(minX, p.point.x), maxX = std::max(maxX, p.point.x);
        minY = std::min(minY, p.point.y), maxY = std::max(maxY, p.point.y);
        ++n;
    }
    if (n < 3 || !(maxX > minX)) return std::nullopt;
    return (maxY - minY) / (maxX - minX);
}

// A liveness frame for the given landmarks with the measures the frame
// builders derive from them; reliable landmarks, yaw in radians.
inline LivenessFrame frameFromLandmarks(std::vector<LandmarkPoint> landmarks, std::optional<double> yawDegrees,
                                        MonoTime at) {
    LivenessFrame f;
    f.timestamp = at;
    const auto left = regionMean(landmarks, LandmarkRegion::leftEye);
    const auto right = regionMean(landmarks, LandmarkRegion::rightEye);
    const auto nose = regionMean(landmarks, LandmarkRegion::nose);
    if (left && right) {
        f.interocularDistance = std::hypot(right->x - left->x, right->y - left->y);
        if (nose && *f.interocularDistance > 0)
            f.noseOffsetRatio = (nose->x - (left->x + right->x) / 2) / *f.interocularDistance;
    }
    f.leftEyeAspectRatio = boxAspect(landmarks, LandmarkRegion::leftEye);
    f.rightEyeAspectRatio = boxAspect(landmarks, LandmarkRegion::rightEye);
    if (yawDegrees) f.yaw = static_cast<float>(*yawDegrees * std::numbers::pi / 180);
    f.landmarks = std::move(landmarks);
    f.hasReliableLandmarks = true;
    return f;
}

// A head (or a flat print of it) turning from fromYaw to toYaw degrees over
// count frames, one every 1/15 s, drifting slightly sideways, with landmark
// jitter of jitterPixels.
inline std::vector<LivenessFrame> turningSequence(bool flat, int count, double fromYaw, double toYaw,
                                                  double jitterPixels = 0.3, std::uint32_t seed = 7,
                                                  MonoTime start = MonoTime{std::chrono::seconds(100)}) {
    std::mt19937 rng(seed);
    const auto model = faceModel();
    std::vector<LivenessFrame> frames;
    for (int i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0;
        const Pose pose{fromYaw + (toYaw - fromYaw) * t, 6 * t, -3 * t};
        frames.push_back(frameFromLandmarks(project(model, pose, flat, jitterPixels > 0 ? &rng : nullptr, jitterPixels),
                                            pose.yawDegrees, start + std::chrono::milliseconds(66 * i)));
    }
    return frames;
}

}  // namespace tavi::test
