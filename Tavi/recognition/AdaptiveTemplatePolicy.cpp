/*
 * Builds a weighted template from face embeddings and decides whether a confirmed unlock may add a
 * sample to the identity. Sample weights feed templateCentroid, which hands its pairs to
 * weightedCentroid; decide uses that path with the enrolled samples alone, then compares the
 * candidate with the template and with the single samples. Nothing is stored here: the caller gets
 * either a new sample to keep or the reason for the refusal.
 */
#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"

#include "Tavi/base/UnicodeText.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tavi {

namespace {

// Read in both directions, by text and by reasonFromText. A new Reason needs a row here and a
// larger array size; without the row its text comes out empty.
constexpr std::array<std::pair<AdaptiveTemplatePolicy::Reason, std::string_view>, 8> kReasonTexts{{
    {AdaptiveTemplatePolicy::Reason::disabled, "disabled"},
    {AdaptiveTemplatePolicy::Reason::livenessOff, "livenessOff"},
    {AdaptiveTemplatePolicy::Reason::staleModel, "staleModel"},
    {AdaptiveTemplatePolicy::Reason::unrated, "unrated"},
    {AdaptiveTemplatePolicy::Reason::lowQuality, "lowQuality"},
    {AdaptiveTemplatePolicy::Reason::turned, "turned"},
    {AdaptiveTemplatePolicy::Reason::weakMatch, "weakMatch"},
    {AdaptiveTemplatePolicy::Reason::tooSoon, "tooSoon"},
}};

AdaptiveTemplatePolicy::Decision skip(AdaptiveTemplatePolicy::Reason reason) {
    return AdaptiveTemplatePolicy::Skip{reason};
}

}  // namespace

std::string_view AdaptiveTemplatePolicy::text(Reason reason) {
    for (const auto& [candidate, text] : kReasonTexts) {
        if (candidate == reason) return text;
    }
    return {};
}

std::optional<AdaptiveTemplatePolicy::Reason> AdaptiveTemplatePolicy::reasonFromText(std::string_view text) {
    for (const auto& [reason, candidate] : kReasonTexts) {
        if (candidate == text) return reason;
    }
    return std::nullopt;
}

std::optional<std::vector<float>> AdaptiveTemplatePolicy::weightedCentroid(
    std::span<const std::pair<std::vector<float>, float>> pairs) {
    if (pairs.empty() || pairs.front().first.empty()) return std::nullopt;
    const std::size_t dimension = pairs.front().first.size();
    std::vector<float> sum(dimension, 0.0f);
    float totalWeight = 0.0f;
    for (const auto& [embedding, weight] : pairs) {
        // Written as a negated comparison so that a NaN weight is left out too, instead of turning
        // the whole sum into NaN.
        if (embedding.size() != dimension || !(weight > 0.0f)) continue;
        const std::vector<float> unit = l2Normalized(embedding);  // a zero vector stays zero
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += unit[i] * weight;
        totalWeight += weight;
    }
    // Reached with 0 when every pair was left out. A zero vector with a valid weight does count,
    // so it yields a zero result and not none.
    if (!(totalWeight > 0.0f)) return std::nullopt;
    // Not divided by the total weight: the direction is all that matters.
    return l2Normalized(sum);
}

float AdaptiveTemplatePolicy::sampleWeight(const FaceSample& sample) {
    // Quality 0.9 at the centre pose gives 0.9 * 1.5 = 1.35, quality 0.05 at another pose is
    // raised to 0.2, and an unknown quality there gives 0.5.
    const float weight = std::clamp(sample.quality().value_or(0.5f), 0.2f, 1.0f);
    return sample.pose() == centerPose ? weight * 1.5f : weight;
}

std::optional<std::vector<float>> AdaptiveTemplatePolicy::templateCentroid(std::span<const FaceSample> samples,
                                                                           std::span<const FaceSample> learnedSamples) {
    // Learned samples alone make no template. The enrolled ones also go in first, so the first of
    // them fixes the dimension for the rest.
    if (samples.empty()) return std::nullopt;
    std::vector<std::pair<std::vector<float>, float>> pairs;
    pairs.reserve(samples.size() + learnedSamples.size());
    float enrolledWeight = 0.0f;
    for (const FaceSample& sample : samples) {
        const float weight = sampleWeight(sample);
        enrolledWeight += weight;
        pairs.emplace_back(sample.embedding(), weight);
    }
    float learnedWeight = 0.0f;
    // Totalled before any learned pair is added, because the scale below depends on the full sum.
    for (const FaceSample& sample : learnedSamples) learnedWeight += sampleWeight(sample);
    // Learned samples together never outweigh the enrolled ones.
    const float scale =
        (learnedWeight > enrolledWeight && learnedWeight > 0.0f) ? enrolledWeight / learnedWeight : 1.0f;
    // Example: one enrolled centre sample of quality 0.8 weighs 1.2 and four learned ones of
    // quality 0.6 weigh 2.4 together; the scale is 0.5, each learned one enters with 0.3, and both
    // sides total 1.2.
    for (const FaceSample& sample : learnedSamples)
        pairs.emplace_back(sample.embedding(), sampleWeight(sample) * scale);
    return weightedCentroid(pairs);
}

AdaptiveTemplatePolicy::Decision AdaptiveTemplatePolicy::decide(bool learningEnabled, float matchThreshold,
                                                                const Candidate& candidate,
                                                                const FaceIdentity& identity,
                                                                std::string_view currentModelIdentifier,
                                                                std::chrono::system_clock::time_point now) {
    if (!learningEnabled) return skip(Reason::disabled);
    if (!candidate.livenessChecked) return skip(Reason::livenessOff);
    // Embeddings of different models are not comparable, so this must come before any similarity
    // is computed.
    if (!canonicallyEquivalent(identity.modelIdentifier, currentModelIdentifier)) return skip(Reason::staleModel);
    if (!candidate.quality) return skip(Reason::unrated);
    // A quality of exactly 0.4 passes; NaN fails, here and in the angle checks below, because the
    // comparisons are negated.
    if (!(*candidate.quality >= minimumQuality)) return skip(Reason::lowQuality);
    if (!candidate.yaw || !candidate.pitch || !(std::abs(*candidate.yaw) <= maximumYaw) ||
        !(std::abs(*candidate.pitch) <= maximumPitch)) {
        return skip(Reason::turned);
    }

    // Measured against the enrolled samples alone.
    const auto enrolledTemplate = templateCentroid(identity.samples, {});
    if (!enrolledTemplate) return skip(Reason::weakMatch);
    // Learned samples stay out of this comparison, so earlier learning cannot shift the template
    // step by step towards another face.
    const float templateSimilarity = cosineSimilarity(candidate.embedding, *enrolledTemplate);
    float bestSample = -std::numeric_limits<float>::infinity();
    for (const FaceSample& sample : identity.samples) {
        bestSample = std::max(bestSample, cosineSimilarity(candidate.embedding, sample.embedding()));
    }
    // With a threshold of 0.50 the template must reach 0.55 and at least one enrolled sample 0.50:
    // similarities of 0.56 and 0.49 are still a weak match.
    const float templateBar = matchThreshold + templateMargin;  // in 32-bit arithmetic
    if (!(templateSimilarity >= templateBar) || !(bestSample >= matchThreshold)) return skip(Reason::weakMatch);

    if (!identity.learnedSamples.empty()) {
        auto latest = identity.learnedSamples.front().capturedAt();
        // The newest date is searched for, so the order of the list does not matter. An identity
        // without learned samples has no wait; otherwise exactly 1800 seconds is enough.
        for (const FaceSample& sample : identity.learnedSamples) latest = std::max(latest, sample.capturedAt());
        // A date in the future (the clock was set back) counts as too soon.
        if (now - latest < learningInterval) return skip(Reason::tooSoon);
    }

    // Stamped with now, the date a later decision measures its interval from once the caller has
    // stored the sample.
    auto sample = FaceSample::make(candidate.embedding, std::string(learnedPose), now, candidate.quality);
    // A non-finite embedding cannot have matched above, but never store one.
    if (!sample) return skip(Reason::weakMatch);
    return Learn{std::move(*sample)};
}

}  // namespace tavi
