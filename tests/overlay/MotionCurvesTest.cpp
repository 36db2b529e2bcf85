/*
 * Compares the overlay's motion math with values worked out by hand or from closed formulas.
 * Timing curves turn elapsed seconds into a progress, with 0 at the start and 1 at the end, and an
 * animated value blends between two numbers along such a curve. The checkmark is tested as a pure
 * shape that can be cut to a fraction of its length, and as a timed curve that supplies that
 * fraction. Times are passed in as arguments, so no clock or event loop is involved.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tavi/overlay/AnimatedCheckmark.hpp"
#include "Tavi/overlay/TimingCurve.hpp"

namespace tavi {
namespace {

TEST(MotionCurvesTest, SpringOfResponseAndDampingFraction) {
    // A damped spring with stiffness (2 pi / response)^2: x(t) = 1 - e^(-z w t)(cos wd t + z w / wd sin wd t).
    const TimingCurve open = TimingCurve::spring({0.45, 0.7});
    // For damping 0.7 the root is sqrt(0.51), so w is about 13.96 and wd about 9.97 per second.
    const double w = 2 * M_PI / 0.45, wd = w * std::sqrt(1 - 0.49);
    for (double t : {0.05, 0.1, 0.2, 0.3, 0.5}) {
        const double expected = 1 - std::exp(-0.7 * w * t) * (std::cos(wd * t) + 0.7 * w / wd * std::sin(wd * t));
        EXPECT_NEAR(open.progress(t), expected, 1e-12) << t;
    }
    EXPECT_DOUBLE_EQ(open.progress(0), 0);
    EXPECT_NEAR(open.progress(0.1), 0.486, 1e-3);
    // The opening overshoots a little; the closing (critically damped) never does.
    double peak = 0;
    // The analytic peak is 1 + e^(-0.7 pi / sqrt(0.51)), about 1.046, reached near 0.315 s, well
    // inside the sampled second.
    for (double t = 0; t < 1; t += 0.005) peak = std::max(peak, open.progress(t));
    EXPECT_GT(peak, 1.03);
    EXPECT_LT(peak, 1.06);
    const TimingCurve close = TimingCurve::spring({0.45, 1.0});
    for (double t = 0; t < 2; t += 0.01) EXPECT_LE(close.progress(t), 1.0);
    // At damping 1 the general formula would divide by wd = 0, so its limit 1 - e^(-wt)(1 + wt) is
    // used.
    EXPECT_NEAR(close.progress(0.2), 1 - std::exp(-w * 0.2) * (1 + w * 0.2), 1e-12);
    // The formula merely approaches 1, yet the curve must land on it at its own duration, or an
    // animation would stop short of its target.
    EXPECT_DOUBLE_EQ(open.progress(open.duration()), 1);
}

TEST(MotionCurvesTest, EaseCurves) {
    EXPECT_DOUBLE_EQ(TimingCurve::easeInOut(0.4).progress(0.2), 0.5);  // symmetric
    EXPECT_DOUBLE_EQ(TimingCurve::easeInOut(0.4).progress(0.4), 1);
    // A straight line would give 0.05 / 0.25 = 0.2 here; the two eases must fall on opposite sides
    // of it.
    EXPECT_GT(TimingCurve::easeOut(0.25).progress(0.05), 0.2 + 0.05);  // fast start
    EXPECT_LT(TimingCurve::easeIn(0.25).progress(0.05), 0.2);
    EXPECT_DOUBLE_EQ(TimingCurve::easeOut(0.25).progress(-1), 0);
    EXPECT_NEAR(cubicBezierTiming(0, 0, 1, 1, 0.3), 0.3, 1e-9);  // linear
}

TEST(MotionCurvesTest, AnimatedValueRetargetsFromWhereItIs) {
    const MonoTime t0{std::chrono::seconds(10)};
    AnimatedValue v(0);
    v.set(1, TimingCurve::easeInOut(0.4), t0);
    EXPECT_DOUBLE_EQ(v.value(t0), 0);
    EXPECT_DOUBLE_EQ(v.value(t0 + std::chrono::milliseconds(200)), 0.5);
    EXPECT_TRUE(v.isAnimating(t0 + std::chrono::milliseconds(200)));
    // The second set starts from the 0.5 reached at 200 ms, not from the old target 1, so the
    // value doesn't jump.
    v.set(0, TimingCurve::easeOut(0.2), t0 + std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(v.value(t0 + std::chrono::milliseconds(200)), 0.5);
    EXPECT_DOUBLE_EQ(v.value(t0 + std::chrono::milliseconds(400)), 0);
    EXPECT_FALSE(v.isAnimating(t0 + std::chrono::milliseconds(400)));
    // Without a curve the new target applies at once.
    v.set(1, std::nullopt, t0);
    EXPECT_DOUBLE_EQ(v.value(t0), 1);
}

TEST(MotionCurvesTest, CheckmarkPointsAndTiming) {
    const auto p = CheckmarkShape::points(QSizeF(70, 59));
    EXPECT_NEAR(p[0].x(), 11.2, 1e-9);
    EXPECT_NEAR(p[0].y(), 30.68, 1e-9);
    EXPECT_NEAR(p[1].x(), 28, 1e-9);
    EXPECT_NEAR(p[1].y(), 46.02, 1e-9);
    EXPECT_NEAR(p[2].x(), 60.2, 1e-9);
    EXPECT_NEAR(p[2].y(), 12.98, 1e-9);

    EXPECT_DOUBLE_EQ(AnimatedCheckmark::progressAt(0), 0);
    EXPECT_NEAR(AnimatedCheckmark::progressAt(0.14), 0.5, 1e-9);  // symmetric curve: half way at half time
    EXPECT_LT(AnimatedCheckmark::progressAt(0.07), 0.1);          // slow start (0.65, 0)
    EXPECT_DOUBLE_EQ(AnimatedCheckmark::progressAt(0.28), 1);

    EXPECT_TRUE(CheckmarkShape::trimmed(QSizeF(70, 59), 0).isEmpty());
    // Half of the length in a square: the whole first leg and part of the second.
    const QPainterPath half = CheckmarkShape::trimmed(QSizeF(100, 100), 0.5);
    ASSERT_EQ(half.elementCount(), 3);
    // The legs measure about 35.4 and 72.5, so half of the total is about 53.9: the cut falls 18.5
    // into the second leg, near x = 51.8.
    EXPECT_EQ(QPointF(half.elementAt(1)), QPointF(40, 78));
    const QPointF end = half.elementAt(2);
    EXPECT_GT(end.x(), 40);
    EXPECT_LT(end.x(), 86);
    EXPECT_NEAR(half.length(), CheckmarkShape::trimmed(QSizeF(100, 100), 1).length() / 2, 1e-6);
}

}  // namespace
}  // namespace tavi
