#pragma once

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/ml/MLModel.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavi {

// Scores how live a face looks from its surface texture with two MiniFASNet
// anti-spoofing classifiers, each on its own enlargement of the face box, and
// averages their live probabilities. Immutable after loading; the app loads
// it once per process and hands it to whoever scores frames.
class TextureLivenessModel {
public:
    struct Classifier {
        std::shared_ptr<const platform::Model> model;
        double scale = 1;  // crop size as a multiple of the face box
    };

    // Why the classifiers could not be loaded: a file is missing from the
    // models folder (detail: its name), or the runtime could not load it
    // (detail: the runtime's own message).
    struct LoadError {
        enum class Kind { notBundled, loadFailed };
        Kind kind = Kind::notBundled;
        std::string detail;
        friend bool operator==(const LoadError&, const LoadError&) = default;
    };

    static constexpr int inputSide = 80;
    static constexpr std::array<std::pair<const char*, double>, 2> modelFiles{{
        {"MiniFASNetV2.onnx", 2.7},
        {"MiniFASNetV1SE.onnx", 4.0},
    }};

    // Loads "MiniFASNetV2.onnx" (scale 2.7), then "MiniFASNetV1SE.onnx" (scale
    // 4.0), from the model folders.
    static std::expected<std::shared_ptr<const TextureLivenessModel>, LoadError> load(const platform::Runtime& runtime,
                                                                                      const platform::AppPaths& paths);

    explicit TextureLivenessModel(std::vector<Classifier> classifiers) : classifiers_(std::move(classifiers)) {}

    const std::vector<Classifier>& classifiers() const { return classifiers_; }

    // The live probability, 0 to 1, of the face inside faceRect (pixels of the
    // image, top-left origin). None when anything fails: a face without area,
    // an image under 2 x 2, a crop, a prediction, or "logits" that are not
    // three finite values. Synchronous; safe from several threads at once.
    // An exception from the libraries is such a failure too.
    std::optional<float> liveScore(const platform::Image& image, const Rect& faceRect) const;

    // The face box enlarged by scale around its centre, kept inside the image
    // by shifting (never shrinking, unless the scale itself must shrink to
    // fit), in whole pixels. None for a face without area or an image under 2 x 2.
    static std::optional<Rect> cropBox(int imageWidth, int imageHeight, const Rect& faceRect, double scale);

    // The classifiers' input: the crop stretched to 80 x 80, as blue, green and
    // red planes of 6400 values each (0 to 255), rows top to bottom.
    static std::optional<std::vector<float>> inputPlanes(const platform::Image& crop);

    // Softmax probability of class 1 (live) of three logits.
    static float liveProbability(std::span<const float, 3> logits);

private:
    std::optional<float> liveScoreUnguarded(const platform::Image& image, const Rect& faceRect) const;

    std::vector<Classifier> classifiers_;
};

}  // namespace tavi
