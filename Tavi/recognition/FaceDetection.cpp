/*
 * Runs the platform analyzer on an image and turns each observation into a DetectedFace, with the
 * box in both coordinate systems.
 */
#include "Tavi/recognition/FaceDetection.hpp"

#include <cmath>

namespace tavi {

Rect pixelBoundingBox(const Rect& n, Size imageSize) {
    const double w = imageSize.width;
    const double h = imageSize.height;
    const double height = std::abs(n.height) * h;
    // The flip must also subtract the height, as y names the bottom edge before it and the top
    // edge after it: y 0.5 and height 0.25 in an image 400 high give 200 - 100 = 100.
    return {n.x * w, (1.0 - n.y) * h - height, std::abs(n.width) * w, height};
}

std::expected<std::vector<DetectedFace>, platform::VisionError> detectFaces(const platform::FaceAnalyzer& analyzer,
                                                                            const platform::Image& image) {
    auto observations = analyzer.analyzeFaces(image);
    if (!observations) return std::unexpected(observations.error());
    const Size size = image.size();
    std::vector<DetectedFace> faces;
    faces.reserve(observations->size());
    // Not const, so that the landmarks can be moved out.
    for (platform::FaceObservation& o : *observations) {
        faces.push_back({
            .boundingBox = pixelBoundingBox(o.boundingBox, size),
            .normalizedBoundingBox = o.boundingBox,
            .quality = o.captureQuality,
            .yaw = o.yaw,
            .roll = o.roll,
            .pitch = o.pitch,
            .landmarks = std::move(o.landmarks),
            .imageSize = size,
        });
    }
    return faces;
}

}  // namespace tavi
