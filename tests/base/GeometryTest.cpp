/*
 * Checks the least-squares similarity fit between paired point lists: identity, a doubled quarter
 * turn, a pure mirror, and inputs that must yield no transform.
 */
#include "Tavi/base/Geometry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavi {
namespace {

TEST(GeometryTest, SimilarityTransformFitsScaleRotationAndTranslation) {
    const std::vector<Point> source{{1, 2}, {4, -1}, {0, 5}, {3, 3}};
    auto identity = similarityTransform(source, source);
    ASSERT_TRUE(identity);
    EXPECT_NEAR(identity->a, 1, 1e-12);
    EXPECT_NEAR(identity->b, 0, 1e-12);
    EXPECT_NEAR(identity->tx, 0, 1e-12);
    EXPECT_NEAR(identity->ty, 0, 1e-12);

    std::vector<Point> rotated;
    // Maps (x, y) to (-2y, 2x), a quarter turn at scale 2, so (1, 2) becomes (-4, 2). This gives b
    // = 2 and c = -2 below.
    for (const Point& p : source) rotated.push_back({-2 * p.y, 2 * p.x});
    auto t = similarityTransform(source, rotated);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->a, 0, 1e-12);
    EXPECT_NEAR(t->b, 2, 1e-12);
    EXPECT_NEAR(t->c, -2, 1e-12);
    EXPECT_NEAR(t->d, 0, 1e-12);
    EXPECT_NEAR(t->tx, 0, 1e-12);
    EXPECT_NEAR(t->ty, 0, 1e-12);

    // A mirrored target cannot be matched by a reflection: the best proper
    // similarity for a pure mirror collapses the scale to zero.
    auto m = similarityTransform({{-1, 0}, {1, 0}, {0, -1}, {0, 1}}, {{1, 0}, {-1, 0}, {0, -1}, {0, 1}});
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->a * m->d - m->b * m->c, 0, 1e-12);

    // No fit comes from a single pair, from lists of 5 and 4 points, or from coincident source
    // points, which have no spread to scale.
    EXPECT_FALSE(similarityTransform({{1, 1}}, {{2, 2}}));
    EXPECT_FALSE(similarityTransform({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_FALSE(similarityTransform({{3, 3}, {3, 3}, {3, 3}}, {{0, 0}, {1, 0}, {2, 0}}));
}

}  // namespace
}  // namespace tavi
