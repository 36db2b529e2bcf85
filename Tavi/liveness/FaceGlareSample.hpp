#pragma once

#include <optional>

#include "Tavi/liveness/GlareMeasure.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/recognition/FaceDetection.hpp"

namespace tavi {

// Glare on the face: the face's box in the analysis image (no margin,
// clipped to it) is cut from the full-resolution source, scaled so its
// longer side is at most 448 pixels, and measured with the eye and eyebrow
// band left out. None for an empty image, a box outside the image or the
// source, or a crop that cannot be made. Safe on any thread.
std::optional<GlareSample> faceGlareSample(const platform::Image& image, const platform::Image& source,
                                           const DetectedFace& face, Size sourceSize);

}  // namespace tavi
