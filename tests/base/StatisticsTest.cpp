/*
 * Checks the plain and the weighted median against small tables, including empty and mismatched
 * input.
 */
#include "Tavi/base/Statistics.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavi {
namespace {

// An even count gives the mean of the middle two: 1, 2, 3, 4 yields 2.5. An empty list yields 0.
TEST(Homography, Median) {
    struct Case {
        std::vector<double> values;
        double expected;
    };
    for (const Case& c : {Case{{4, 1, 3, 2}, 2.5}, Case{{3, 1, 2}, 2}, Case{{}, 0}, Case{{7}, 7}, Case{{-1, 5}, 2}})
        EXPECT_DOUBLE_EQ(median(c.values), c.expected);
}

// The answer is the value at which the running weight passes half the total: weights 1, 1, 3 sum
// to 5, and the running sums 1, 2, 5 first pass 2.5 at the value 3. Empty lists, or lists of
// different lengths, give no result.
TEST(PlanarParallax, WeightedMedian) {
    struct Case {
        std::vector<double> values, weights;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 1, 3}, 3},
        {{1, 2, 3}, {3, 1, 1}, 1},
        {{3, 1, 2}, {1, 3, 1}, 1},  // sorted by value first
        {{1, 2, 3}, {0, 0, 0}, 2},  // no weight: the plain median
        {{4, 1, 3, 2}, {0, 0, 0, 0}, 2.5},
        {{1, 2, 3}, {1, 1, 1}, 2},
        {{}, {}, std::nullopt},
        {{1, 2}, {1}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(weightedMedian(c.values, c.weights), c.expected);
}

}  // namespace
}  // namespace tavi
