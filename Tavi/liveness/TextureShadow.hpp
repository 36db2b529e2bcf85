#pragma once

#include "Tavi/base/Clock.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tavi {

// The texture scores of one scan, kept in the scan statistics and journal.
struct TextureShadow {
    static constexpr float passingScore = 0.8f;
    static constexpr std::int64_t scoresToConfirm = 3;

    std::vector<float> scores;               // every score recorded, in order
    std::optional<MonoTime> wouldConfirmAt;  // when the third passing score came
    std::int64_t passing = 0;                // how many scores were >= 0.8

    // Passing scores need not be consecutive.
    void record(float score, MonoTime at);

    // None when there are no scores. The median of an even count is the mean
    // of the two middle values.
    std::optional<float> median() const;
    std::optional<float> minimum() const;
    std::optional<float> maximum() const;

    friend bool operator==(const TextureShadow&, const TextureShadow&) = default;
};

}  // namespace tavi
