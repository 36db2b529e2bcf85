#pragma once

#include "Tavi/recognition/FaceIdentity.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavi {

// Template arithmetic over embeddings, and the rule that decides whether a
// confirmed unlock may add a learned sample to the matched identity. Holds no
// state; every member is a pure function safe on any thread.
class AdaptiveTemplatePolicy {
public:
    AdaptiveTemplatePolicy() = delete;

    // Recorded by the unlock engine at its unlock verdict.
    struct Candidate {
        std::vector<float> embedding;  // the fused embedding the unlock was decided on
        std::optional<float> quality;  // capture quality of the current frame's face
        std::optional<float> yaw;      // radians
        std::optional<float> pitch;    // radians
        bool livenessChecked = false;  // liveness checks were on when the scan began
    };

    enum class Reason { disabled, livenessOff, staleModel, unrated, lowQuality, turned, weakMatch, tooSoon };

    struct Learn {
        FaceSample sample;
        friend bool operator==(const Learn&, const Learn&) = default;
    };
    struct Skip {
        Reason reason;
        friend bool operator==(const Skip&, const Skip&) = default;
    };
    using Decision = std::variant<Learn, Skip>;

    // The text the unlock engine reports for a skipped learning ("tooSoon", ...).
    static std::string_view text(Reason reason);
    // The reason with exactly that text; none for any other text.
    static std::optional<Reason> reasonFromText(std::string_view text);

    static constexpr float minimumQuality = 0.4f;
    static constexpr float maximumYaw = 0.18f;
    static constexpr float maximumPitch = 0.15f;
    static constexpr float templateMargin = 0.05f;
    static constexpr std::chrono::seconds learningInterval{1800};
    static constexpr std::string_view learnedPose = "learned";
    static constexpr std::string_view centerPose = "center";

    // Unit-length sum of the unit-scaled embeddings times their weights (the
    // zero vector when that sum is zero). The first embedding fixes the
    // dimension; pairs of another length or with a weight not above 0 are
    // left out. None when nothing is left or the first embedding is empty.
    static std::optional<std::vector<float>> weightedCentroid(
        std::span<const std::pair<std::vector<float>, float>> pairs);

    // One identity's template: its enrolled samples weighted by quality (1.5
    // times for "center"), then its learned samples, whose weights together
    // are capped at the enrolled total. None without enrolled samples.
    static std::optional<std::vector<float>> templateCentroid(std::span<const FaceSample> samples,
                                                              std::span<const FaceSample> learnedSamples);

    // A sample's weight in the template: quality (0.5 when unknown) clamped
    // to 0.2...1.0, times 1.5 for the pose "center".
    static float sampleWeight(const FaceSample& sample);

    // The learning rule; the first failing condition names the reason.
    static Decision decide(bool learningEnabled, float matchThreshold, const Candidate& candidate,
                           const FaceIdentity& identity, std::string_view currentModelIdentifier,
                           std::chrono::system_clock::time_point now);
};

}  // namespace tavi
