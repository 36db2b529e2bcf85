#pragma once

#include "Tavi/platform/vision/FeaturePrinter.hpp"

namespace tavi::platform {

// Linux: a fixed descriptor of our own, the histogram of oriented gradients
// (cv::HOGDescriptor: 64 x 64 window, 16-pixel blocks every 8 pixels, 8-pixel
// cells, 9 bins; 1764 floats) of the grey image scaled to 64 x 64. It is not
// normalised as a whole and describes the crop, not the person: a weak
// stand-in, used only when the ArcFace model is missing.
class HogFeaturePrinter final : public FeaturePrinter {
public:
    static constexpr std::size_t descriptorLength = 1764;
    std::expected<std::optional<FeaturePrintObservation>, VisionError> featurePrint(const Image& image) const override;
};

}  // namespace tavi::platform
