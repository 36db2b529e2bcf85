/*
 * Turns a detected face into a square crop by trying three methods in turn, from the one needing
 * the most landmarks to one needing only the face box. A missing landmark or a warp that cannot be
 * made comes back as an empty optional, and align answers it by moving to the next method. The
 * point lists are paired with the template by index, so their order has to be the same on both
 * sides. The tier returned with the crop records which method succeeded.
 */
#include "Tavi/recognition/FaceAligner.hpp"

#include "Tavi/recognition/FaceLandmarks.hpp"

namespace tavi {

std::string_view rawValue(AlignmentTier tier) {
    switch (tier) {
        case AlignmentTier::fivePoint: return "5-point";
        case AlignmentTier::twoPoint: return "2-point (eyes only)";
        case AlignmentTier::paddedCrop: return "padded crop (no alignment)";
    }
    return "";
}

std::optional<AlignmentTier> alignmentTierFromRawValue(std::string_view text) {
    // This list is kept by hand: a new tier left out of it would have a text that cannot be turned
    // back into the tier.
    for (AlignmentTier tier : {AlignmentTier::fivePoint, AlignmentTier::twoPoint, AlignmentTier::paddedCrop}) {
        if (rawValue(tier) == text) return tier;
    }
    return std::nullopt;
}

const std::vector<Point>& FaceAligner::twoPointTemplate() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The smaller x (38.2946) comes first, matching the order eyePoints returns.
    static const std::vector<Point> points{arcFaceTemplate[0], arcFaceTemplate[1]};
    return points;
}

std::optional<std::vector<Point>> FaceAligner::eyePoints(const platform::FaceLandmarks2D& landmarks, Size imageSize) {
    const auto left = leftEyeCentre(landmarks, imageSize);
    const auto right = rightEyeCentre(landmarks, imageSize);
    if (!left || !right) return std::nullopt;
    // By the image's x axis, so the naming of the subject's sides never matters.
    if (right->x < left->x) return std::vector<Point>{*right, *left};
    return std::vector<Point>{*left, *right};
}

std::optional<std::vector<Point>> FaceAligner::fivePointLandmarks(const platform::FaceLandmarks2D& landmarks,
                                                                  Size imageSize) {
    auto eyes = eyePoints(landmarks, imageSize);
    if (!eyes) return std::nullopt;
    if (!landmarks.nose()) return std::nullopt;
    const auto nose = regionCentroid(*landmarks.nose(), imageSize);
    if (!nose) return std::nullopt;
    if (!landmarks.outerLips()) return std::nullopt;
    const std::vector<Point> mouth = regionImagePoints(*landmarks.outerLips(), imageSize);
    if (mouth.empty()) return std::nullopt;
    // Both corners start at the first lip point, so a region with a single point gives the same
    // point twice. On equal x the earlier point stays.
    Point leftmost = mouth.front();
    Point rightmost = mouth.front();
    for (const Point& p : mouth) {
        if (p.x < leftmost.x) leftmost = p;
        if (p.x > rightmost.x) rightmost = p;
    }
    return std::vector<Point>{(*eyes)[0], (*eyes)[1], *nose, leftmost, rightmost};
}

std::optional<platform::Image> FaceAligner::warpToTemplate(const platform::Image& image,
                                                           const std::vector<Point>& source,
                                                           const std::vector<Point>& templatePoints) {
    // Fitting in top-left coordinates gives the same warp as fitting both point
    // sets flipped to bottom-left ones: the flips are isometries, and a proper
    // similarity conjugated by them stays one.
    const auto transform = similarityTransform(source, templatePoints);
    if (!transform) return std::nullopt;
    return image.warpedAffine(*transform, outputSide, outputSide);
}

std::optional<platform::Image> FaceAligner::resizedSquare(const platform::Image& image, int side) {
    return image.scaled(side, side);
}

std::optional<AlignedFace> FaceAligner::align(const DetectedFace& face, const platform::Image& image) {
    const Size size = image.size();
    if (face.landmarks) {
        if (auto points = fivePointLandmarks(*face.landmarks, size)) {
            const std::vector<Point> target(arcFaceTemplate.begin(), arcFaceTemplate.end());
            if (auto warped = warpToTemplate(image, *points, target)) {
                return AlignedFace{std::move(*warped), AlignmentTier::fivePoint};
            }
        }
        // Also reached when only the nose or mouth was missing, or when the five-point warp
        // failed.
        if (auto eyes = eyePoints(*face.landmarks, size)) {
            if (auto warped = warpToTemplate(image, *eyes, twoPointTemplate())) {
                return AlignedFace{std::move(*warped), AlignmentTier::twoPoint};
            }
        }
    }
    // Standardized first, since a negative width would turn the outward margin into an inward one.
    const Rect box = face.boundingBox.standardized();
    // The negative inset grows the box on every side: 100 x 50 becomes 140 x 70, which the resize
    // then stretches to a square.
    const Rect padded = box.insetBy(-paddedCropMargin * box.width, -paddedCropMargin * box.height);
    const auto visible = padded.intersection(image.bounds());
    if (!visible || visible->isEmpty()) return std::nullopt;
    const auto crop = image.cropped(*visible);
    if (!crop) return std::nullopt;
    auto square = resizedSquare(*crop, outputSide);
    if (!square) return std::nullopt;
    return AlignedFace{std::move(*square), AlignmentTier::paddedCrop};
}

}  // namespace tavi
