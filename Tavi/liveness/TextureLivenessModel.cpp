/*
 * Estimates the probability that a face is live by averaging the softmax output of the loaded
 * classifiers. Loading pairs each listed model file with its own crop scale. Scoring then takes
 * each classifier through crop box, crop, resized colour planes, prediction and softmax. A failure
 * at one step gives no score at all, never an average over the remaining classifiers.
 */
#include "Tavi/liveness/TextureLivenessModel.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

// The first file that is missing or fails to load ends the loading, so a model object made here
// holds a classifier for each listed file.
std::expected<std::shared_ptr<const TextureLivenessModel>, TextureLivenessModel::LoadError> TextureLivenessModel::load(
    const platform::Runtime& runtime, const platform::AppPaths& paths) {
    std::vector<Classifier> classifiers;
    for (const auto& [fileName, scale] : modelFiles) {
        const auto file = paths.findModel(fileName);
        if (!file) return std::unexpected(LoadError{LoadError::Kind::notBundled, fileName});
        auto model = runtime.load(*file);
        if (!model) return std::unexpected(LoadError{LoadError::Kind::loadFailed, model.error().message});
        classifiers.push_back({std::move(*model), scale});
    }
    return std::make_shared<const TextureLivenessModel>(std::move(classifiers));
}

// Enlarges the face about its centre, then shifts the box back inside the image. In a 101 by 101
// image, a face at x 60 with width 20 and scale 4 first spans 30 to 110, is shifted to 20 to 100,
// and comes out as x 20 and width 81, because both edge pixels count.
std::optional<Rect> TextureLivenessModel::cropBox(int imageWidth, int imageHeight, const Rect& faceRect, double scale) {
    const double w = faceRect.width;
    const double h = faceRect.height;
    if (!(w > 0) || !(h > 0) || imageWidth < 2 || imageHeight < 2) return std::nullopt;
    const double maxX = imageWidth - 1;
    const double maxY = imageHeight - 1;
    // Capping the factor keeps the box no larger than the image, so a shift away from one edge
    // does not push it past the opposite one. Width and height share the factor, which preserves
    // the face's proportions.
    const double s = std::min({scale, maxX / w, maxY / h});
    const double cx = faceRect.x + w / 2;
    const double cy = faceRect.y + h / 2;
    double left = cx - w * s / 2;
    double right = cx + w * s / 2;
    double top = cy - h * s / 2;
    double bottom = cy + h * s / 2;
    if (left < 0) {
        right -= left;
        left = 0;
    }
    if (top < 0) {
        bottom -= top;
        top = 0;
    }
    if (right > maxX) {
        left -= right - maxX;
        right = maxX;
    }
    if (bottom > maxY) {
        top -= bottom - maxY;
        bottom = maxY;
    }
    // A NaN or infinite face position, or an infinite size, leaves at least one edge non-finite by
    // now.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) {
        return std::nullopt;
    }
    const double x0 = std::trunc(left);
    const double y0 = std::trunc(top);
    const double x1 = std::trunc(right);
    const double y1 = std::trunc(bottom);
    if (x1 < x0 || y1 < y0) return std::nullopt;
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Rearranges interleaved RGBA pixels into three consecutive planes in the order blue, green, red.
// Values stay in the range 0 to 255 and are not scaled to 0 to 1.
std::optional<std::vector<float>> TextureLivenessModel::inputPlanes(const platform::Image& crop) {
    const auto scaled = crop.scaled(inputSide, inputSide);
    if (!scaled) return std::nullopt;
    constexpr std::size_t plane = inputSide * inputSide;
    std::vector<float> values(3 * plane);
    const cv::Mat& rgba = scaled->rgba();
    std::size_t j = 0;
    for (int row = 0; row < rgba.rows; ++row) {
        const auto* pixel = rgba.ptr<std::uint8_t>(row);
        for (int col = 0; col < rgba.cols; ++col, pixel += 4, ++j) {
            // Drawn over a cleared bitmap: a see-through pixel darkens towards black.
            const std::uint8_t alpha = pixel[3];
            // A channel of 200 at alpha 128 becomes 100; opaque pixels skip the arithmetic and
            // keep their exact value.
            auto drawn = [alpha](std::uint8_t channel) {
                return alpha == 255 ? static_cast<float>(channel) : std::round(channel * (alpha / 255.0f));
            };
            values[j] = drawn(pixel[2]);
            values[plane + j] = drawn(pixel[1]);
            values[2 * plane + j] = drawn(pixel[0]);
        }
    }
    return values;
}

// Softmax of the middle logit. Subtracting the largest one leaves the quotient unchanged but keeps
// finite exponents at 0 or below, so exp cannot overflow; logits 0, 2, 0 give about 0.79.
float TextureLivenessModel::liveProbability(std::span<const float, 3> logits) {
    const float m = std::max({logits[0], logits[1], logits[2]});
    const float e0 = std::exp(logits[0] - m);
    const float e1 = std::exp(logits[1] - m);
    const float e2 = std::exp(logits[2] - m);
    return e1 / (e0 + e1 + e2);
}

std::optional<float> TextureLivenessModel::liveScore(const platform::Image& image, const Rect& faceRect) const {
    try {
        return liveScoreUnguarded(image, faceRect);
    } catch (...) {  // OpenCV's own errors, and running out of memory
        return std::nullopt;
    }
}

std::optional<float> TextureLivenessModel::liveScoreUnguarded(const platform::Image& image,
                                                              const Rect& faceRect) const {
    // Without a classifier the average at the end would divide zero by zero.
    if (classifiers_.empty()) return std::nullopt;
    static const std::vector<std::string> outputNames{"logits"};
    float sum = 0;
    for (const Classifier& classifier : classifiers_) {
        const auto box = cropBox(image.width(), image.height(), faceRect, classifier.scale);
        if (!box) return std::nullopt;
        const auto crop = image.cropped(*box);
        if (!crop) return std::nullopt;
        auto planes = inputPlanes(*crop);
        if (!planes) return std::nullopt;
        const platform::NamedTensor input{"bgr", {{1, 3, inputSide, inputSide}, std::move(*planes)}};
        const auto outputs = classifier.model->predict(std::span(&input, 1), outputNames);
        if (!outputs || outputs->size() != 1 || (*outputs)[0].values.size() != 3) return std::nullopt;
        const auto& logits = (*outputs)[0].values;
        const float probability = liveProbability(std::span<const float, 3>(logits.data(), 3));
        // A NaN from one classifier would otherwise carry through the sum into the returned
        // average.
        if (!std::isfinite(probability)) return std::nullopt;
        sum += probability;
    }
    return sum / static_cast<float>(classifiers_.size());
}

}  // namespace tavi
