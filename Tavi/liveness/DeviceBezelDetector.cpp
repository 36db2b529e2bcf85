/*
 * Looks for the rectangle that best fits a device's edge around a face. detectDeviceBezel runs the
 * search and turns an exception into an empty observation; within it the detector's normalised
 * boxes become pixel rectangles, from which bestBezelCandidate picks by size and overlap. The
 * conversion must come first, as that choice compares areas and widths directly with the face's.
 */
#include "Tavi/liveness/DeviceBezelDetector.hpp"

#include <vector>

namespace tavi {

platform::RectangleDetectionRequest deviceBezelRequest() {
    platform::RectangleDetectionRequest request;
    request.minimumConfidence = 0.6f;
    request.minimumSize = 0.15f;
    request.maximumObservations = 3;
    request.minimumAspectRatio = 0.35f;
    request.maximumAspectRatio = 1.0f;
    request.quadratureTolerance = 30.0f;
    return request;
}

static DeviceBezelObservation detectDeviceBezelUnguarded(const platform::RectangleDetector& detector,
                                                         const platform::Image& image, const Rect& faceRect) {
    const auto observations = detector.detectRectangles(image, deviceBezelRequest());
    if (!observations || observations->empty()) return {};
    const double width = image.width();
    const double height = image.height();
    std::vector<Rect> candidates;
    candidates.reserve(observations->size());
    for (const auto& observation : *observations) {
        const Rect& b = observation.boundingBox;  // normalised, bottom-left origin
        // The top edge lies at y plus height from the bottom, hence the flip: in an image 1000
        // pixels high, y 0.2 and height 0.5 give a top of 800 - 500 = 300.
        candidates.push_back(
            {b.x * width, (1.0 - b.y) * height - b.height * height, b.width * width, b.height * height});
    }
    return bestBezelCandidate(candidates, faceRect);
}

// A detector that throws counts as one that failed: nothing found in this frame.
DeviceBezelObservation detectDeviceBezel(const platform::RectangleDetector& detector, const platform::Image& image,
                                         const Rect& faceRect) {
    try {
        return detectDeviceBezelUnguarded(detector, image, faceRect);
    } catch (...) {
        return {};
    }
}

DeviceBezelObservation bestBezelCandidate(std::span<const Rect> candidates, const Rect& faceRect) {
    const Rect face = faceRect.standardized();
    const double faceArea = face.width * face.height;
    // Also turns away a NaN area and protects the division by faceArea below.
    if (!(faceArea > 0)) return {};

    std::optional<Rect> best;
    double bestOverlap = 0;
    for (const Rect& candidate : candidates) {
        const Rect c = candidate.standardized();
        const double area = c.width * c.height;
        // For a 200 x 200 face the area must be above 40000 and at most 200000, and the width
        // about 236 to 500: 400 x 450 passes both tests.
        if (!(faceArea < area && area <= 5 * faceArea)) continue;
        if (!(0.4 * c.width <= face.width && face.width <= 0.85 * c.width)) continue;
        const auto shared = c.intersection(face);
        if (!shared) continue;
        const double overlap = shared->width * shared->height / faceArea;
        if (overlap > bestOverlap) {
            best = c;
            bestOverlap = overlap;
        }
    }
    // An empty candidate list also ends here with fraction 0, so the caller returns early when the
    // detector saw nothing.
    return {best, bestOverlap};
}

}  // namespace tavi
