#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"

namespace tavi {

// One detected face. Copies share the landmarks.
struct DetectedFace {
    Rect boundingBox = {};                        // pixels of the analysed image, origin top-left, y down
    Rect normalizedBoundingBox = {};              // as the vision layer reports it: 0...1, origin bottom-left, y up
    std::optional<float> quality = std::nullopt;  // capture quality 0...1, higher is better
    std::optional<float> yaw = std::nullopt;      // radians
    std::optional<float> roll = std::nullopt;
    std::optional<float> pitch = std::nullopt;
    std::shared_ptr<const platform::FaceLandmarks2D> landmarks = nullptr;
    Size imageSize = {};  // pixels of the analysed image
};

// The pixel box of a normalised box n in an image of size W x H:
// (n.x·W, (1 − n.y)·H − n.height·H, |n.width|·W, |n.height|·H).
Rect pixelBoundingBox(const Rect& normalized, Size imageSize);

// The faces in the image, in the detector's order; an image without faces
// gives an empty list. A failure of the vision layer is passed on unchanged.
// Keeps no state; safe on any thread.
std::expected<std::vector<DetectedFace>, platform::VisionError> detectFaces(const platform::FaceAnalyzer& analyzer,
                                                                            const platform::Image& image);

}  // namespace tavi
