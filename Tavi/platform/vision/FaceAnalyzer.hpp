#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/vision/FaceLandmarks2D.hpp"

namespace tavi::platform {

// A failure of the vision layer, with its own message.
struct VisionError {
    std::string message;
    friend bool operator==(const VisionError&, const VisionError&) = default;
};

// One face found in an image.
struct FaceObservation {
    // Normalised to the image (0...1), origin at the bottom-left corner, y upwards.
    Rect boundingBox = {};
    // Capture quality in 0...1, higher is better; absent when not measured.
    std::optional<float> captureQuality = std::nullopt;
    // Head pose in radians; absent when not measured. Yaw is positive when
    // the face turns so that the nose moves towards the image's right, pitch
    // positive when it looks up, roll positive when the line from the eye on
    // the image's left to the other eye turns clockwise on screen.
    std::optional<float> yaw = std::nullopt;
    std::optional<float> roll = std::nullopt;
    std::optional<float> pitch = std::nullopt;
    // Absent when no landmarks were found for the face.
    std::shared_ptr<const FaceLandmarks2D> landmarks = nullptr;
};

// Finds faces with their pose, capture quality and landmarks. Implementations
// keep no state between calls that changes results and may be called from
// several threads at once.
class FaceAnalyzer {
public:
    virtual ~FaceAnalyzer() = default;
    // The faces in the image, in the detector's order; no face gives an empty list.
    virtual std::expected<std::vector<FaceObservation>, VisionError> analyzeFaces(const Image& image) const = 0;
};

}  // namespace tavi::platform
