#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Tavi/recognition/FaceIdentity.hpp"

// What an identity card shows, worked out from the identity alone.
namespace tavi::identity_card {

// An identity younger than this (strictly) is new.
inline constexpr std::chrono::seconds newIdentityAge{604800};
bool isNew(const FaceIdentity& identity, std::chrono::system_clock::time_point now);
// "New • enrolled <date>. Didn't add it? Delete it." while new, else "Enrolled <date>".
std::string enrolledLine(const FaceIdentity& identity, std::chrono::system_clock::time_point now,
                         std::string_view dateText);

std::int64_t lowQualitySampleCount(std::span<const FaceSample> samples);  // quality present and < 0.4
std::int64_t recordedQualityCount(std::span<const FaceSample> samples);   // quality present
std::int64_t qualityPercent(std::span<const FaceSample> samples);         // share of samples not low
std::string qualityLine(std::span<const FaceSample> samples);

enum class TickColor { empty, low, warning, good };
TickColor tickColor(std::optional<float> quality);

inline constexpr double tickWidth = 3.5;
inline constexpr double tickSpacing = 5.5;
inline constexpr double stripHeight = 26;
inline constexpr double stripMaxWidth = 250;
// min(250, max(0, 9n - 5.5)).
double stripWidth(std::size_t sampleCount);
// Each tick's width once the gaps are taken out of the strip: at most 3.5 and
// never negative (from 47 samples on the gaps alone fill the strip).
double drawnTickWidth(std::size_t sampleCount);

}  // namespace tavi::identity_card
