#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/recognition/FaceDetection.hpp"

namespace tavi {

// How the face crop handed to the embedder was made.
enum class AlignmentTier { fivePoint, twoPoint, paddedCrop };

// "5-point", "2-point (eyes only)", "padded crop (no alignment)".
std::string_view rawValue(AlignmentTier tier);
// Exact match of a raw text; none for any other text.
std::optional<AlignmentTier> alignmentTierFromRawValue(std::string_view text);

struct AlignedFace {
    platform::Image image;  // always 112 x 112
    AlignmentTier tier = AlignmentTier::paddedCrop;
};

// Turns a detected face into the 112 x 112 crop the primary embedder expects,
// as well as its landmarks allow: a five-point similarity warp onto the
// ArcFace template, else a warp of the two eyes, else the face box with a 20 %
// margin stretched to the square. Stateless; safe on any thread.
struct FaceAligner {
    static constexpr int outputSide = 112;
    static constexpr double paddedCropMargin = 0.2;

    // The standard ArcFace reference points in the 112 x 112 output (top-left
    // origin): eye on the image's left, other eye, nose, mouth corner on the
    // image's left, other mouth corner.
    static constexpr std::array<Point, 5> arcFaceTemplate{{
        {38.2946, 51.6963},
        {73.5318, 51.5014},
        {56.0252, 71.7366},
        {41.5493, 92.3655},
        {70.7299, 92.2041},
    }};
    // The two eye points of that template.
    static const std::vector<Point>& twoPointTemplate();

    // The aligned face and its tier; none when not even the padded crop could
    // be made (a face box wholly outside the image). The image must be the
    // one the face was found in.
    static std::optional<AlignedFace> align(const DetectedFace& face, const platform::Image& image);

    // Eyes ordered by x, nose centroid, mouth corners (smallest, then largest
    // x of the outer lips), in image pixels; none when a part is missing.
    static std::optional<std::vector<Point>> fivePointLandmarks(const platform::FaceLandmarks2D& landmarks,
                                                                Size imageSize);
    // The two eye points ordered by x; none when either is missing.
    static std::optional<std::vector<Point>> eyePoints(const platform::FaceLandmarks2D& landmarks, Size imageSize);
    // The image warped by the similarity that best carries source onto the
    // template, into a 112 x 112 image; none when no such warp exists.
    static std::optional<platform::Image> warpToTemplate(const platform::Image& image, const std::vector<Point>& source,
                                                         const std::vector<Point>& templatePoints);
    // The image stretched to side x side.
    static std::optional<platform::Image> resizedSquare(const platform::Image& image, int side);
};

}  // namespace tavi
