/*
 * Turns an identity's age and sample qualities into the texts, tick colors and measurements a card
 * shows. These are plain functions without shared state; the time is passed in by the caller. The
 * quality line builds on the counting functions, and the tick width builds on the strip width.
 */
#include "Tavi/settings/IdentityCardModel.hpp"

#include <algorithm>
#include <cmath>

#include "Tavi/settings/SettingsText.hpp"

namespace tavi::identity_card {

// An age of exactly 604800 seconds is no longer new; a createdAt later than now gives a negative
// age and counts as new.
bool isNew(const FaceIdentity& identity, std::chrono::system_clock::time_point now) {
    const double age = std::chrono::duration<double>(now - identity.createdAt.timePoint()).count();
    return age < static_cast<double>(newIdentityAge.count());
}

std::string enrolledLine(const FaceIdentity& identity, std::chrono::system_clock::time_point now,
                         std::string_view dateText) {
    return isNew(identity, now) ? settingsText::newEnrolledLine(dateText) : settingsText::enrolledLine(dateText);
}

std::int64_t lowQualitySampleCount(std::span<const FaceSample> samples) {
    return std::ranges::count_if(samples, [](const FaceSample& s) { return s.quality() && *s.quality() < 0.4f; });
}

std::int64_t recordedQualityCount(std::span<const FaceSample> samples) {
    return std::ranges::count_if(samples, [](const FaceSample& s) { return s.quality().has_value(); });
}

std::int64_t qualityPercent(std::span<const FaceSample> samples) {
    if (samples.empty()) return 0;
    const double n = static_cast<double>(samples.size());
    // Samples without a recorded quality are not low, so they count as good. With 3 low out of 8,
    // 5 / 8 is 62.5 and rounds to 63.
    const double good = n - static_cast<double>(lowQualitySampleCount(samples));
    return static_cast<std::int64_t>(std::round(good / n * 100.0));
}

std::string qualityLine(std::span<const FaceSample> samples) {
    if (samples.empty()) return std::string(settingsText::noSamples);
    // Checked before the percentage, which would read 100 when no sample has a quality.
    if (recordedQualityCount(samples) == 0) return std::string(settingsText::qualityNotRecorded);
    return settingsText::qualityLine(qualityPercent(samples));
}

TickColor tickColor(std::optional<float> quality) {
    if (!quality) return TickColor::empty;
    // The bounds are strict: exactly 0.4f gives warning and exactly 0.5f gives good.
    if (*quality < 0.4f) return TickColor::low;
    if (*quality < 0.5f) return TickColor::warning;
    return TickColor::good;
}

double stripWidth(std::size_t sampleCount) {
    // Equals n ticks of 3.5 and n - 1 gaps of 5.5. 28 samples need 246.5; 29 would need 255.5 and
    // get 250.
    return std::min(stripMaxWidth, std::max(0.0, 9.0 * static_cast<double>(sampleCount) - 5.5));
}

double drawnTickWidth(std::size_t sampleCount) {
    if (sampleCount == 0) return 0;
    const double n = static_cast<double>(sampleCount);
    const double share = (stripWidth(sampleCount) - tickSpacing * (n - 1)) / n;
    return std::clamp(share, 0.0, tickWidth);
}

}  // namespace tavi::identity_card
