#pragma once

#include <memory>
#include <string>

#include "Tavi/platform/vision/FeaturePrinter.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"

namespace tavi {

// The fallback embedder: the vision layer's feature print of an unaligned
// face crop, used only when ArcFace cannot be made. Its vectors are not
// normalised and have the feature print's own length, whatever the declared
// dimension says.
class VisionFeaturePrintEmbedder final : public FaceEmbedder {
public:
    VisionFeaturePrintEmbedder(std::string name, std::string modelIdentifier, int embeddingDimension,
                               bool requiresAlignment, std::shared_ptr<const platform::FeaturePrinter> printer)
        : name_(std::move(name)),
          modelIdentifier_(std::move(modelIdentifier)),
          embeddingDimension_(embeddingDimension),
          requiresAlignment_(requiresAlignment),
          printer_(std::move(printer)) {}

    const std::string& name() const override { return name_; }
    const std::string& modelIdentifier() const override { return modelIdentifier_; }
    int embeddingDimension() const override { return embeddingDimension_; }
    bool requiresAlignment() const override { return requiresAlignment_; }

    // Fails with noObservation, unsupportedElementType, or visionFailed with
    // the vision layer's own message.
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image& image) const override;

    // The observation's elements as 32-bit floats.
    static std::expected<std::vector<float>, RecognitionError> featurePrintFloats(
        const platform::FeaturePrintObservation& observation);

private:
    std::string name_;
    std::string modelIdentifier_;
    int embeddingDimension_;
    bool requiresAlignment_;
    std::shared_ptr<const platform::FeaturePrinter> printer_;
};

}  // namespace tavi
