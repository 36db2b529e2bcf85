/*
 * Turns an aligned face image into a unit-length embedding by running an ONNX model. create finds
 * and loads the file, settles which input to feed and checks its shape and type, so an embedder
 * exists only with a usable input. embed then checks the image, lays its pixels out as colour
 * planes, runs the model and normalises the output. It changes no member, and each call builds its
 * own tensors.
 */
#include "Tavi/recognition/ArcFaceEmbedder.hpp"

namespace tavi {

namespace {
// Batch, channels, height, width. The same shape checks the model in create and labels the tensor
// in embed, so the two cannot drift apart.
const std::vector<std::int64_t> kInputShape{1, 3, ArcFaceEmbedder::inputSide, ArcFaceEmbedder::inputSide};
}

std::optional<std::filesystem::path> ArcFaceEmbedder::modelURL(const platform::AppPaths& paths) {
    // Names form the outer loop, so the first name found in any folder wins over the second.
    for (std::string_view name : modelFileNames) {
        if (auto found = paths.findModel(name)) return found;
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<const ArcFaceEmbedder>, RecognitionError> ArcFaceEmbedder::create(
    const platform::AppPaths& paths, const platform::Runtime& runtime) {
    const auto url = modelURL(paths);
    if (!url) return std::unexpected(RecognitionError::modelNotFound());
    auto model = runtime.load(*url);
    if (!model) return std::unexpected(RecognitionError::modelLoadFailed(model.error().message));

    // The input named by the contract, or a model's only input (public
    // exports name it otherwise).
    const platform::TensorInfo* input = (*model)->input(inputName);
    if (!input && (*model)->inputs().size() == 1) input = &(*model)->inputs().front();
    if (!input) {
        return std::unexpected(RecognitionError::modelLoadFailed(url->string() + " has no input '" + inputName +
                                                                 "' and more than one input"));
    }
    // An undefined element type is let through; only a type known to differ from float is refused.
    if (!input->accepts(kInputShape) || (input->elementType != platform::ElementType::float32 &&
                                         input->elementType != platform::ElementType::undefined)) {
        return std::unexpected(RecognitionError::modelLoadFailed(
            url->string() + ": input '" + input->name + "' is " + platform::shapeText(input->shape) +
            (input->elementType == platform::ElementType::float32 ? "" : " of another element type than float") +
            ", expected float " + platform::shapeText(kInputShape)));
    }
    // The constructor is private, so std::make_shared could not call it. The input's real name is
    // kept because embed has to feed the tensor under it.
    return std::shared_ptr<const ArcFaceEmbedder>(new ArcFaceEmbedder(std::move(*model), input->name));
}

ArcFaceEmbedder::ArcFaceEmbedder(std::shared_ptr<const platform::Model> model, std::string input)
    : model_(std::move(model)), input_(std::move(input)) {}

std::expected<std::vector<float>, RecognitionError> ArcFaceEmbedder::embed(const platform::Image& image) const {
    // Nothing is resized or aligned here: the caller must supply the finished 112 x 112 face.
    if (image.width() != inputSide || image.height() != inputSide) {
        return std::unexpected(RecognitionError::unexpectedInputSize(image.width(), image.height(), inputSide));
    }
    const cv::Mat& rgba = image.rgba();
    if (rgba.type() != CV_8UC4) return std::unexpected(RecognitionError::pixelBufferCreationFailed());

    // RGB planes, (pixel - 127.5) / 127.5, with colour premultiplied by
    // alpha, so transparent pixels (outside the warped face) count as black.
    std::vector<platform::NamedTensor> inputs(1);
    inputs[0].name = input_;
    inputs[0].tensor.shape = kInputShape;
    std::vector<float>& values = inputs[0].tensor.values;
    // One plane holds 112 * 112 = 12544 values. The pixel at x = 2, y = 1 has i = 114, so its
    // green value lands at 12544 + 114 = 12658.
    constexpr std::size_t plane = static_cast<std::size_t>(inputSide) * inputSide;
    values.resize(3 * plane);
    for (int y = 0; y < inputSide; ++y) {
        const auto* row = rgba.ptr<cv::Vec4b>(y);
        for (int x = 0; x < inputSide; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * inputSide + x;
            const float alpha = row[x][3] / 255.0f;
            for (int c = 0; c < 3; ++c) {
                // Opaque 255 becomes 1 and 0 becomes -1; 255 at alpha 128 counts as 128 and
                // becomes about 0.004.
                values[c * plane + i] = (static_cast<float>(row[x][c]) * alpha - 127.5f) / 127.5f;
            }
        }
    }

    // create does not look at the outputs, so a model lacking this one loads and is turned down
    // here, before the costly run.
    if (!model_->output(outputName)) {
        return std::unexpected(RecognitionError::unexpectedOutput("no 'embedding' output found"));
    }
    const std::vector<std::string> outputs{outputName};
    auto result = model_->predict(inputs, outputs);
    if (!result) return std::unexpected(RecognitionError::runtimeFailed(result.error().message));
    // Only one output was asked for, so the front one is the embedding.
    const std::vector<float>& embedding = result->front().values;
    if (embedding.size() != static_cast<std::size_t>(dimension)) {
        return std::unexpected(RecognitionError::unexpectedOutput("expected " + std::to_string(dimension) +
                                                                  " floats, got " + std::to_string(embedding.size())));
    }
    return l2Normalized(embedding);
}

}  // namespace tavi
