#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "Tavi/base/Geometry.hpp"

namespace tavi::platform {

// An immutable 8-bit RGBA image (straight, not premultiplied alpha). Copies
// share the pixels, which nobody writes after construction, so an Image may
// be handed between threads freely. The empty image has no pixels.
class Image {
public:
    Image() = default;

    // From an 8-bit matrix in OpenCV's channel order: grey (1 channel), BGR (3)
    // or BGRA (4). The pixels are copied. None for an empty or other matrix.
    static std::optional<Image> fromMat(const cv::Mat& mat);

    // From an 8-bit, 4-channel matrix already in RGBA order. The pixels are copied.
    static std::optional<Image> fromRGBA(const cv::Mat& rgba);

    // One colour everywhere; none for a non-positive size.
    static std::optional<Image> filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                       std::uint8_t alpha = 255);

    // Decodes an encoded image (PNG, JPEG, ...). The error says why not.
    static std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes);
    static std::expected<Image, std::string> load(const std::filesystem::path& file);

    int width() const { return pixels_.cols; }
    int height() const { return pixels_.rows; }
    Size size() const { return {static_cast<double>(width()), static_cast<double>(height())}; }
    Rect bounds() const { return {0, 0, static_cast<double>(width()), static_cast<double>(height())}; }
    bool isEmpty() const { return pixels_.empty(); }

    // The pixels as CV_8UC4 in RGBA order. Read only.
    const cv::Mat& rgba() const { return pixels_; }

    // The pixels inside rect (top-left origin), with the rectangle first
    // widened outwards to whole pixels and clipped to the image. None when
    // nothing of the image is left. Shares the pixels.
    std::optional<Image> cropped(const Rect& rect) const;

    // Resampled to width x height: area averaging when shrinking, bilinear
    // otherwise. None for an empty image or a non-positive size.
    std::optional<Image> scaled(int width, int height) const;

    // A width x height image whose point q shows this image's point p where
    // transform maps p to q (continuous pixel coordinates, top-left origin).
    // Whatever the source does not cover stays transparent black. None for
    // an empty image, a non-positive size or a transform that cannot be inverted.
    std::optional<Image> warpedAffine(const AffineTransform& transform, int width, int height) const;

    // Conversions for the vision and machine-learning adapters; alpha is dropped.
    cv::Mat grey() const;  // CV_8UC1
    cv::Mat bgr() const;   // CV_8UC3

private:
    explicit Image(cv::Mat rgba) : pixels_(std::move(rgba)) {}
    cv::Mat pixels_;
};

}  // namespace tavi::platform
