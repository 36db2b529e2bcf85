#include <gtest/gtest.h>

#include "Tavi/overlay/NotchShape.hpp"

namespace tavi {
namespace {

using Kind = OutlineElement::Kind;

QRectF boundsOf(const NotchShape& shape, QRectF rect) { return shape.path(rect).boundingRect(); }

bool near(QPointF a, QPointF b, double tolerance = 1e-6) {
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

TEST(NotchShapeTest, NotchOutlineRunsEarsBodyAndContinuousBottomCorners) {
    const QRectF rect(0, 0, 248, 152);
    const Outline o = NotchShape{16, 46, NotchPanelStyle::notch}.outline(rect);
    // move, left ear, line + 3 cubics, line + 3 cubics, right side, right ear, close
    const Kind expected[] = {Kind::move,  Kind::quad,  Kind::line,  Kind::cubic, Kind::cubic, Kind::cubic, Kind::line,
                             Kind::cubic, Kind::cubic, Kind::cubic, Kind::line,  Kind::quad,  Kind::close};
    ASSERT_EQ(o.size(), std::size(expected));
    for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].kind, expected[i]) << i;
    EXPECT_EQ(o[0].points[0], QPointF(0, 0));
    EXPECT_EQ(o[1].points[0], QPointF(16, 0));  // ear control
    EXPECT_EQ(o[1].points[1], QPointF(16, 16));
    // The left corner starts on the body's left edge and ends on the bottom.
    EXPECT_DOUBLE_EQ(o[2].points[0].x(), 16);
    EXPECT_DOUBLE_EQ(o[5].points[2].y(), 152);
    // The right corner starts on the bottom and ends on the body's right edge.
    EXPECT_DOUBLE_EQ(o[6].points[0].y(), 152);
    EXPECT_DOUBLE_EQ(o[9].points[2].x(), 232);
    EXPECT_EQ(o[10].points[0], QPointF(232, 16));
    EXPECT_EQ(o[11].points[1], QPointF(248, 0));
    EXPECT_EQ(boundsOf(NotchShape{16, 46, NotchPanelStyle::notch}, rect), rect);
}

TEST(NotchShapeTest, ReversedCornersKeepTheirPoints) {
    const QRectF body(10, 0, 100, 60);
    const Outline rect = continuousRoundedRect(body, 0, 0, 20, 20);
    const auto corners = ContinuousCorner::readBottomCorners(rect);
    ASSERT_TRUE(corners);
    // Left corner: from where the original ended (the left edge) back to the bottom edge.
    EXPECT_TRUE(near(corners->leftStart, rect[8].points[2]));
    EXPECT_TRUE(near(corners->left[0].control1, rect[8].points[1]));
    EXPECT_TRUE(near(corners->left[0].control2, rect[8].points[0]));
    EXPECT_TRUE(near(corners->left[2].to, rect[5].points[0]));
    EXPECT_DOUBLE_EQ(corners->leftStart.x(), 10);
    EXPECT_DOUBLE_EQ(corners->left[2].to.y(), 60);
    // Right corner: from the bottom edge round to the right edge.
    EXPECT_TRUE(near(corners->rightStart, rect[4].points[2]));
    EXPECT_TRUE(near(corners->right[2].to, rect[1].points[0]));
    EXPECT_DOUBLE_EQ(corners->rightStart.y(), 60);
    EXPECT_DOUBLE_EQ(corners->right[2].to.x(), 110);

    Outline odd = rect;
    odd[3].kind = Kind::line;
    EXPECT_FALSE(ContinuousCorner::readBottomCorners(odd));
    EXPECT_FALSE(ContinuousCorner::readBottomCorners(Outline(rect.begin(), rect.begin() + 8)));
}

TEST(NotchShapeTest, RadiiAreLimitedToWhatTheRectangleHolds) {
    struct Row {
        const char* name;
        double top, bottom;
        double expectedEarX;         // where the left ear meets the body
        double expectedLeftBottomY;  // where the left side meets the bottom corner
    };
    const QRectF rect(0, 0, 100, 40);
    const Row rows[] = {
        {"top radius above half the width", 80, 20, 50, 40},  // ears meet, b = 0: square corners
        // b = min(40, 40, 70) = 40, which the 80 x 40 body then holds to half its height
        {"bottom radius above the height", 10, 70, 10, 20},
        {"negative radii draw as zero", -5, -5, 0, 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const NotchShape shape{r.top, r.bottom, NotchPanelStyle::notch};
        const Outline o = shape.outline(rect);
        EXPECT_DOUBLE_EQ(o[1].points[1].x(), r.expectedEarX);
        // The first point on the left side before the bottom corner.
        EXPECT_NEAR(o[2].points[0].y(), r.expectedLeftBottomY, 1e-9);
        EXPECT_EQ(o.back().kind, Kind::close);
    }
}

TEST(NotchShapeTest, FallbackUsesQuadraticBottomCornersOfTheSameSize) {
    const QRectF rect(0, 0, 248, 152);
    const NotchShape shape{16, 46, NotchPanelStyle::notch};
    const Outline o = shape.notchOutline(
        rect, [](const QRectF&, double) { return std::optional<ContinuousCorner::BottomCorners>(); });
    const Kind expected[] = {Kind::move, Kind::quad, Kind::line, Kind::quad, Kind::line,
                             Kind::quad, Kind::line, Kind::quad, Kind::close};
    ASSERT_EQ(o.size(), std::size(expected));
    for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].kind, expected[i]) << i;
    EXPECT_EQ(o[2].points[0], QPointF(16, 106));
    EXPECT_EQ(o[3].points[1], QPointF(62, 152));
    EXPECT_EQ(o[4].points[0], QPointF(186, 152));
    EXPECT_EQ(o[5].points[1], QPointF(232, 106));
    EXPECT_EQ(toPainterPath(o).boundingRect(), rect);
}

TEST(NotchShapeTest, PillsAreContinuousRectanglesWithinTheirBounds) {
    const QRectF capsule(0, 0, 150, 40);
    const QPainterPath path = NotchShape{20, 20, NotchPanelStyle::pill}.path(capsule);
    EXPECT_EQ(path.boundingRect(), capsule);
    // A capsule: the ends are round, the middle of the long edges straight.
    EXPECT_TRUE(path.contains(QPointF(75, 1)));
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(2, 20)));

    // 48 on a 140 square stays 48: the corner reaches well into the edge.
    const QRectF square(0, 0, 140, 140);
    const Outline o = NotchShape{48, 48, NotchPanelStyle::pill}.outline(square);
    EXPECT_EQ(o[1].kind, Kind::line);
    EXPECT_LT(o[1].points[0].y(), 140 - 48);  // continuous corners start earlier than a circle would
    EXPECT_EQ(toPainterPath(o).boundingRect(), square);

    // Uneven radii: the top corners follow the top radius.
    const Outline uneven = NotchShape{4, 30, NotchPanelStyle::pill}.outline(square);
    EXPECT_GT(uneven[0].points[0].y(), 0);
    EXPECT_LT(uneven[0].points[0].y(), 10);
}

TEST(NotchShapeTest, RadiiBetweenCollapsedAndExpandedMorphSmoothly) {
    const QRectF rect(0, 0, 216, 152);
    double previous = -1;
    for (int i = 0; i <= 10; ++i) {
        const double f = i / 10.0;
        const NotchShape shape{8 + 8 * f, 12 + 34 * f, NotchPanelStyle::notch};
        const Outline o = shape.outline(rect);
        ASSERT_EQ(o[2].kind, Kind::line);  // every pair in between has the continuous corners
        const double cornerStart = o[2].points[0].y();
        if (previous >= 0) {
            EXPECT_LT(cornerStart, previous);
        }
        previous = cornerStart;
    }
}

}  // namespace
}  // namespace tavi
