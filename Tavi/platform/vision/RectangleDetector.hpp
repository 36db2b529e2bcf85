#pragma once

#include "Tavi/platform/image/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace tavi::vision {

// What a rectangle search looks for. Sizes are fractions of the image's
// smaller side; aspect ratios are shorter side / longer side; the tolerance
// is how far, in degrees, a corner may be from a right angle.
struct RectangleDetectionRequest {
    float minimumConfidence = 0.0f;
    float minimumSize = 0.2f;
    int maximumObservations = 1;
    float minimumAspectRatio = 0.5f;
    float maximumAspectRatio = 1.0f;
    float quadratureTolerance = 30.0f;
};

// One rectangle found, most confident first.
struct RectangleObservation {
    // The bounding box of the four corners, normalised to 0...1 with the
    // origin at the image's bottom-left corner, y growing upwards.
    Rect boundingBox;
    float confidence = 0;  // 0...1
    friend bool operator==(const RectangleObservation&, const RectangleObservation&) = default;
};

// Finds convex quadrilaterals with near-right corners, such as the edge of a
// screen held up to the camera. Stateless; safe to call from any thread.
class RectangleDetector {
public:
    virtual ~RectangleDetector() = default;
    // The error is the adapter's own message.
    virtual std::expected<std::vector<RectangleObservation>, std::string> detectRectangles(
        const Image& image, const RectangleDetectionRequest& request) const = 0;
};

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

// Test double: answers with the observations (or the error) the test set,
// whatever the image, and remembers the requests.
class ScriptedRectangleDetector final : public RectangleDetector {
public:
    void respond(std::expected<std::vector<RectangleObservation>, std::string> result);
    std::vector<RectangleDetectionRequest> requests() const;

    std::expected<std::vector<RectangleObservation>, std::string> detectRectangles(
        const Image& image, const RectangleDetectionRequest& request) const override;

private:
    mutable std::mutex mutex_;
    std::expected<std::vector<RectangleObservation>, std::string> result_{std::vector<RectangleObservation>{}};
    mutable std::vector<RectangleDetectionRequest> requests_;
};

}  // namespace tavi::vision
