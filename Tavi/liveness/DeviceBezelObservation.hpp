#pragma once

#include "Tavi/base/Geometry.hpp"

#include <optional>

namespace tavi {

// A device-shaped rectangle (a phone or tablet screen edge) around the face.
//   a rectangle qualified:             rectangle = the best one, fraction = its overlap (> 0)
//   rectangles seen, none qualified:   no rectangle, fraction 0
//   no rectangle seen, or no face area: neither
struct DeviceBezelObservation {
    std::optional<Rect> rectangle;              // frame pixels, top-left origin
    std::optional<double> faceOverlapFraction;  // area(rectangle ∩ face) / area(face), 0-1

    friend bool operator==(const DeviceBezelObservation&, const DeviceBezelObservation&) = default;
};

}  // namespace tavi
