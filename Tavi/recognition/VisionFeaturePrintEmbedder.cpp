/*
 * Asks the feature printer for a print of the image and converts its raw bytes to floats. Printer
 * failures, missing prints and unsupported element types come back as separate errors.
 */
#include "Tavi/recognition/VisionFeaturePrintEmbedder.hpp"

#include <cstring>

namespace tavi {

std::expected<std::vector<float>, RecognitionError> VisionFeaturePrintEmbedder::featurePrintFloats(
    const platform::FeaturePrintObservation& o) {
    using Type = platform::FeaturePrintObservation::ElementType;
    const std::size_t n = o.elementCount;
    std::vector<float> out(n);
    switch (o.elementType) {
        case Type::float32:
            // Too few bytes fail the whole call, so no half-filled vector gets out: 2048 floats
            // need 8192 bytes. Extra bytes are ignored.
            if (o.data.size() < n * sizeof(float)) return std::unexpected(RecognitionError::noObservation());
            // The test avoids calling memcpy with the null pointers that empty buffers may give.
            if (n > 0) std::memcpy(out.data(), o.data.data(), n * sizeof(float));
            return out;
        case Type::float64:
            if (o.data.size() < n * sizeof(double)) return std::unexpected(RecognitionError::noObservation());
            for (std::size_t i = 0; i < n; ++i) {
                double d = 0;
                // Copying through a local double avoids reading the byte buffer at an address not
                // aligned for one.
                std::memcpy(&d, o.data.data() + i * sizeof(double), sizeof(double));
                out[i] = static_cast<float>(d);
            }
            return out;
        case Type::other: break;
    }
    return std::unexpected(RecognitionError::unsupportedElementType());
}

std::expected<std::vector<float>, RecognitionError> VisionFeaturePrintEmbedder::embed(
    const platform::Image& image) const {
    auto observation = printer_->featurePrint(image);
    if (!observation) return std::unexpected(RecognitionError::visionFailed(observation.error().message));
    // The printer succeeded but returned no print, unlike the failure above.
    if (!*observation) return std::unexpected(RecognitionError::noObservation());
    auto floats = featurePrintFloats(**observation);
    if (!floats) return std::unexpected(floats.error());
    return *floats;  // not normalised
}

}  // namespace tavi
