#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"

namespace tavi::vision {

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

// Linux: a fixed descriptor of our own, the histogram of oriented gradients
// (cv::HOGDescriptor: 64 x 64 window, 16-pixel blocks every 8 pixels, 8-pixel
// cells, 9 bins; 1764 floats) of the grey image scaled to 64 x 64. It is not
// normalised as a whole and describes the crop, not the person: a weak
// stand-in, used only when the ArcFace model is missing.
class HogFeaturePrinter final : public FeaturePrinter {
public:
    static constexpr std::size_t descriptorLength = 1764;
    std::expected<std::optional<FeaturePrintObservation>, VisionError> featurePrint(
        const Image& image) const override;
};

// Test double: answers every call alike and counts the calls.
class ScriptedFeaturePrinter final : public FeaturePrinter {
public:
    explicit ScriptedFeaturePrinter(std::expected<std::optional<FeaturePrintObservation>, VisionError> answer)
        : answer_(std::move(answer)) {}
    std::expected<std::optional<FeaturePrintObservation>, VisionError> featurePrint(const Image&) const override {
        ++calls_;
        return answer_;
    }
    int calls() const { return calls_.load(); }

private:
    std::expected<std::optional<FeaturePrintObservation>, VisionError> answer_;
    mutable std::atomic<int> calls_ = 0;
};

}  // namespace tavi::vision
