/*
 * Computes plain and weighted medians on private copies, leaving the caller's data in its order.
 * Both use one comparison that places NaNs after the numbers, and the weighted form falls back to
 * the plain one when the weights give no positive total.
 */
#include "Tavi/base/Statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace tavi {

namespace {

template <typename T>
bool lessWithNaNLast(T a, T b) {
    // Plain < is not a valid sorting order once NaNs are present; this makes them equal to each
    // other and greater than any number.
    return (!std::isnan(a) && std::isnan(b)) || a < b;
}

template <typename T>
T medianOf(std::span<const T> values) {
    if (values.empty()) return 0;
    std::vector<T> v(values.begin(), values.end());
    const auto less = [](T a, T b) { return lessWithNaNLast(a, b); };
    const std::size_t mid = v.size() / 2;
    // Partial ordering suffices: for {4, 1, 3, 2} mid is 2, v[2] becomes 3, the largest below it
    // is 2, and the result is 2.5.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end(), less);
    if (v.size() % 2 == 1) return v[mid];
    // The lower middle value is the largest of the half below mid.
    const T lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), less);
    return (lower + v[mid]) / 2;
}

}  // namespace

double median(std::span<const double> values) { return medianOf(values); }

float median(std::span<const float> values) { return medianOf(values); }

std::optional<double> weightedMedian(std::span<const double> values, std::span<const double> weights) {
    if (values.empty() || values.size() != weights.size()) return std::nullopt;
    std::vector<std::pair<double, double>> sorted;
    sorted.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) sorted.emplace_back(values[i], weights[i]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return lessWithNaNLast(a.first, b.first); });
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    // Written as a negation so that a NaN total also takes this path.
    if (!(total > 0)) return median(values);
    double running = 0;
    for (const auto& [value, weight] : sorted) {
        running += weight;
        // Values {10, 20, 30} with weights {1, 1, 3} have half-total 2.5; the running weight goes
        // 1, 2, 5, so 30 is returned.
        if (running >= total / 2) return value;
    }
    return sorted.back().first;
}

}  // namespace tavi
