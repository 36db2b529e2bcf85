// The guide ring's widget over a real controller, in virtual time.
#include <QImage>

#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/onboarding/EnrollmentRingView.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/onboarding/OnboardingFixture.hpp"

using namespace std::chrono_literals;

namespace tavi::test {
namespace {

class EnrollmentRingViewTest : public OnboardingFixture {
protected:
    // The ring on the panel's black, as the enroll step shows it.
    static QImage render(EnrollmentRingView& view, const std::string& name) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        image.save(QString::fromStdString(screenshotDir() + "/" + name + ".png"));
        return image;
    }
    static bool near(QColor a, QColor b, int tolerance = 12) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
    // The blue of a lit tick, allowing for the edges of a slanted one.
    static bool bluish(QColor c) { return c.blue() > 150 && c.red() < c.blue() / 2; }
    // The point `radius` from the centre at `degrees` clockwise from the top.
    static QPoint at(double degrees, double radius) {
        const double r = degrees * 3.14159265358979 / 180;
        const double c = EnrollmentRingView::side / 2.0;
        return QPoint(static_cast<int>(std::lround(c + radius * std::sin(r))),
                      static_cast<int>(std::lround(c - radius * std::cos(r))));
    }
    const QColor azul = taviColor(TaviPalette::azul);
};

TEST_F(EnrollmentRingViewTest, ThePulseCounterStretchesTheTicksForOneFixedSpanPerChange) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    controller->centerPulseTick.set(3);  // before the ring appears: no pulse for it
    EnrollmentRingView view(controller, scheduler);
    EXPECT_FALSE(view.pulseActive());
    EXPECT_DOUBLE_EQ(view.tickLook(0).length, 12);

    controller->centerPulseTick.set(4);
    EXPECT_TRUE(view.pulseActive());
    scheduler.advance(100ms);
    controller->centerPulseTick.set(5);  // does not extend the first pulse
    scheduler.advance(119ms);
    EXPECT_TRUE(view.pulseActive());
    EXPECT_GT(view.tickLook(0).length, 19);
    scheduler.advance(1ms);  // 0.22 s after the first change
    EXPECT_FALSE(view.pulseActive());
    scheduler.advance(100ms);  // the second change's task only clears again
    EXPECT_FALSE(view.pulseActive());
    scheduler.advance(300ms);
    EXPECT_NEAR(view.tickLook(0).length, 12, 1e-9);
    EXPECT_FALSE(view.isAnimating());
}

TEST_F(EnrollmentRingViewTest, CaptureStatesDrawTheirTicksAndTheCompletionCircle) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    EnrollmentRingView view(controller, scheduler);
    ASSERT_EQ(view.size(), QSize(240, 240));

    {
        SCOPED_TRACE("nothing lit");
        const QImage image = render(view, "ring-nothing-lit");
        EXPECT_TRUE(near(image.pixelColor(at(0, 106)), Qt::white));  // tick 0: 12 pt from radius 100
        EXPECT_TRUE(near(image.pixelColor(at(0, 116)), Qt::black));  // beyond its end
        EXPECT_TRUE(near(image.pixelColor(at(90, 106)), Qt::white));
        EXPECT_TRUE(near(image.pixelColor(at(2.25, 106)), Qt::black));  // between two ticks
    }
    {
        SCOPED_TRACE("right captured, head turning down");
        scheduler.advance(1s);
        for (int i = 0; i < 5; ++i) frame(looking(0, 0));
        controller->capturedPoses.set({EnrollmentPose::right});
        frame(looking(0, 0.051f));  // part of the way down
        const auto turn = controller->headTurnIndicator();
        ASSERT_TRUE(turn);
        ASSERT_NEAR(turn->angle, 180, 1);
        ASSERT_TRUE(view.state().indicatorAngle);
        scheduler.advance(500ms);  // the lighting cascade and the tint have settled
        const QImage image = render(view, "ring-sector-lit-indicator");
        EXPECT_TRUE(near(image.pixelColor(at(90, 116)), azul));       // tick 20, lit: 20 pt long
        EXPECT_TRUE(bluish(image.pixelColor(at(67.5, 116))));         // tick 15, the sector's first
        EXPECT_TRUE(near(image.pixelColor(at(63, 116)), Qt::black));  // tick 14 is not lit
        const QColor toward = image.pixelColor(at(180, 108));         // tinted toward blue where the head turns
        EXPECT_LT(toward.red(), 200);
        EXPECT_GT(toward.blue(), 240);
        EXPECT_TRUE(near(image.pixelColor(at(0, 106)), Qt::white));
    }
    {
        SCOPED_TRACE("pulse");
        controller->centerPulseTick.set(controller->centerPulseTick.get() + 1);
        scheduler.advance(200ms);
        ASSERT_TRUE(view.pulseActive());
        const QImage image = render(view, "ring-pulse");
        EXPECT_TRUE(near(image.pixelColor(at(0, 117)), Qt::white));  // every unlit tick 20 pt long
        scheduler.advance(1s);
    }
    {
        SCOPED_TRACE("complete");
        controller->enrollmentComplete.set(true);
        scheduler.advance(150ms);  // mid-way: the ticks fade in a sweep, the circle grows in
        EXPECT_GT(view.circleOpacity(), 0);
        EXPECT_LT(view.circleOpacity(), 1);
        EXPECT_LT(view.circleScale(), 1);
        render(view, "ring-completing");
        scheduler.advance(1s);
        EXPECT_DOUBLE_EQ(view.circleOpacity(), 1);
        EXPECT_DOUBLE_EQ(view.circleScale(), 1);
        for (int i : {0, 40, 79}) EXPECT_DOUBLE_EQ(view.tickLook(i).opacity, 0);
        const QImage image = render(view, "ring-complete");
        for (double degrees : {0.0, 45.0, 180.0, 300.0}) {
            EXPECT_TRUE(bluish(image.pixelColor(at(degrees, 105)))) << degrees;           // the 14 pt stroke
            EXPECT_TRUE(near(image.pixelColor(at(degrees, 116)), Qt::black)) << degrees;  // the ticks are gone
        }
    }
}

TEST_F(EnrollmentRingViewTest, ANewlyLitSectorFillsInACascadeFromThePosesOwnTick) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    EnrollmentRingView view(controller, scheduler);
    controller->capturedPoses.set({EnrollmentPose::bottom});  // ticks 35 to 44, the pose's own tick 40
    scheduler.advance(40ms);
    // Each tick waits (i mod 10) x 8 ms: tick 40 first, 44 after 32 ms, 39 after 72 ms.
    EXPECT_GT(view.tickLook(40).length, view.tickLook(44).length);
    EXPECT_GT(view.tickLook(44).length, 12);
    EXPECT_DOUBLE_EQ(view.tickLook(39).length, 12);
    scheduler.advance(1s);
    for (int i = 35; i <= 44; ++i) EXPECT_DOUBLE_EQ(view.tickLook(i).length, 20) << i;
    EXPECT_DOUBLE_EQ(view.tickLook(34).length, 12);
    EXPECT_DOUBLE_EQ(view.tickLook(45).length, 12);
}

}  // namespace
}  // namespace tavi::test
