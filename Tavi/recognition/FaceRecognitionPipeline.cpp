/*
 * Turns one detected face into an embedding, and holds the rules that pick a face to follow and
 * rank identities against an embedding. The constructor settles on one embedder, whose
 * requiresAlignment() then decides whether processing uses the aligner or a padded crop. Both ways
 * end in the same embed step, and a thrown exception becomes an error value. The static rules keep
 * no state, so a caller can chain them: pick a face, process it, score the resulting embedding.
 * Minimum widths are compared on the normalised box, while the largest face is found by pixel
 * area.
 */
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"

#include "Tavi/base/ExceptionText.hpp"
#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/recognition/VisionFeaturePrintEmbedder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavi {

namespace {

// The sign is dropped, so a box stored with width -0.2 counts as 0.2 of the image width.
double normalizedWidth(const DetectedFace& face) { return std::abs(face.normalizedBoundingBox.width); }

double pixelArea(const DetectedFace& face) { return face.boundingBox.area(); }

// The largest pixel area among the faces; the earliest among equals.
const DetectedFace* largestOf(const std::vector<const DetectedFace*>& faces) {
    const DetectedFace* best = nullptr;
    for (const DetectedFace* face : faces) {
        if (!best || pixelArea(*face) > pixelArea(*best)) best = face;
    }
    return best;
}

// The result is in the units of the boxes. For normalised boxes, 0.3 across and 0.3 down are
// different pixel distances unless the image is square.
double centreDistance(const Rect& a, const Rect& b) {
    const Rect sa = a.standardized();
    const Rect sb = b.standardized();
    return std::hypot(sa.midX() - sb.midX(), sa.midY() - sb.midY());
}

// A grey image as the warm-up uses them; none when it cannot be made.
std::optional<platform::Image> greyImage(int side) { return platform::Image::filled(side, side, 128, 128, 128); }

}  // namespace

// clock_ is a reference, so the clock must outlive this object.
FaceRecognitionPipeline::FaceRecognitionPipeline(Dependencies dependencies)
    : faceAnalyzer_(std::move(dependencies.faceAnalyzer)),
      livenessWarmUp_(std::move(dependencies.livenessWarmUp)),
      clock_(dependencies.clock) {
    auto arcFace = ArcFaceEmbedder::create(dependencies.paths, dependencies.runtime);
    if (arcFace) {
        // Returning here leaves usingFallbackEmbedder_ false and fallbackReason_ without a value,
        // which is how observers see that ArcFace is in use.
        embedder_ = std::move(*arcFace);
        return;
    }
    // The false is requiresAlignment, which sends each later process call down the crop path. 2048
    // is only the declared dimension; embed does not compare its vector with it.
    embedder_ = std::make_shared<const VisionFeaturePrintEmbedder>("Vision Feature Print", "vision-feature-print-v1",
                                                                   2048, false, std::move(dependencies.featurePrinter));
    usingFallbackEmbedder_.set(true);
    fallbackReason_.set(description(arcFace.error()));
}

// Frames are processed in detached tasks while the screen is locked: an
// exception from OpenCV or an embedder ends this frame, not the program.
std::expected<FaceRecognitionResult, RecognitionError> FaceRecognitionPipeline::process(
    const DetectedFace& face, const platform::Image& image) const {
    try {
        return processUnguarded(face, image);
    } catch (...) {
        return std::unexpected(RecognitionError::visionFailed("face processing failed: " + describeCurrentException()));
    }
}

std::expected<FaceRecognitionResult, RecognitionError> FaceRecognitionPipeline::processUnguarded(
    const DetectedFace& face, const platform::Image& image) const {
    std::optional<platform::Image> input;
    // The crop branch below never sets the tier, so this starting value is what it reports.
    AlignmentTier tier = AlignmentTier::paddedCrop;
    if (embedder_->requiresAlignment()) {
        // A failed alignment is not followed by the plain crop: input stays empty and the call
        // ends in alignmentFailed.
        if (auto aligned = FaceAligner::align(face, image)) {
            input = std::move(aligned->image);
            tier = aligned->tier;
        }
    } else {
        // The face box with the aligner's margin, cut from the image as it is (no scaling).
        const Rect box = face.boundingBox.standardized();
        const double margin = FaceAligner::paddedCropMargin;
        // Negative insets grow the box on all four sides. If the margin were 0.2, a 100 x 100 box
        // would become 140 x 140.
        const Rect padded = box.insetBy(-margin * box.width, -margin * box.height);
        // A face at the image's edge gets a smaller crop that is no longer centred on it, and a
        // box wholly outside the image leaves input empty.
        const auto visible = padded.intersection(image.bounds());
        if (visible && !visible->isEmpty()) input = image.cropped(*visible);
    }
    if (!input) return std::unexpected(RecognitionError::alignmentFailed());

    auto embedding = embedder_->embed(*input);
    if (!embedding) return std::unexpected(std::move(embedding.error()));
    // The image is moved out only here because embed had to read it first.
    return FaceRecognitionResult{std::move(*embedding), std::move(*input), tier, face.quality, face};
}

Duration FaceRecognitionPipeline::warmUp() const {
    const MonoTime start = clock_.now();
    const auto small = greyImage(112);
    // A zero duration therefore means that nothing was warmed up.
    if (!small) return Duration::zero();
    if (faceAnalyzer_) (void)detectFaces(*faceAnalyzer_, *small);
    (void)embedder_->embed(*small);
    if (livenessWarmUp_.detectDeviceBezel) livenessWarmUp_.detectDeviceBezel(*small, Rect{0, 0, 56, 56});
    if (livenessWarmUp_.textureLiveScore) {
        // The box sits in the middle, since (400 - 80) / 2 = 160, which leaves 160 pixels of image
        // on each side of it.
        if (const auto large = greyImage(400)) livenessWarmUp_.textureLiveScore(*large, Rect{160, 160, 80, 80});
    }
    return clock_.now() - start;
}

std::optional<DetectedFace> FaceRecognitionPipeline::largestFace(std::span<const DetectedFace> faces) {
    std::vector<const DetectedFace*> all;
    // Pointers into the span avoid copying every face; only the winner is copied on return.
    for (const DetectedFace& face : faces) all.push_back(&face);
    if (const DetectedFace* best = largestOf(all)) return *best;
    return std::nullopt;
}

std::optional<DetectedFace> FaceRecognitionPipeline::selectPrimaryFace(std::span<const DetectedFace> faces,
                                                                       double minimumWidth,
                                                                       std::optional<Rect> previous) {
    std::vector<const DetectedFace*> strict;
    for (const DetectedFace& face : faces) {
        if (normalizedWidth(face) >= minimumWidth) strict.push_back(&face);
    }
    if (previous) {
        const DetectedFace* nearest = nullptr;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (const DetectedFace& face : faces) {
            // Written as a negation so that a width that is not a number is skipped too. With a
            // minimum of 0.2, faces from 0.16 upwards can be tracked.
            if (!(normalizedWidth(face) >= trackingNearWidthFactor * minimumWidth)) continue;
            const double d = centreDistance(face.normalizedBoundingBox, *previous);
            if (!nearest || d < nearestDistance) {
                nearest = &face;
                nearestDistance = d;
            }
        }
        // Only the single nearest face can stay primary. With a minimum of 0.2, a tracked face of
        // 0.17 is kept while no face reaches 0.2; once one does, the choice passes to the largest
        // of those, not to the next nearest.
        if (nearest && nearestDistance < trackingRadius &&
            (normalizedWidth(*nearest) >= minimumWidth || strict.empty())) {
            return *nearest;
        }
    }
    if (const DetectedFace* best = largestOf(strict)) return *best;
    return std::nullopt;
}

std::optional<Rect> FaceRecognitionPipeline::farFaceCandidate(std::span<const DetectedFace> faces,
                                                              double minimumWidth) {
    std::vector<const DetectedFace*> candidates;
    for (const DetectedFace& face : faces) {
        // One face that is wide enough rules out a far candidate, even if smaller faces came
        // before it. With a minimum of 0.2, a lone face of 0.19 is a candidate and one of 0.15 is
        // not.
        if (normalizedWidth(face) >= minimumWidth) return std::nullopt;
        if (normalizedWidth(face) >= farFaceWidthFactor * minimumWidth) candidates.push_back(&face);
    }
    if (const DetectedFace* best = largestOf(candidates)) return best->normalizedBoundingBox;
    return std::nullopt;
}

std::vector<ScoredIdentity> FaceRecognitionPipeline::scoreIdentities(const std::vector<float>& embedding,
                                                                     std::span<const FaceIdentity> identities) {
    std::vector<ScoredIdentity> scored;
    for (const FaceIdentity& identity : identities) {
        // Learned samples alone do not qualify an identity; it needs at least one enrolled sample.
        if (identity.samples.empty()) continue;
        const auto centroid = AdaptiveTemplatePolicy::templateCentroid(identity.samples, identity.learnedSamples);
        if (!centroid) continue;
        // Cosines can be negative, so the search cannot start at zero. With best as the first
        // argument, std::max keeps it when a cosine is not a number. Learned samples count only
        // through the centroid, not here.
        float best = -std::numeric_limits<float>::infinity();
        for (const FaceSample& sample : identity.samples) {
            best = std::max(best, cosineSimilarity(embedding, sample.embedding()));
        }
        scored.push_back({identity, cosineSimilarity(embedding, *centroid), best});
    }
    // A similarity that is not a number (from a broken embedding) sorts last.
    auto key = [](const ScoredIdentity& s) {
        return std::isnan(s.centroidSimilarity) ? -std::numeric_limits<float>::infinity() : s.centroidSimilarity;
    };
    std::stable_sort(scored.begin(), scored.end(),
                     [&](const ScoredIdentity& a, const ScoredIdentity& b) { return key(a) > key(b); });
    return scored;
}

}  // namespace tavi
