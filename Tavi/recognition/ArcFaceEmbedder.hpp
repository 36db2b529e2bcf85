#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Tavi/platform/ml/MLModel.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"

namespace tavi {

// The primary embedder: an ArcFace model ("ArcFace.onnx", else
// "w600k_mbf.onnx", from the model folders) on the aligned 112 x 112 face.
// Model contract: one float input [1,3,112,112] ("input_image", or the only
// input), RGB planes scaled (pixel - 127.5) / 127.5; an output "embedding"
// of 512 values. The result is normalised to unit length.
class ArcFaceEmbedder final : public FaceEmbedder {
public:
    static constexpr int inputSide = 112;
    static constexpr int dimension = 512;
    static constexpr const char* inputName = "input_image";
    static constexpr const char* outputName = "embedding";
    // The model files looked for in the model folders, in order of preference.
    static constexpr std::array<std::string_view, 2> modelFileNames{"ArcFace.onnx", "w600k_mbf.onnx"};

    // Fails with modelNotFound or modelLoadFailed.
    static std::expected<std::shared_ptr<const ArcFaceEmbedder>, RecognitionError> create(
        const platform::AppPaths& paths, const platform::Runtime& runtime);

    // The model file: "ArcFace.onnx" anywhere in the model folders, else "w600k_mbf.onnx".
    static std::optional<std::filesystem::path> modelURL(const platform::AppPaths& paths);

    const std::string& name() const override { return name_; }
    const std::string& modelIdentifier() const override { return modelIdentifier_; }
    int embeddingDimension() const override { return dimension; }
    bool requiresAlignment() const override { return true; }

    // Fails with unexpectedInputSize, pixelBufferCreationFailed,
    // unexpectedOutput, or runtimeFailed with the runtime's own message.
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image& image) const override;

    const platform::Model& model() const { return *model_; }

private:
    ArcFaceEmbedder(std::shared_ptr<const platform::Model> model, std::string input);

    std::string name_ = "ArcFace (w600k_mbf)";
    std::string modelIdentifier_ = "arcface-w600k_mbf-v1";
    std::shared_ptr<const platform::Model> model_;
    std::string input_;
};

}  // namespace tavi
