#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"

namespace tavi::platform {

// A general-purpose descriptor of an image, as raw elements.
struct FeaturePrintObservation {
    enum class ElementType { float32, float64, other };

    ElementType elementType = ElementType::float32;
    std::size_t elementCount = 0;
    std::vector<std::byte> data;  // elementCount elements of elementType, native byte order

    static FeaturePrintObservation fromFloats(const std::vector<float>& values);
    static FeaturePrintObservation fromDoubles(const std::vector<double>& values);
};

// Computes feature prints. Thread-safe.
class FeaturePrinter {
public:
    virtual ~FeaturePrinter() = default;
    // None when the image yields no feature print.
    virtual std::expected<std::optional<FeaturePrintObservation>, VisionError> featurePrint(
        const Image& image) const = 0;
};

}  // namespace tavi::platform
