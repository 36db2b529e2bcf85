#pragma once

#include <optional>
#include <span>

namespace tavi {

// The median: the middle value, or the mean of the middle two for an even
// count (computed in the values' own type); 0 for an empty list. NaNs sort last.
double median(std::span<const double> values);
float median(std::span<const float> values);

// The first value, in ascending order, at which the running weight reaches
// half the total; the plain median when the weights sum to 0 or less. None
// for an empty list or lists of different lengths.
std::optional<double> weightedMedian(std::span<const double> values, std::span<const double> weights);

}  // namespace tavi
