#pragma once

#include <optional>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"

namespace tavi {

// Specular highlights in an image of a face. Glossy prints and screens mirror
// the room's lights as one large, flat, colourless highlight; skin shows only
// small scattered shine.
struct GlareSample {
    double cropPixelWidth = 0;       // width of the measured image in pixels
    float specularFraction = 0;      // specular pixels / pixels considered
    float specularClusterRatio = 0;  // share of the specular pixels in the fullest cell of an 8 x 8 grid
    friend bool operator==(const GlareSample&, const GlareSample&) = default;
};

// Measures the near-white, low-chroma pixels of image. excluding, when given,
// is an area normalised to the image (0-1, top-left origin) whose pixels are
// left out, usually the eye and eyebrow band. None for an image without pixels.
std::optional<GlareSample> measureGlare(const platform::Image& image, std::optional<Rect> excluding = std::nullopt);

}  // namespace tavi
