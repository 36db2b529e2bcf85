#include "Tavi/liveness/GlareMeasure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tavi {

namespace {

constexpr int kGrid = 8;

// Colours as a premultiplied-alpha rendering sees them: a transparent pixel is black.
inline float premultiplied(std::uint8_t channel, std::uint8_t alpha) {
    if (alpha == 255) return channel;
    return static_cast<float>((channel * alpha + 127) / 255);
}

// Full-range BT.601 (JPEG/JFIF) luma and chroma: bright and nearly colourless.
inline bool isSpecular(float r, float g, float b) {
    const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
    if (!(luma >= 235.0f)) return false;
    const float cb = 128.0f - 0.168736f * r - 0.331264f * g + 0.5f * b;
    if (!(std::abs(cb - 128.0f) <= 10.0f)) return false;
    const float cr = 128.0f + 0.5f * r - 0.418688f * g - 0.081312f * b;
    return std::abs(cr - 128.0f) <= 10.0f;
}

// The skipped columns [begin, end) of one row; empty when the row skips nothing.
struct Span {
    int begin = 0;
    int end = 0;
};

}  // namespace

static std::optional<GlareSample> measureGlareUnguarded(const platform::Image& image, std::optional<Rect> excluding) {
    const int width = image.width();
    const int height = image.height();
    if (width < 1 || height < 1 || image.isEmpty()) return std::nullopt;
    const cv::Mat& pixels = image.rgba();

    // The excluded area in pixels. Edges go to the nearest column (halves away
    // from zero); rows count when their centre lies inside.
    std::optional<Rect> excludedPixels;
    Span excludedColumns;
    if (excluding) {
        const Rect e = excluding->standardized();
        const Rect scaled{e.x * width, e.y * height, e.width * width, e.height * height};
        const double x0 = std::max(std::round(scaled.minX()), 0.0);
        const double x1 = std::min(std::round(scaled.maxX()), static_cast<double>(width));
        if (x0 < x1) {  // also false for NaN
            excludedPixels = scaled;
            excludedColumns = {static_cast<int>(x0), static_cast<int>(x1)};
        }
    }

    std::array<std::int64_t, kGrid * kGrid> cells{};
    std::int64_t specular = 0;
    std::int64_t excluded = 0;
    for (int i = 0; i < height; ++i) {
        Span skip;
        if (excludedPixels) {
            const double centre = i + 0.5;
            if (excludedPixels->minY() <= centre && centre < excludedPixels->maxY()) skip = excludedColumns;
        }
        excluded += skip.end - skip.begin;
        const int cellRow = std::min(kGrid * i / height, kGrid - 1);
        const std::uint8_t* row = pixels.ptr<std::uint8_t>(i);
        for (int k = 0; k < width; ++k) {
            if (k >= skip.begin && k < skip.end) continue;
            const std::uint8_t* p = row + 4 * k;
            if (!isSpecular(premultiplied(p[0], p[3]), premultiplied(p[1], p[3]), premultiplied(p[2], p[3]))) continue;
            ++specular;
            ++cells[cellRow * kGrid + std::min(kGrid * k / width, kGrid - 1)];
        }
    }

    const std::int64_t considered = static_cast<std::int64_t>(width) * height - excluded;
    GlareSample sample;
    sample.cropPixelWidth = width;
    sample.specularFraction =
        static_cast<float>(static_cast<double>(specular) / static_cast<double>(std::max<std::int64_t>(considered, 1)));
    if (specular >= 1) {
        const std::int64_t fullest = *std::max_element(cells.begin(), cells.end());
        sample.specularClusterRatio = static_cast<float>(static_cast<double>(fullest) / static_cast<double>(specular));
    }
    return sample;
}

// Frames are measured in detached tasks while the screen is locked: running
// out of memory ends this frame's measure, not the program.
std::optional<GlareSample> measureGlare(const platform::Image& image, std::optional<Rect> excluding) {
    try {
        return measureGlareUnguarded(image, excluding);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tavi
