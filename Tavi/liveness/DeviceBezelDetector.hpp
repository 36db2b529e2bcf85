#pragma once

#include "Tavi/liveness/DeviceBezelObservation.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"

#include <span>

namespace tavi {

// The rectangle search for a phone or tablet edge: up to three fairly large,
// portrait-to-square quadrilaterals.
platform::RectangleDetectionRequest deviceBezelRequest();

// Looks for a device's screen edge around the face in the frame. The face
// rectangle is in pixels of the image, top-left origin. A failed search is
// reported like an empty one.
DeviceBezelObservation detectDeviceBezel(const platform::RectangleDetector& detector, const platform::Image& image,
                                         const Rect& faceRect);

// Of the candidate rectangles (pixels, in the detector's order), the one of
// one to five times the face's area, across which the face spans 40 % to 85 %
// of the width, that covers most of the face. Among equal overlaps the first
// wins; a candidate that only touches the face never does.
DeviceBezelObservation bestBezelCandidate(std::span<const Rect> candidates, const Rect& faceRect);

}  // namespace tavi
