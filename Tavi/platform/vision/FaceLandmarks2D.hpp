#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "Tavi/base/Geometry.hpp"

namespace tavi::platform {

// One landmark region of one face, in the form the vision layer hands out:
// points normalised to the analysed image (0...1 on both axes) with the
// origin at the image's bottom-left corner, y growing upwards.
class FaceLandmarkRegion2D {
public:
    FaceLandmarkRegion2D() = default;
    explicit FaceLandmarkRegion2D(std::vector<Point> normalizedPoints) : points_(std::move(normalizedPoints)) {}

    std::size_t pointCount() const { return points_.size(); }
    const std::vector<Point>& normalizedPoints() const { return points_; }

    // The points in pixels of an image of the given size, origin still at
    // the bottom-left corner.
    std::vector<Point> pointsInImage(Size imageSize) const {
        std::vector<Point> out;
        out.reserve(points_.size());
        for (const Point& p : points_) out.push_back({p.x * imageSize.width, p.y * imageSize.height});
        return out;
    }

private:
    std::vector<Point> points_;
};

// The landmarks of one face. Every region is optional; the 68-point model
// used on Linux gives no pupils.
class FaceLandmarks2D {
public:
    struct Regions {
        std::optional<FaceLandmarkRegion2D> leftEye = std::nullopt;
        std::optional<FaceLandmarkRegion2D> rightEye = std::nullopt;
        std::optional<FaceLandmarkRegion2D> leftEyebrow = std::nullopt;
        std::optional<FaceLandmarkRegion2D> rightEyebrow = std::nullopt;
        std::optional<FaceLandmarkRegion2D> nose = std::nullopt;
        std::optional<FaceLandmarkRegion2D> noseCrest = std::nullopt;
        std::optional<FaceLandmarkRegion2D> outerLips = std::nullopt;
        std::optional<FaceLandmarkRegion2D> innerLips = std::nullopt;
        std::optional<FaceLandmarkRegion2D> faceContour = std::nullopt;
        std::optional<FaceLandmarkRegion2D> medianLine = std::nullopt;
        std::optional<FaceLandmarkRegion2D> leftPupil = std::nullopt;
        std::optional<FaceLandmarkRegion2D> rightPupil = std::nullopt;
    };

    FaceLandmarks2D() = default;
    explicit FaceLandmarks2D(Regions regions) : regions_(std::move(regions)) {}

    // Each accessor gives null when the region is absent.
    const FaceLandmarkRegion2D* leftEye() const { return get(regions_.leftEye); }
    const FaceLandmarkRegion2D* rightEye() const { return get(regions_.rightEye); }
    const FaceLandmarkRegion2D* leftEyebrow() const { return get(regions_.leftEyebrow); }
    const FaceLandmarkRegion2D* rightEyebrow() const { return get(regions_.rightEyebrow); }
    const FaceLandmarkRegion2D* nose() const { return get(regions_.nose); }
    const FaceLandmarkRegion2D* noseCrest() const { return get(regions_.noseCrest); }
    const FaceLandmarkRegion2D* outerLips() const { return get(regions_.outerLips); }
    const FaceLandmarkRegion2D* innerLips() const { return get(regions_.innerLips); }
    const FaceLandmarkRegion2D* faceContour() const { return get(regions_.faceContour); }
    const FaceLandmarkRegion2D* medianLine() const { return get(regions_.medianLine); }
    const FaceLandmarkRegion2D* leftPupil() const { return get(regions_.leftPupil); }
    const FaceLandmarkRegion2D* rightPupil() const { return get(regions_.rightPupil); }

    const Regions& regions() const { return regions_; }

private:
    static const FaceLandmarkRegion2D* get(const std::optional<FaceLandmarkRegion2D>& r) { return r ? &*r : nullptr; }
    Regions regions_;
};

}  // namespace tavi::platform
