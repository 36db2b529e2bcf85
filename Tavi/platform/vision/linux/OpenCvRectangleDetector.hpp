#pragma once

#include "Tavi/platform/vision/RectangleDetector.hpp"

namespace tavi::platform {

// OpenCV: edges, contours, four-corner polygons, filtered by the request and
// ranked by how much of each side lies on an edge (the confidence).
class OpenCvRectangleDetector final : public RectangleDetector {
public:
    // Larger images are searched at this length of their longer side.
    static constexpr int workingLongSide = 320;

    // Whatever OpenCV throws becomes the error for this image.
    std::expected<std::vector<RectangleObservation>, std::string> detectRectangles(
        const Image& image, const RectangleDetectionRequest& request) const override;

private:
    std::expected<std::vector<RectangleObservation>, std::string> detectUnguarded(
        const Image& image, const RectangleDetectionRequest& request) const;
};

}  // namespace tavi::platform
