/*
 * Exercises the fitting of a 3x3 projective map to point pairs, from the linear solver and point
 * normalization up to the plain and robust fits. Most fit tests push source points through a known
 * map or pair them with fixed targets, fit, and then compare mapped points instead of matrix
 * entries, because a homography is defined only up to scale. The plain fit also serves as the
 * yardstick for the robust one: it must be visibly wrong when outliers are present and equal when
 * reweighting cannot apply. Unusable input is expected to give an empty result.
 */
#include "Tavi/base/Homography.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavi {
namespace {

std::vector<Point> mapAll(const Homography& h, const std::vector<Point>& points) {
    std::vector<Point> out;
    for (Point p : points) out.push_back(h.apply(p));
    return out;
}

void expectNear(Point actual, Point expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// Row-major coefficients. The small third-row terms make the divisor vary with position: at (250,
// 150) it is 0.1 - 0.045 + 1 = 1.055, so an affine fit could not reproduce this map.
const Homography kProjective{{1.2, 0.15, 30, -0.1, 0.9, 12, 0.0004, -0.0003, 1}};

std::vector<Point> grid12() {
    std::vector<Point> points;
    // The 3 * r and 2 * c terms skew the grid, so its rows and columns are not parallel to the
    // axes. The last point, r = 2 and c = 3, is (226, 156).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) points.push_back({100.0 + 40 * c + 3 * r, 80.0 + 35 * r + 2 * c});
    return points;
}

TEST(Homography, ApplyMapsAndLeavesPointsAtInfinityAlone) {
    expectNear(Homography{}.apply({3, 4}), {3, 4}, 0);
    const Homography h{{2, 0, 1, 0, 3, -1, 0, 0, 2}};
    // The rows give 3, 2 and w = 2, so dividing by w yields (1.5, 1). Leaving out the division
    // would return (3, 2).
    expectNear(h.apply({1, 1}), {1.5, 1}, 1e-15);
    // Third row (1, 0, -2) sends w to 0 at x = 2: the point stays where it is.
    const Homography vanishing{{1, 0, 0, 0, 1, 0, 1, 0, -2}};
    expectNear(vanishing.apply({2, 7}), {2, 7}, 0);
    // Here w is about 1e-13, not exactly zero. It must still count as vanishing, otherwise the
    // division would throw the point out to about 2e13.
    expectNear(vanishing.apply({2 + 1e-13, 7}), {2 + 1e-13, 7}, 0);
}

TEST(Homography, FourPointsReproduceAKnownMap) {
    struct Case {
        const char* name;
        std::vector<Point> source;
        std::vector<Point> target;
    };
    const Case cases[] = {
        {"unit square onto a quadrilateral",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         {{10, 20}, {200, 35}, {180, 240}, {-5, 190}}},
        {"small source, large target",
         {{0.001, 0.002}, {0.004, 0.001}, {0.005, 0.006}, {0.0, 0.004}},
         {{1200, 800}, {3900, 700}, {4100, 5100}, {900, 4300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four pairs give eight equations for eight unknowns, so both fits should pass through the
        // targets with nothing left over.
        for (auto fit : {fitHomographyDLT(c.source, c.target), fitHomographyRobust(c.source, c.target)}) {
            ASSERT_TRUE(fit.has_value());
            for (std::size_t i = 0; i < c.source.size(); ++i) {
                // The tolerance grows with the target's size, as rounding error does: (4100, 5100)
                // gives scale 9200 and allows 9.2e-6. The floor of 1 keeps it from shrinking for
                // targets near the origin.
                const double scale = std::max(1.0, std::abs(c.target[i].x) + std::abs(c.target[i].y));
                expectNear(fit->apply(c.source[i]), c.target[i], 1e-9 * scale);
            }
        }
    }
}

TEST(Homography, ManyExactPairsRecoverTheMapAnywhere) {
    const std::vector<Point> source = grid12();
    const std::vector<Point> target = mapAll(kProjective, source);
    auto fit = fitHomographyRobust(source, target);
    ASSERT_TRUE(fit.has_value());
    // The probe lies outside the grid, whose largest x is 226, so this checks the map itself and
    // not just agreement at the fitted points.
    expectNear(fit->apply({250, 150}), kProjective.apply({250, 150}), 1e-8);
}

TEST(Homography, DegenerateInputGivesNone) {
    const std::vector<Point> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Point> five{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 3}};
    const std::vector<Point> six{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 3}, {4, 1}};
    const std::vector<Point> three{{0, 0}, {1, 0}, {1, 1}};
    const std::vector<Point> same{{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    const std::vector<Point> line{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // The plain fit must refuse fewer than four pairs, lists of different length, coincident
    // points on either side, and source points on one line.
    EXPECT_FALSE(fitHomographyDLT(three, three));
    EXPECT_FALSE(fitHomographyDLT(six, five));
    EXPECT_FALSE(fitHomographyDLT(same, square));
    EXPECT_FALSE(fitHomographyDLT(square, same));
    EXPECT_FALSE(fitHomographyDLT(line, square));
    // Weights are matched to pairs by index, so three weights for four pairs are refused.
    const std::vector<double> wrongLength{1, 1, 1};
    EXPECT_FALSE(fitHomographyDLT(square, square, std::span<const double>(wrongLength)));
    // Too few weighted pairs make the system singular.
    const std::vector<double> twoLeft{0, 0, 1, 1};
    EXPECT_FALSE(fitHomographyDLT(square, square, std::span<const double>(twoLeft)));
    EXPECT_FALSE(fitHomographyRobust(three, three));
    EXPECT_FALSE(fitHomographyRobust(line, square));
}

TEST(Homography, PairsWithoutWeightAreSkipped) {
    const std::vector<Point> clean{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Point> target = mapAll(kProjective, clean);
    // The junk pairs go first and the clean ones are appended in the same order to both lists.
    // That keeps the pairs aligned with the two leading zeros in weights.
    std::vector<Point> source{{0.3, 0.7}, {0.8, 0.2}};
    std::vector<Point> targetWithJunk{{900, -400}, {-300, 1200}};
    source.insert(source.end(), clean.begin(), clean.end());
    targetWithJunk.insert(targetWithJunk.end(), target.begin(), target.end());
    const std::vector<double> weights{0, 0, 1, 1, 1, 1};
    auto fit = fitHomographyDLT(source, targetWithJunk, std::span<const double>(weights));
    ASSERT_TRUE(fit.has_value());
    for (std::size_t i = 0; i < clean.size(); ++i) expectNear(fit->apply(clean[i]), target[i], 1e-9);
}

TEST(Homography, RobustFitIgnoresTwoFarOutliers) {
    const std::vector<Point> source = grid12();
    std::vector<Point> target = mapAll(kProjective, source);
    // Far enough that, after two reweighting passes, both sit beyond the Tukey scale.
    target[3].x += 1000;
    target[9].y -= 1500;
    // This is the control: the plain fit has to miss the probe by more than 1, or the outliers
    // would be too mild for the robust result to prove anything.
    auto plain = fitHomographyDLT(source, target);
    auto robust = fitHomographyRobust(source, target);
    ASSERT_TRUE(plain && robust);
    const Point probe{220, 120};
    const Point truth = kProjective.apply(probe);
    const Point byPlain = plain->apply(probe);
    const Point byRobust = robust->apply(probe);
    EXPECT_GT(std::hypot(byPlain.x - truth.x, byPlain.y - truth.y), 1.0);
    EXPECT_LT(std::hypot(byRobust.x - truth.x, byRobust.y - truth.y), 1e-6);
}

TEST(Homography, RobustFitWithTooFewPositiveWeightsEqualsThePlainFit) {
    // Five pairs can never keep six positive weights: both refits use unit weights.
    const std::vector<Point> source{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 4}};
    const std::vector<Point> target{{1, 2}, {12, -1}, {11, 13}, {-2, 9}, {9, 1}};
    auto plain = fitHomographyDLT(source, target);
    auto robust = fitHomographyRobust(source, target);
    ASSERT_TRUE(plain && robust);
    // Compares coefficients directly, unlike the other fit tests, because both results should come
    // from the same unit-weight computation and so share the same scaling.
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(robust->h[i], plain->h[i]) << i;
}

TEST(Homography, HartleyNormalization) {
    const std::vector<Point> points{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    auto n = hartleyNormalization(points);
    ASSERT_TRUE(n.has_value());
    EXPECT_DOUBLE_EQ(n->centroidX, 1);
    EXPECT_DOUBLE_EQ(n->centroidY, 1);
    EXPECT_DOUBLE_EQ(n->scale, 1);  // mean distance sqrt(2) already
    // With no points, or with all points in one place, there is no mean distance to scale by.
    EXPECT_FALSE(hartleyNormalization({}));
    const std::vector<Point> same{{3, 3}, {3, 3}};
    EXPECT_FALSE(hartleyNormalization(same));
}

TEST(Homography, SolveLinearSystem) {
    // The zero in the top left corner forces a row exchange before elimination can divide. The
    // equations read y = 2 and x = 3, hence {3, 2}.
    auto swapped = solveLinearSystem({{0, 1}, {1, 0}}, {2, 3});
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(*swapped, (std::vector<double>{3, 2}));
    auto three = solveLinearSystem({{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}, {8, -11, -3});
    ASSERT_TRUE(three.has_value());
    EXPECT_NEAR((*three)[0], 2, 1e-12);
    EXPECT_NEAR((*three)[1], 3, 1e-12);
    EXPECT_NEAR((*three)[2], -1, 1e-12);
    // The second equation is twice the first, right side included. Infinitely many solutions
    // exist, and that still counts as no answer.
    EXPECT_FALSE(solveLinearSystem({{1, 2}, {2, 4}}, {1, 2}));
    // Shapes are checked too: a right side that is too short and a matrix row that is too short
    // both give none.
    EXPECT_FALSE(solveLinearSystem({{1, 2}, {3, 4}}, {1}));
    EXPECT_FALSE(solveLinearSystem({{1, 2}, {3}}, {1, 2}));
    // A pivot of 1e-13 is treated as zero, although the system has an exact solution with x =
    // 1e13.
    EXPECT_FALSE(solveLinearSystem({{1e-13, 0}, {0, 1}}, {1, 1}));
}

}  // namespace
}  // namespace tavi
