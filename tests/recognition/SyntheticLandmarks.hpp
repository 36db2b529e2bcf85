#pragma once

// Landmarks for tests, written in image pixels with a top-left origin and
// stored the way the vision layer hands them out.

#include <initializer_list>
#include <vector>

#include "Tavi/platform/vision/FaceLandmarks2D.hpp"

namespace tavi::test {

inline platform::FaceLandmarkRegion2D regionAt(const std::vector<Point>& pixels, Size image) {
    std::vector<Point> normalized;
    for (const Point& p : pixels) normalized.push_back({p.x / image.width, (image.height - p.y) / image.height});
    return platform::FaceLandmarkRegion2D(normalized);
}

}  // namespace tavi::test
