#include "Tavi/liveness/FaceGlareSample.hpp"

#include <algorithm>
#include <cmath>

#include "Tavi/recognition/FaceLandmarks.hpp"

namespace tavi {

namespace {

// The crop is measured at no more than this on its longer side, whatever the
// camera's resolution.
constexpr double kMaximumCropSide = 448;

}  // namespace

static std::optional<GlareSample> faceGlareSampleUnguarded(const platform::Image& image, const platform::Image& source,
                                                           const DetectedFace& face, Size sourceSize) {
    const double width = image.width();
    const double height = image.height();
    if (!(width > 0) || !(height > 0)) return std::nullopt;

    const Rect box = face.boundingBox;
    const std::optional<Rect> clipped = box.intersection(image.bounds());
    if (!clipped || clipped->isEmpty()) return std::nullopt;

    // The same area in source pixels (both top-left origin).
    const double sx = sourceSize.width / width;
    const double sy = sourceSize.height / height;
    const Rect mapped{clipped->minX() * sx, clipped->minY() * sy, clipped->width * sx, clipped->height * sy};
    const std::optional<Rect> inSource = mapped.intersection({0, 0, sourceSize.width, sourceSize.height});
    if (!inSource || inSource->isEmpty()) return std::nullopt;

    std::optional<platform::Image> crop = source.cropped(*inSource);
    if (!crop) return std::nullopt;
    const double longest = std::max(inSource->width, inSource->height);
    if (longest > kMaximumCropSide) {
        const double factor = kMaximumCropSide / longest;
        const auto scaledWidth = std::max(1L, std::lround(crop->width() * factor));
        const auto scaledHeight = std::max(1L, std::lround(crop->height() * factor));
        crop = crop->scaled(static_cast<int>(scaledWidth), static_cast<int>(scaledHeight));
        if (!crop) return std::nullopt;
    }

    // The band over the eyes and brows, as fractions of the clipped box.
    std::optional<Rect> exclusion;
    if (face.landmarks) {
        if (const auto band = eyeBandRect(*face.landmarks, face.imageSize, box)) {
            exclusion = Rect{(band->minX() - clipped->minX()) / clipped->width,
                             (band->minY() - clipped->minY()) / clipped->height, band->width / clipped->width,
                             band->height / clipped->height};
        }
    }
    return measureGlare(*crop, exclusion);
}

// An exception from OpenCV (scaling the crop) ends this frame's sample, not
// the program.
std::optional<GlareSample> faceGlareSample(const platform::Image& image, const platform::Image& source,
                                           const DetectedFace& face, Size sourceSize) {
    try {
        return faceGlareSampleUnguarded(image, source, face, sourceSize);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tavi
