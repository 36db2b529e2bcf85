/*
 * Appends each score and keeps a running pass count beside the list, so the two agree only while
 * scores come in through record; the summaries are worked out from the list on each call.
 */
#include "Tavi/liveness/TextureShadow.hpp"

#include "Tavi/base/Statistics.hpp"

#include <algorithm>

namespace tavi {

void TextureShadow::record(float score, MonoTime at) {
    scores.push_back(score);
    if (score >= passingScore) {
        ++passing;
        // Set once: later passing scores keep the first time.
        if (passing >= scoresToConfirm && !wouldConfirmAt) wouldConfirmAt = at;
    }
}

std::optional<float> TextureShadow::median() const {
    if (scores.empty()) return std::nullopt;
    return tavi::median(scores);
}

std::optional<float> TextureShadow::minimum() const {
    if (scores.empty()) return std::nullopt;
    return *std::min_element(scores.begin(), scores.end());
}

std::optional<float> TextureShadow::maximum() const {
    if (scores.empty()) return std::nullopt;
    return *std::max_element(scores.begin(), scores.end());
}

}  // namespace tavi
