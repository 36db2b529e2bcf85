// The direction sweep's numbers, its drawing and its window, in virtual time.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/onboarding/EnrollmentDirectionSweep.hpp"
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"
#include "Tavi/platform/panel/fake/FakePanelWindows.hpp"
#include "tests/kit/KitTestSupport.hpp"

using namespace std::chrono_literals;

namespace tavi::test {
namespace {

TEST(StreakSpecTest, TheFortyTwoStreaksFollowTheirTables) {
    const auto specs = StreakSpec::all();
    // Stops the test on a wrong size, because the fixed indexes below reach up to 41.
    ASSERT_EQ(specs.size(), 42u);
    EXPECT_EQ(specs.data(), StreakSpec::all().data());  // computed once

    const StreakSpec& first = specs[0];
    EXPECT_DOUBLE_EQ(first.lateral, -0.86);
    EXPECT_DOUBLE_EQ(first.thickness, 310);
    EXPECT_NEAR(first.blurScale, 1.485, 1e-12);
    EXPECT_NEAR(first.peakOpacity, 0.470, 5e-4);
    EXPECT_DOUBLE_EQ(first.duration, 1.22);
    EXPECT_DOUBLE_EQ(first.delay, 0);
    EXPECT_FALSE(first.isVivid);
    EXPECT_FALSE(first.hasHighlight);

    const StreakSpec& second = specs[1];
    // The values fit an even spread from -0.86 to 0.86 over 42 streaks: a step is 1.72 / 41, about
    // 0.042, which puts the second one at -0.818.
    EXPECT_NEAR(second.lateral, -0.818, 5e-4);
    EXPECT_DOUBLE_EQ(second.thickness, 190);
    EXPECT_NEAR(second.blurScale, 3.016, 1e-12);
    EXPECT_TRUE(second.isVivid);
    EXPECT_TRUE(second.hasHighlight);
    EXPECT_NEAR(second.delay, 0.038, 1e-12);

    // A peak may lie above 1, so peakOpacity cannot be taken for a ready alpha value.
    EXPECT_GT(specs[16].peakOpacity, 1);
    EXPECT_NEAR(specs[41].lateral, 0.86, 1e-12);

    int vivid = 0, highlighted = 0;
    const StreakSpec* last = &specs[0];
    for (const auto& s : specs) {
        vivid += s.isVivid;
        highlighted += s.hasHighlight;
        EXPECT_DOUBLE_EQ(s.fadeOutAt, 1);
        // Finds the streak that lands last, by delay plus duration; the strict comparison keeps
        // the earlier one on a tie.
        if (s.delay + s.duration > last->delay + last->duration) last = &s;
    }
    EXPECT_EQ(vivid, 14);
    EXPECT_EQ(highlighted, 22);
    EXPECT_EQ(last->id, 19);
    // This is the running time of the whole sweep. The widget test below relies on it when it
    // expects the sweep to have stopped after 1.6 s.
    EXPECT_NEAR(last->delay + last->duration, 1.344, 1e-12);
}

TEST(SweepGeometryTest, DownAcrossAWideScreenStartsAboveAndEndsBelow) {
    const Size canvas{1512, 982};
    const double diagonal = std::hypot(1512.0, 982.0);
    EXPECT_NEAR(diagonal, 1802.9, 0.05);
    for (const auto& spec : StreakSpec::all()) {
        const SweepGeometry g(spec, EnrollmentSweepDirection::down, canvas);
        // The centre is (756, 491). The start lies 0.58 of the diagonal before it, 0.58 x 1802.9 =
        // 1045.7, which is about 555 above the top edge; the end lies half a diagonal beyond it,
        // 901.5.
        EXPECT_NEAR(491 - g.start.y, 1045.7, 0.05);
        EXPECT_NEAR(g.end.y - 491, 901.5, 0.05);
        // The side shift spans the cross extent, the width.
        EXPECT_NEAR(g.start.x, 756 - spec.lateral * 1512 * 0.46, 1e-9);  // p = (-1, 0) for down
        // Both ends get the same side shift, so the line between them runs exactly along the
        // sweep's direction.
        EXPECT_NEAR(g.end.x, g.start.x, 1e-9);
        // 982 x 0.55 is 540.1, so a length factor below about a third falls back to the minimum of
        // 180.
        EXPECT_DOUBLE_EQ(g.length, std::max(180.0, spec.lengthFactor * 982 * 0.55));
        EXPECT_EQ(g.canvasSize, canvas);
    }
    // Halfway, a streak heads straight down (plus half its drift).
    const SweepGeometry g(StreakSpec::all()[0], EnrollmentSweepDirection::down, canvas);
    // With y pointing down, straight down is pi / 2. The bow of 0.18 does not tilt the streak at
    // this point; half of the 0.05 drift adds the 0.025.
    EXPECT_NEAR(g.angle(0.5), std::numbers::pi / 2 + 0.025, 1e-9);
}

TEST(SweepGeometryTest, ANegativeBowBendsToTheOtherSideAndDriftsBackwards) {
    const Size canvas{1000, 800};
    // These are copies, so changing them leaves the shared table as it was.
    StreakSpec positive = StreakSpec::all()[0];  // bow 0.18
    StreakSpec negative = StreakSpec::all()[1];  // bow -0.14
    // Without a side shift both paths run along y = 400, and what is left of the offset comes from
    // the bow alone.
    negative.lateral = positive.lateral = 0;
    const SweepGeometry a(positive, EnrollmentSweepDirection::right, canvas);
    const SweepGeometry b(negative, EnrollmentSweepDirection::right, canvas);
    // Travelling right, p = (0, 1): a positive bow bends down, a negative one up.
    EXPECT_NEAR(a.control.y - 400, 800 * 0.18 * 0.2, 1e-9);
    // The control points sit 28.8 below and 22.4 above the middle line.
    EXPECT_NEAR(b.control.y - 400, -800 * 0.14 * 0.2, 1e-9);
    EXPECT_LT(b.position(0.5).y, 400);
    EXPECT_GT(a.position(0.5).y, 400);
    // The bow gives the drift its sign but not its size: 0.18 and -0.14 both lead to 0.05.
    EXPECT_DOUBLE_EQ(a.rotationDrift, 0.05);
    EXPECT_DOUBLE_EQ(b.rotationDrift, -0.05);
    // The drift adds to the tangent: at the end, tangent plus the whole drift.
    const double tangentEnd = std::atan2(b.end.y - b.control.y, b.end.x - b.control.x);
    EXPECT_NEAR(b.angle(1), tangentEnd - 0.05, 1e-12);
    EXPECT_NEAR(b.angle(2), b.angle(1), 1e-12);  // progress is clamped
}

TEST(SweepEnvelopeTest, StreaksFadeInFlyAtTheirPeakAndFadeOut) {
    struct Case {
        double t;
        double fadeOutAt;
        double expected;  // as a fraction of the peak
    };
    const Case cases[] = {
        {-0.1, 1, 0},   {0, 1, 0}, {0.035, 1, 0.5}, {0.07, 1, 1},  {0.5, 1, 1},      {0.7, 1, 1},
        {0.85, 1, 0.5}, {1, 1, 0}, {1.2, 1, 0},     {0.8, 0.8, 0}, {0.75, 0.8, 0.5}, {0.7, 0.7, 0},
    };
    for (const auto& c : cases) {
        // The fade-in takes the first 0.07 of the flight, and the fade-out runs from 0.7 to
        // fadeOutAt. At t 0.85 half of the 0.3 is left, at 0.75 with 0.8 half of the 0.1. With
        // fadeOutAt at 0.7 the fade has no width, and the result must be 0 rather than a division
        // by zero.
        EXPECT_NEAR(opacityEnvelope(c.t, 0.8, c.fadeOutAt), 0.8 * c.expected, 1e-9)
            << "t " << c.t << " fade-out at " << c.fadeOutAt;
    }
    // Progress runs on (0.68, 0, 0.32, 1) after the delay.
    const StreakSpec& s = StreakSpec::all()[1];
    EXPECT_DOUBLE_EQ(streakProgress(s, s.delay), 0);
    // The curve is symmetric about its middle, so half the time gives half the way.
    EXPECT_NEAR(streakProgress(s, s.delay + s.duration / 2), 0.5, 1e-6);
    EXPECT_LT(streakProgress(s, s.delay + s.duration / 4), 0.1);  // slow start
    EXPECT_DOUBLE_EQ(streakProgress(s, s.delay + s.duration), 1);
}

TEST(SweepDirectionTest, UnitVectorsPointWhereTheyAreNamed) {
    for (auto d : allEnrollmentSweepDirections) {
        const Point u = unitVector(d);
        // Diagonals have length 1 too, so a sweep's distance does not depend on its direction.
        EXPECT_NEAR(std::hypot(u.x, u.y), 1, 1e-12);
    }
    EXPECT_EQ(unitVector(EnrollmentSweepDirection::up), (Point{0, -1}));
    EXPECT_NEAR(unitVector(EnrollmentSweepDirection::bottomLeft).x, -0.7071067811865475, 1e-16);
    EXPECT_NEAR(unitVector(EnrollmentSweepDirection::bottomLeft).y, 0.7071067811865475, 1e-16);
}

TEST(SweepSpritesTest, StreaksOfTheSameLookShareOneSprite) {
    SweepSprites sprites;
    const auto specs = StreakSpec::all();
    // This reference is read again after a second sprite has been added, so the cache must not
    // move its entries as it grows.
    const auto& a = sprites.sprite(specs[0], 300);
    EXPECT_EQ(&sprites.sprite(specs[0], 300), &a);
    EXPECT_EQ(sprites.count(), 1u);
    sprites.sprite(specs[0], 310);  // another length: another sprite
    EXPECT_EQ(sprites.count(), 2u);
    // The sprite holds the blurred glow beyond the capsule, and is brightest at its middle.
    EXPECT_GT(a.logicalSize.width(), 300);
    // The first streak is 310 thick, so the sprite has to be more than 728.5 high to hold the
    // glow.
    EXPECT_GT(a.logicalSize.height(), 2.35 * 310);
    const QColor middle = a.image.pixelColor(a.image.width() / 2, a.image.height() / 2);
    const QColor corner = a.image.pixelColor(0, 0);
    EXPECT_GT(middle.alpha(), 20);
    // A clear corner shows that the glow has faded out inside the image and is not cut off at its
    // edge.
    EXPECT_EQ(corner.alpha(), 0);
    EXPECT_GT(middle.blue(), middle.red());
}

class SweepViewTest : public ::testing::Test {
protected:
    void SetUp() override { kitApplication(); }
    ManualScheduler scheduler;
};

TEST_F(SweepViewTest, TheSweepRunsFromItsFirstShowingAndLeavesNothingBehind) {
    EnrollmentDirectionSweep sweep(EnrollmentSweepDirection::down, scheduler);
    sweep.resize(1512, 982);
    EXPECT_TRUE(sweep.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The clock is still empty after construction and starts with the first show, so a sweep built
    // early loses no time.
    EXPECT_FALSE(sweep.elapsed());
    sweep.show();
    ASSERT_TRUE(sweep.elapsed());
    scheduler.advance(600ms);
    EXPECT_TRUE(sweep.isRunning());

    QImage image(sweep.size(), QImage::Format_ARGB32_Premultiplied);
    // The sweep is drawn over plain black, so the blue found below comes from the streaks.
    image.fill(Qt::black);
    sweep.render(&image);
    image.save(QString::fromStdString(screenshotDir() + "/sweep-down-mid-flight.png"));
    // Mid-flight the middle of the screen is washed in blue; the top edge is already behind the streaks.
    const QColor centre = image.pixelColor(756, 491);
    EXPECT_GT(centre.blue(), 60);
    EXPECT_GT(centre.blue(), centre.red());
    EXPECT_LE(centre.alpha(), 255);

    scheduler.advance(1s);  // every streak has landed (1.344 s)
    EXPECT_FALSE(sweep.isRunning());
    // Clears the earlier picture, which would otherwise still show blue even if the sweep paints
    // nothing.
    image.fill(Qt::black);
    sweep.render(&image);
    EXPECT_EQ(image.pixelColor(756, 491), QColor(Qt::black));
}

class SweepWindowTest : public ::testing::Test {
protected:
    void SetUp() override { kitApplication(); }

    ManualScheduler scheduler;
    platform::FakePanelWindows panels;
    // The controllers get a lambda that reads this on each call, so a test can take the screen
    // away between two shows.
    std::optional<Rect> screen = Rect{0, 0, 800, 500};
};

TEST_F(SweepWindowTest, ASecondShowReplacesTheFirstAndGetsItsFullTime) {
    EnrollmentSweepWindowController controller(
        scheduler, [this] { return screen; }, &panels);
    controller.show(EnrollmentSweepDirection::down);
    QWidget* first = controller.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->geometry(), QRect(0, 0, 800, 500));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    const auto id = static_cast<platform::NativeWindowId>(first->winId());
    EXPECT_EQ(panels.panelRequests[id], 1);  // above, sticky, out of the task bar
    // The fake tells apart a window with no entry, an entry without a region and an empty region.
    // The first two have to be ruled out before the value is read, and only the last means that no
    // point takes input.
    ASSERT_TRUE(panels.inputRegions.contains(id));
    ASSERT_TRUE(panels.inputRegions[id].has_value());
    EXPECT_TRUE(panels.inputRegions[id]->empty());  // clicks pass through everywhere

    scheduler.advance(1s);
    // A QPointer turns null when its widget is destroyed, so the check below works whether the old
    // window is deleted at once or just hidden first.
    const QPointer<QWidget> replaced = first;
    controller.show(EnrollmentSweepDirection::left);
    QWidget* second = controller.window();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(!replaced || !replaced->isVisible());  // the first is gone at once
    EXPECT_TRUE(second->isVisible());
    scheduler.advance(1s);  // 1.6 s after the first show: the first task must not touch the second
    EXPECT_EQ(controller.window(), second);
    EXPECT_TRUE(second->isVisible());
    // Now 2.599 s after the first show and 1.599 s after the second, one millisecond before the
    // second window is due to go.
    scheduler.advance(599ms);
    EXPECT_EQ(controller.window(), second);
    scheduler.advance(1ms);
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_FALSE(controller.isDismissPending());
}

TEST_F(SweepWindowTest, HideEndsTheSweepAtOnceAndItsTaskDoesNothingLater) {
    EnrollmentSweepWindowController controller(
        scheduler, [this] { return screen; }, &panels);
    controller.hide();  // nothing shown: nothing happens
    controller.show(EnrollmentSweepDirection::down);
    ASSERT_NE(controller.window(), nullptr);
    scheduler.advance(500ms);
    controller.hide();
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_FALSE(controller.isDismissPending());
    scheduler.advance(500ms);
    controller.show(EnrollmentSweepDirection::up);
    // The clock reaches 2.2 s. The hidden sweep was due at 1.6 s, while the new one, shown at 1 s,
    // stays until 2.6 s, so a window still standing means the old task did not touch it.
    scheduler.advance(1200ms);  // past the hidden sweep's 1.6 s
    EXPECT_NE(controller.window(), nullptr);
}

TEST_F(SweepWindowTest, NothingIsShownWithoutATargetScreenOrACompositor) {
    struct Case {
        const char* name;
        bool screen;
        bool compositor;
    };
    for (const Case c : {Case{"no target screen", false, true}, Case{"no compositor", true, false}}) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture, so the screen and the compositor are restored before one
        // of them is taken away again.
        screen = Rect{0, 0, 800, 500};
        panels.compositor = true;
        EnrollmentSweepWindowController controller(
            scheduler, [this] { return screen; }, &panels);
        controller.show(EnrollmentSweepDirection::down);
        // Makes sure a window was up, so that the null at the end shows a removal and not a first
        // show that failed.
        ASSERT_NE(controller.window(), nullptr);
        if (!c.screen) screen.reset();
        panels.compositor = c.compositor;
        // The sweep already up is removed; no new one comes.
        controller.show(EnrollmentSweepDirection::down);
        EXPECT_EQ(controller.window(), nullptr);
        EXPECT_FALSE(controller.isDismissPending());
    }
}

TEST_F(SweepWindowTest, DestroyingTheControllerLeavesItsPendingTaskHarmless) {
    // Held by pointer so it can be destroyed in mid-test while the scheduler and its queued task
    // live on.
    auto controller = std::make_unique<EnrollmentSweepWindowController>(
        scheduler, [this] { return screen; }, &panels);
    controller->show(EnrollmentSweepDirection::down);
    controller.reset();
    // Runs past the 1.6 s at which the window would have been dismissed. Nothing is compared
    // afterwards; the test passes when the task runs without a crash.
    scheduler.advance(2s);  // the dismissal finds no controller
    SUCCEED();
}

}  // namespace
}  // namespace tavi::test
