#pragma once

#include "Tavi/recognition/FaceIdentity.hpp"

#include <optional>

namespace tavi {

// One identity's score against one embedding.
struct ScoredIdentity {
    FaceIdentity identity;          // a copy of the scored identity
    float centroidSimilarity = 0;   // cosine with the identity's template centroid
    float maxSampleSimilarity = 0;  // best cosine with any enrolled sample
    friend bool operator==(const ScoredIdentity&, const ScoredIdentity&) = default;
};

// The unlock engine's reading of one scored frame. The engine alone decides
// which case a frame gets; the recognition records only carry it.
class RecognitionReading {
public:
    enum class Case {
        match,         // carries the identity that matched
        gathering,     // fused into recent frames, but no fused embedding yet
        nearMiss,      // the best identity of the model in use came close
        clearlyOther,  // clearly not an enrolled identity
    };

    static RecognitionReading match(ScoredIdentity identity) { return {Case::match, std::move(identity)}; }
    static RecognitionReading gathering() { return {Case::gathering, std::nullopt}; }
    static RecognitionReading nearMiss() { return {Case::nearMiss, std::nullopt}; }
    static RecognitionReading clearlyOther() { return {Case::clearlyOther, std::nullopt}; }

    Case kind() const { return kind_; }
    // The matched identity; null unless the case is match.
    const ScoredIdentity* matched() const { return matched_ ? &*matched_ : nullptr; }

    friend bool operator==(const RecognitionReading&, const RecognitionReading&) = default;

private:
    RecognitionReading(Case kind, std::optional<ScoredIdentity> matched) : kind_(kind), matched_(std::move(matched)) {}
    Case kind_;
    std::optional<ScoredIdentity> matched_;
};

}  // namespace tavi
