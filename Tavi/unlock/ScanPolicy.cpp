/*
 * Holds the per-frame policy steps of a scan: a gate names why a frame is unfit, a debouncer holds
 * advice back until it has lasted, and a buffer averages recent embeddings. Time comes in as an
 * argument and no clock is read here, so calls must pass instants in rising order.
 */
#include "Tavi/unlock/ScanPolicy.hpp"

#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavi {

// Quality is tested before pose, so a frame that misses both is reported as "quality". The views
// point at string literals and stay valid after the call.
std::optional<std::string_view> UnlockFrameGate::refusal(std::optional<float> quality, std::optional<float> yaw,
                                                         std::optional<float> pitch) const {
    // Written as "not within", so that NaN is outside every limit.
    if (quality && !(*quality >= minimumQuality)) return "quality";
    if (yaw && !(std::abs(*yaw) < maximumYaw)) return "pose";
    if (pitch && !(std::abs(*pitch) < maximumPitch)) return "pose";
    return std::nullopt;
}

std::string AutoRetryBudget::summary() const {
    return std::to_string(spentAfterFace) + "/" + std::to_string(retriesAfterFace) + " after a face, " +
           std::to_string(noFaceRetriesLeft) + " left with no face";
}

ScanDecider ScanDecider::make(bool livenessChecksEnabled, Duration wrongFaceGrace) {
    ScanDecider decider;
    decider.wrongFaceGrace = wrongFaceGrace;
    decider.livenessConfirmed = !livenessChecksEnabled;
    return decider;
}

Duration ScanGuidance::holdTime(Advice advice) {
    using namespace std::chrono_literals;
    return advice == Advice::blink ? Duration(1500ms) : Duration(700ms);
}

std::optional<ScanGuidance::Advice> ScanGuidance::update(std::optional<Advice> advice, MonoTime now) {
    if (!advice) {
        pending.reset();
        pendingSince.reset();
        return std::nullopt;
    }
    // An empty pending differs from every advice, so the first request starts the clock too.
    // Repeats leave pendingSince alone; otherwise the hold time would never run out.
    if (pending != advice) {
        pending = advice;
        pendingSince = now;
    }
    if (pendingSince && now - *pendingSince >= holdTime(*advice)) return advice;
    return std::nullopt;
}

std::string_view word(ScanGuidance::Advice advice) {
    switch (advice) {
        case ScanGuidance::Advice::moveCloser: return "moveCloser";
        case ScanGuidance::Advice::lookAtCamera: return "lookAtCamera";
        case ScanGuidance::Advice::blink: return "blink";
    }
    return "moveCloser";
}

void FusionBuffer::appendFusionSample(std::vector<float> embedding, std::optional<float> quality, MonoTime now) {
    // Age is measured only here, against the new sample; fusedEmbedding does not look at the clock
    // again.
    std::erase_if(samples, [now](const FusionSample& s) { return now - s.at > maximumAge; });
    const float weight = std::clamp(quality.value_or(0.5f), 0.2f, 1.0f);
    samples.push_back({std::move(embedding), weight, now});
    // The size check keeps end() - capacity from pointing before begin(). With 6 samples, just the
    // oldest goes.
    if (samples.size() > capacity) samples.erase(samples.begin(), samples.end() - capacity);
}

std::optional<std::vector<float>> FusionBuffer::fusedEmbedding() const {
    if (samples.size() < minimumToFuse) return std::nullopt;
    std::vector<std::pair<std::vector<float>, float>> pairs;
    pairs.reserve(samples.size());
    for (const FusionSample& s : samples) pairs.emplace_back(s.embedding, s.weight);
    return AdaptiveTemplatePolicy::weightedCentroid(pairs);
}

}  // namespace tavi
