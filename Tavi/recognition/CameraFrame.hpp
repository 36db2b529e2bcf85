#pragma once

#include <cstdint>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"

namespace tavi {

// One captured frame. Faces are found on the analysis image; full-resolution
// pixels (a glare crop, for instance) come from the source.
struct CameraFrame {
    std::uint64_t id = 0;    // per camera, 1 for the first frame, one more for each further one
    platform::Image image;   // the analysis image: longer side at most 640 pixels
    platform::Image source;  // the camera image at full resolution, unscaled
    Size sourceSize;         // the source's width and height in pixels
};

}  // namespace tavi
