/*
 * Computes geometric measures of a face from its detected landmarks: eye centres and their
 * distance, eye openness, nose offset and the band over eyes and brows. The measures get their
 * points through regionImagePoints, which flips them to a top-left origin, so from there on a
 * larger y means lower in the image. The eye centres feed interocularDistance, and noseOffsetRatio
 * builds on both. A measure that cannot be computed comes back as an empty optional.
 */
#include "Tavi/recognition/FaceLandmarks.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

using platform::FaceLandmarkRegion2D;
using platform::FaceLandmarks2D;

std::string_view rawValue(LandmarkRegion region) {
    // There is no default case, so a compiler can warn when a new region lacks a text. The texts
    // must stay distinct, because landmarkRegionFromRawValue returns the first match.
    switch (region) {
        case LandmarkRegion::leftEye: return "leftEye";
        case LandmarkRegion::rightEye: return "rightEye";
        case LandmarkRegion::leftEyebrow: return "leftEyebrow";
        case LandmarkRegion::rightEyebrow: return "rightEyebrow";
        case LandmarkRegion::nose: return "nose";
        case LandmarkRegion::noseCrest: return "noseCrest";
        case LandmarkRegion::outerLips: return "outerLips";
        case LandmarkRegion::innerLips: return "innerLips";
        case LandmarkRegion::faceContour: return "faceContour";
        case LandmarkRegion::medianLine: return "medianLine";
    }
    return "";
}

std::optional<LandmarkRegion> landmarkRegionFromRawValue(std::string_view text) {
    // Searches the list through rawValue, so a region left out of allLandmarkRegions could not be
    // found by its text.
    for (LandmarkRegion region : allLandmarkRegions) {
        if (rawValue(region) == text) return region;
    }
    return std::nullopt;
}

const FaceLandmarkRegion2D* landmarkRegion(const FaceLandmarks2D& landmarks, LandmarkRegion region) {
    switch (region) {
        case LandmarkRegion::leftEye: return landmarks.leftEye();
        case LandmarkRegion::rightEye: return landmarks.rightEye();
        case LandmarkRegion::leftEyebrow: return landmarks.leftEyebrow();
        case LandmarkRegion::rightEyebrow: return landmarks.rightEyebrow();
        case LandmarkRegion::nose: return landmarks.nose();
        case LandmarkRegion::noseCrest: return landmarks.noseCrest();
        case LandmarkRegion::outerLips: return landmarks.outerLips();
        case LandmarkRegion::innerLips: return landmarks.innerLips();
        case LandmarkRegion::faceContour: return landmarks.faceContour();
        case LandmarkRegion::medianLine: return landmarks.medianLine();
    }
    return nullptr;
}

std::vector<Point> regionImagePoints(const FaceLandmarkRegion2D& region, Size imageSize) {
    std::vector<Point> points = region.pointsInImage(imageSize);
    // In an image 400 high, a point 100 above the bottom ends up at y = 300; x stays as it is.
    for (Point& p : points) p.y = imageSize.height - p.y;
    return points;
}

std::optional<Point> regionCentroid(const FaceLandmarkRegion2D& region, Size imageSize) {
    const std::vector<Point> points = regionImagePoints(region, imageSize);
    if (points.empty()) return std::nullopt;
    double sx = 0;
    double sy = 0;
    for (const Point& p : points) {
        sx += p.x;
        sy += p.y;
    }
    const auto n = static_cast<double>(points.size());
    return Point{sx / n, sy / n};
}

namespace {

std::optional<Point> eyeCentre(const FaceLandmarkRegion2D* pupil, const FaceLandmarkRegion2D* eye, Size imageSize) {
    if (pupil) {
        // A pupil region that exists but has no points gives no centroid, and control falls
        // through to the eye region.
        if (auto c = regionCentroid(*pupil, imageSize)) return c;
    }
    if (eye) return regionCentroid(*eye, imageSize);
    return std::nullopt;
}

void append(std::vector<Point>& out, const FaceLandmarkRegion2D* region, Size imageSize) {
    if (!region) return;
    const std::vector<Point> points = regionImagePoints(*region, imageSize);
    out.insert(out.end(), points.begin(), points.end());
}

}  // namespace

std::optional<Point> leftEyeCentre(const FaceLandmarks2D& landmarks, Size imageSize) {
    return eyeCentre(landmarks.leftPupil(), landmarks.leftEye(), imageSize);
}

std::optional<Point> rightEyeCentre(const FaceLandmarks2D& landmarks, Size imageSize) {
    return eyeCentre(landmarks.rightPupil(), landmarks.rightEye(), imageSize);
}

std::optional<double> interocularDistance(const FaceLandmarks2D& landmarks, Size imageSize) {
    const auto left = leftEyeCentre(landmarks, imageSize);
    if (!left) return std::nullopt;
    const auto right = rightEyeCentre(landmarks, imageSize);
    if (!right) return std::nullopt;
    // Straight-line distance, so a tilted head does not shorten it: centres 60 apart in x and 80
    // in y give 100.
    return std::hypot(right->x - left->x, right->y - left->y);
}

std::optional<double> eyeAspectRatio(const FaceLandmarkRegion2D& eyeRegion, Size imageSize) {
    const std::vector<Point> points = regionImagePoints(eyeRegion, imageSize);
    // This test also keeps minmax_element from returning end iterators, which are dereferenced
    // below.
    if (points.size() < 3) return std::nullopt;
    const auto [minX, maxX] =
        std::minmax_element(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    const auto [minY, maxY] =
        std::minmax_element(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.y < b.y; });
    const double width = maxX->x - minX->x;
    const double height = maxY->y - minY->y;
    if (!(width > 0)) return std::nullopt;
    // A box 30 wide and 9 high gives 0.3. The box follows the image axes, so tilting the head
    // changes the ratio even when the eye does not move.
    return height / width;
}

std::vector<LandmarkPoint> landmarkPoints(const FaceLandmarks2D& landmarks, Size imageSize) {
    std::vector<LandmarkPoint> out;
    for (LandmarkRegion region : allLandmarkRegions) {
        const FaceLandmarkRegion2D* r = landmarkRegion(landmarks, region);
        // An absent region adds nothing, so the output can skip regions; the index restarts at 0
        // in each one.
        if (!r) continue;
        const std::vector<Point> points = regionImagePoints(*r, imageSize);
        for (std::size_t i = 0; i < points.size(); ++i) {
            out.push_back({points[i], region, static_cast<std::int64_t>(i)});
        }
    }
    return out;
}

std::optional<Rect> eyeBandRect(const FaceLandmarks2D& landmarks, Size imageSize, const Rect& faceRect) {
    std::vector<Point> eyes;
    append(eyes, landmarks.leftEye(), imageSize);
    append(eyes, landmarks.rightEye(), imageSize);
    std::vector<Point> brows;
    append(brows, landmarks.leftEyebrow(), imageSize);
    append(brows, landmarks.rightEyebrow(), imageSize);
    if (brows.empty()) return std::nullopt;
    double browTop = brows.front().y;
    // With y growing downwards, the highest brow point has the smallest y and the lowest eye point
    // the largest.
    for (const Point& p : brows) browTop = std::min(browTop, p.y);
    if (eyes.empty()) return std::nullopt;
    double eyeBottom = eyes.front().y;
    for (const Point& p : eyes) eyeBottom = std::max(eyeBottom, p.y);
    if (!(eyeBottom > browTop)) return std::nullopt;
    const double d = eyeBottom - browTop;
    // Reaches 0.3 d above the brows and d below the eyes: browTop 100 and eyeBottom 140 give d =
    // 40, top 88, height 92 and so a bottom edge at 180.
    return Rect{faceRect.minX(), browTop - 0.3 * d, std::abs(faceRect.width), 2.3 * d};
}

std::optional<double> noseOffsetRatio(const FaceLandmarks2D& landmarks, Size imageSize) {
    const auto distance = interocularDistance(landmarks, imageSize);
    if (!distance || !(*distance > 0)) return std::nullopt;
    const auto left = leftEyeCentre(landmarks, imageSize);
    const auto right = rightEyeCentre(landmarks, imageSize);
    // A distance already proves that both eye centres exist; what this line newly tests is the
    // nose, before it is dereferenced.
    if (!left || !right || !landmarks.nose()) return std::nullopt;
    const auto nose = regionCentroid(*landmarks.nose(), imageSize);
    if (!nose) return std::nullopt;
    // Eye centres at x 100 and 200 on one level and a nose at 165 give (165 - 150) / 100 = 0.15; a
    // nose left of the midpoint gives a negative ratio.
    return (nose->x - (left->x + right->x) / 2) / *distance;
}

}  // namespace tavi
