/*
 * Builds and transforms 8-bit images whose pixels are held as four channels in RGBA order.
 * OpenCV's own order is BGR, so fromMat converts on the way in and bgr() on the way out. load()
 * reads a file and passes its bytes to decode(), which reduces them to 8 bits and ends in fromMat.
 * Operations that cannot give a picture return an empty optional or an error text, while grey()
 * and bgr() return an empty matrix for an empty image.
 */
#include "Tavi/platform/image/Image.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/platform/image/OpenCvVideo.hpp"

namespace tavi::platform {

// Expects OpenCV's channel order and picks the conversion by channel count. Two channels, or
// samples that are not unsigned 8-bit, give nullopt.
std::optional<Image> Image::fromMat(const cv::Mat& mat) {
    if (mat.empty() || mat.depth() != CV_8U) return std::nullopt;
    cv::Mat rgba;
    switch (mat.channels()) {
        case 1: cv::cvtColor(mat, rgba, cv::COLOR_GRAY2RGBA); break;
        case 3: cv::cvtColor(mat, rgba, cv::COLOR_BGR2RGBA); break;
        case 4: cv::cvtColor(mat, rgba, cv::COLOR_BGRA2RGBA); break;
        default: return std::nullopt;
    }
    return Image(std::move(rgba));
}

std::optional<Image> Image::fromRGBA(const cv::Mat& rgba) {
    if (rgba.empty() || rgba.type() != CV_8UC4) return std::nullopt;
    // Copying a cv::Mat only shares its pixels; clone() keeps later changes by the caller out of
    // the image.
    return Image(rgba.clone());
}

std::optional<Image> Image::filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                   std::uint8_t alpha) {
    if (width <= 0 || height <= 0) return std::nullopt;
    return Image(cv::Mat(height, width, CV_8UC4, cv::Scalar(red, green, blue, alpha)));
}

std::expected<Image, std::string> Image::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("no image data"));
    // Wraps the caller's bytes without copying them. The const_cast is there because this
    // constructor takes a non-const pointer.
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
    auto result = decodeWithOpenCv(buffer, cv::IMREAD_UNCHANGED);
    if (!result) return std::unexpected("cannot decode image: " + result.error());
    cv::Mat decoded = std::move(*result);
    if (decoded.empty()) return std::unexpected(std::string("cannot decode image: unknown or corrupt format"));
    if (decoded.depth() != CV_8U) {
        // 16-bit PNGs and the like: keep the top 8 bits.
        cv::Mat eight;
        // Dividing by 257 maps the full 16-bit range onto 8 bits: 65535 becomes 255 and 32896
        // becomes 128. Other depths keep their numbers, rounded and clamped to 0 to 255.
        decoded.convertTo(eight, CV_8U, decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
        decoded = eight;
    }
    auto image = fromMat(decoded);
    if (!image) return std::unexpected(std::string("cannot decode image: unsupported channel layout"));
    return *image;
}

std::expected<Image, std::string> Image::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + file.string());
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = decode(bytes);
    if (!image) return std::unexpected(file.string() + ": " + image.error());
    return image;
}

std::optional<Image> Image::cropped(const Rect& rect) const {
    if (isEmpty()) return std::nullopt;
    const Rect r = rect.standardized();
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height)) {
        return std::nullopt;
    }
    // Rounds outward so that partly covered pixels are included, then clamps to the image: edges
    // at 10.2 and 20.5 become 10 and 21, a width of 11.
    const double x0 = std::max(0.0, std::floor(r.minX()));
    const double y0 = std::max(0.0, std::floor(r.minY()));
    const double x1 = std::min(static_cast<double>(width()), std::ceil(r.maxX()));
    const double y1 = std::min(static_cast<double>(height()), std::ceil(r.maxY()));
    // A rectangle wholly outside the image, or with no area, ends here.
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    const cv::Rect roi(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                       static_cast<int>(y1 - y0));
    return Image(pixels_(roi));
}

std::optional<Image> Image::scaled(int newWidth, int newHeight) const {
    if (isEmpty() || newWidth <= 0 || newHeight <= 0) return std::nullopt;
    if (newWidth == width() && newHeight == height()) return *this;
    // Area averaging is used only if neither side grows; 100 x 100 to 50 x 200 is interpolated
    // linearly.
    const bool shrinking = newWidth <= width() && newHeight <= height();
    cv::Mat out;
    cv::resize(pixels_, out, cv::Size(newWidth, newHeight), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return Image(std::move(out));
}

std::optional<Image> Image::warpedAffine(const AffineTransform& t, int newWidth, int newHeight) const {
    if (isEmpty() || newWidth <= 0 || newHeight <= 0) return std::nullopt;
    // A determinant near zero means the transform flattens the image and cannot be inverted, which
    // warpAffine needs to find the source of each output pixel.
    const double det = t.a * t.d - t.b * t.c;
    if (!std::isfinite(det) || std::abs(det) < 1e-12 || !std::isfinite(t.tx) || !std::isfinite(t.ty)) {
        return std::nullopt;
    }
    // OpenCV puts pixel centres at whole numbers, we put them at halves:
    // q + 0.5 = M (p + 0.5) + t gives q = M p + (M (0.5, 0.5) + t - (0.5, 0.5)).
    const double ox = 0.5 * (t.a + t.c) + t.tx - 0.5;
    const double oy = 0.5 * (t.b + t.d) + t.ty - 0.5;
    // Each row gives one output coordinate: x' = a x + c y + ox. For a plain doubling, ox = 0.5 *
    // 2 - 0.5 = 0.5; for the identity it is 0.
    const cv::Matx23d m(t.a, t.c, ox, t.b, t.d, oy);
    cv::Mat out;
    // Output pixels with no source become transparent black.
    cv::warpAffine(pixels_, out, m, cv::Size(newWidth, newHeight), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 0));
    return Image(std::move(out));
}

cv::Mat Image::grey() const {
    cv::Mat out;
    if (!isEmpty()) cv::cvtColor(pixels_, out, cv::COLOR_RGBA2GRAY);
    return out;
}

cv::Mat Image::bgr() const {
    cv::Mat out;
    if (!isEmpty()) cv::cvtColor(pixels_, out, cv::COLOR_RGBA2BGR);
    return out;
}

}  // namespace tavi::platform
