#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/vision/FaceLandmarks2D.hpp"

namespace tavi {

// The landmark regions the system keeps, in the order in which they are
// listed and visited everywhere. The pupils are read only for eye centres.
enum class LandmarkRegion {
    leftEye,
    rightEye,
    leftEyebrow,
    rightEyebrow,
    nose,
    noseCrest,
    outerLips,
    innerLips,
    faceContour,
    medianLine,
};

inline constexpr std::array<LandmarkRegion, 10> allLandmarkRegions{
    LandmarkRegion::leftEye,     LandmarkRegion::rightEye,   LandmarkRegion::leftEyebrow, LandmarkRegion::rightEyebrow,
    LandmarkRegion::nose,        LandmarkRegion::noseCrest,  LandmarkRegion::outerLips,   LandmarkRegion::innerLips,
    LandmarkRegion::faceContour, LandmarkRegion::medianLine,
};

// The raw text, equal to the case name ("leftEye", ...).
std::string_view rawValue(LandmarkRegion region);
// Exact, case-sensitive match of a raw text; none for any other text.
std::optional<LandmarkRegion> landmarkRegionFromRawValue(std::string_view text);

// The face's region of that name; null when the face has none.
const platform::FaceLandmarkRegion2D* landmarkRegion(const platform::FaceLandmarks2D& landmarks, LandmarkRegion region);

// One landmark point of one face, in image pixels with a top-left origin.
struct LandmarkPoint {
    Point point;
    LandmarkRegion region = LandmarkRegion::leftEye;
    std::int64_t indexInRegion = 0;  // position in the region's point list, from 0
    friend bool operator==(const LandmarkPoint&, const LandmarkPoint&) = default;
};

// All measures below take the size in pixels of the image the landmarks were
// found in and answer in that image's pixels, origin at the top-left corner.
// They are pure functions, safe on any thread.

// The region's points, in the vision layer's order, with y flipped to a top-left origin.
std::vector<Point> regionImagePoints(const platform::FaceLandmarkRegion2D& region, Size imageSize);

// The mean of the region's points; none when it has none.
std::optional<Point> regionCentroid(const platform::FaceLandmarkRegion2D& region, Size imageSize);

// One side's eye centre: its pupil's centroid when that region has points,
// else its eye region's centroid, else none.
std::optional<Point> leftEyeCentre(const platform::FaceLandmarks2D& landmarks, Size imageSize);
std::optional<Point> rightEyeCentre(const platform::FaceLandmarks2D& landmarks, Size imageSize);

// Distance between the two eye centres; none when either is missing.
std::optional<double> interocularDistance(const platform::FaceLandmarks2D& landmarks, Size imageSize);

// Openness of one eye: height over width of the bounding box of its points;
// none for fewer than 3 points or a box without width.
std::optional<double> eyeAspectRatio(const platform::FaceLandmarkRegion2D& eyeRegion, Size imageSize);

// Every point of every region the face has, regions in their listed order.
std::vector<LandmarkPoint> landmarkPoints(const platform::FaceLandmarks2D& landmarks, Size imageSize);

// The band of the face over the eyes and eyebrows, across the whole width of
// faceRect; none without eyebrow or eye points or when the eyes do not lie
// below the brows. Not clipped to the image or the face.
std::optional<Rect> eyeBandRect(const platform::FaceLandmarks2D& landmarks, Size imageSize, const Rect& faceRect);

// Horizontal head turn in eye distances: how far the nose centroid lies to
// the image's right of the midpoint between the eye centres. None without
// both eye centres, a nose with points, or a positive eye distance.
std::optional<double> noseOffsetRatio(const platform::FaceLandmarks2D& landmarks, Size imageSize);

}  // namespace tavi

template <>
struct std::hash<tavi::LandmarkRegion> {
    std::size_t operator()(tavi::LandmarkRegion region) const noexcept {
        return std::hash<std::string_view>{}(tavi::rawValue(region));
    }
};
