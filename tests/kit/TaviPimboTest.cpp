/*
 * Tests the animated figure: its moods, timed poses, drawing bounds and the stored switch that
 * shows or hides it. Animators run on a ManualScheduler, so time moves only through advance() and
 * a pose can be read at an exact millisecond. The random draw behind blinking is replaced by a
 * fixed number. Views are checked for keeping a single blink loop through mood changes and for
 * containing what the painter draws. At the end a toggle row and a cameo share one store, and a
 * click on the first must reach the second.
 */
#include <gtest/gtest.h>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/kit/TaviPimbo.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"
#include "tests/kit/KitTestSupport.hpp"

#include <QPainter>
#include <string>

using namespace std::chrono_literals;

namespace tavi {
namespace {

TEST(PimboTest, MoodsAndFrames) {
    ASSERT_EQ(PimboMoods::allCases.size(), 11u);
    for (PimboMood mood : PimboMoods::allCases) {
        EXPECT_EQ(PimboMoods::fromRawValue(PimboMoods::rawValue(mood)), mood);
    }
    EXPECT_FALSE(PimboMoods::fromRawValue("Idle"));
    EXPECT_FALSE(PimboMoods::fromRawValue(""));
    int looping = 0;
    for (PimboMood mood : PimboMoods::allCases) looping += PimboMoods::loops(mood) ? 1 : 0;
    EXPECT_EQ(looping, 5);
    EXPECT_TRUE(PimboMoods::loops(PimboMood::waving));
    EXPECT_FALSE(PimboMoods::loops(PimboMood::done));
    // The width is 1.75 times the size, 1.75 * 16 = 28, and the height 1.42 times the size.
    EXPECT_EQ(PimboPainter::frameFor(16), QSizeF(28, 1.42 * 16));
}

// Fixes the size at 40 so that the animator tests vary only what affects motion: mood, glow and
// reduced motion.
PimboLook lookOf(PimboMood mood, bool glow = false, bool reduce = false) {
    PimboLook look;
    look.mood = mood;
    look.size = 40;
    look.glow = glow;
    look.reduceMotion = reduce;
    return look;
}

TEST(PimboAnimatorTest, DoneHopsOnceLandsAfter160msAndNeverBlinks) {
    ManualScheduler scheduler;
    // The lambda stands for a random draw from 0 to 1 that sets the wait before a blink. In the
    // tests below 0 gives 2.5 s, 0.5 gives 4 s and 1 gives 5.5 s.
    PimboAnimator animator(scheduler, lookOf(PimboMood::done), [] { return 0.0; });
    animator.appear();
    scheduler.advance(100ms);
    EXPECT_GT(animator.pose().hop, 0.5);  // in the air
    scheduler.advance(60ms);              // lands now
    const double atLanding = animator.pose().hop;
    scheduler.advance(2s);
    // Landing starts the way back down instead of snapping to 0, so the hop is compared with its
    // value at landing and then expected to settle close to 0.
    EXPECT_LT(animator.pose().hop, atLanding);
    EXPECT_NEAR(animator.pose().hop, 0.0, 0.01);
    EXPECT_EQ(animator.pose().phase, 0.0);  // no loop without glow
    // Twenty steps of 500 ms cover ten seconds, well past the longest wait of 5.5 s before a
    // blink.
    for (int i = 0; i < 20; ++i) {
        scheduler.advance(500ms);
        EXPECT_EQ(animator.pose().blink, 0.0);
    }
}

TEST(PimboAnimatorTest, WavingSwingsEveryHalfSecondAndBlinks) {
    ManualScheduler scheduler;
    PimboAnimator animator(scheduler, lookOf(PimboMood::waving), [] { return 0.0; });
    animator.appear();
    EXPECT_EQ(animator.pose().phase, 0.0);
    // The phase climbs from 0 to 1 in 320 ms and returns in the next 320 ms, so one full swing
    // takes 640 ms.
    scheduler.advance(320ms);
    EXPECT_NEAR(animator.pose().phase, 1.0, 1e-6);  // one duration each way
    scheduler.advance(320ms);
    EXPECT_NEAR(animator.pose().phase, 0.0, 1e-6);
    // With the random draw at 0 the first blink comes 2.5 s after appearing.
    scheduler.advance(2500ms - 640ms + 70ms);
    // 640 ms have already passed, so the subtraction brings the clock to 2570 ms: the 2500 ms wait
    // plus 70 ms for the eyes to close.
    EXPECT_NEAR(animator.pose().blink, 1.0, 1e-6);
    // A further 110 and 70 ms bring the eyes fully open again, at 2750 ms.
    scheduler.advance(110ms);
    scheduler.advance(70ms);
    EXPECT_NEAR(animator.pose().blink, 0.0, 1e-6);
}

TEST(PimboAnimatorTest, ReduceMotionStillsTheFigureButNotTheEyes) {
    ManualScheduler scheduler;
    PimboAnimator animator(scheduler, lookOf(PimboMood::waving, true, true), [] { return 1.0; });
    animator.appear();
    scheduler.advance(160ms);
    EXPECT_EQ(animator.pose().hop, 0.0);
    // Without reduced motion a waving figure would be in mid-swing at 160 ms, so a phase of
    // exactly 0 shows that the loop never started.
    EXPECT_EQ(animator.pose().phase, 0.0);
    scheduler.advance(5500ms - 160ms + 70ms);  // the random draw at 1 waits 5.5 s
    EXPECT_NEAR(animator.pose().blink, 1.0, 1e-6);
}

TEST(PimboAnimatorTest, BlinkLoopsAreCountedAndEndWithTheFigure) {
    ManualScheduler scheduler;
    // The counter is shared by the animators of the whole process, so tests compare against its
    // value at the start and not against 0.
    const int before = PimboAnimator::liveBlinkLoops();
    {
        PimboAnimator idle(scheduler, lookOf(PimboMood::idle), [] { return 0.5; });
        idle.appear();
        EXPECT_EQ(PimboAnimator::liveBlinkLoops(), before + 1);
        scheduler.advance(2s);  // in the middle of the 4 s wait
        idle.disappear();
        EXPECT_EQ(PimboAnimator::liveBlinkLoops(), before);
        scheduler.advance(10s);
        EXPECT_EQ(idle.pose().blink, 0.0);  // no blink after it went
        EXPECT_EQ(idle.pose().phase, 0.0);  // idle without glow has no loop
        // disappear() must also cancel the pending wait. A callback left in the scheduler could
        // run after the animator is destroyed at the end of the block.
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
    // A glowing idle figure breathes at 1.6 s each way.
    PimboAnimator glowing(scheduler, lookOf(PimboMood::idle, true), [] { return 0.5; });
    glowing.appear();
    scheduler.advance(1600ms);
    EXPECT_NEAR(glowing.pose().phase, 1.0, 1e-6);
    // A sleeping figure never changes.
    PimboAnimator sleeping(scheduler, lookOf(PimboMood::sleeping), [] { return 0.0; });
    sleeping.appear();
    // Thirty steps of 250 ms make 7.5 s. With the draw at 0 a blinking figure would have closed
    // its eyes after 2.5 s.
    for (int i = 0; i < 30; ++i) {
        scheduler.advance(250ms);
        const PimboPose pose = sleeping.pose();
        EXPECT_EQ(pose.phase + pose.hop + pose.blink, 0.0);
    }
}

TEST(PimboViewTest, ChangingTheMoodReplacesTheFigureKeepingOneBlinkLoop) {
    test::kitApplication();
    ManualScheduler scheduler;
    FixedDesktopPreferences desktop;
    const int before = PimboView::liveBlinkLoops();
    PimboView view(scheduler, PimboMood::waving, 15, false, false, false, desktop);
    EXPECT_EQ(view.figureFrame().size(), QSizeF(1.75 * 15, 1.42 * 15));
    // The view is allowed to be larger than the figure's frame, which leaves a margin for parts
    // drawn outside it.
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(view.size())).contains(view.figureFrame()));
    view.show();
    EXPECT_EQ(PimboView::liveBlinkLoops(), before + 1);
    scheduler.advance(100ms);
    EXPECT_GT(view.animator().pose().hop, 0.0);
    view.setMood(PimboMood::idle);
    EXPECT_EQ(view.animator().look().mood, PimboMood::idle);
    // The new mood starts from a resting pose instead of inheriting the hop under way. The old
    // blink loop must end as the new one begins, which keeps the count at one more than before.
    EXPECT_EQ(view.animator().pose().hop, 0.0);
    EXPECT_EQ(PimboView::liveBlinkLoops(), before + 1);
    view.hide();
    EXPECT_EQ(PimboView::liveBlinkLoops(), before);
}

TEST(PimboViewTest, EverythingTheFigureDrawsFitsInItsView) {
    test::kitApplication();
    ManualScheduler scheduler;
    FixedDesktopPreferences desktop;
    struct Look {
        PimboMood mood;
        bool glow;
        bool hat;
    };
    const Look looks[] = {
        {PimboMood::happy, true, true},  {PimboMood::waving, true, false},   {PimboMood::surprised, true, true},
        {PimboMood::done, false, false}, {PimboMood::waiting, false, false}, {PimboMood::thinking, true, false},
    };
    // Turns true once a drawing leaves the bare frame. Without it, the containment checks could
    // pass on looks that never need the margin.
    bool beyondFrame = false;
    for (double size : {15.0, 19.2, 40.0}) {
        for (const Look& l : looks) {
            SCOPED_TRACE(std::string(PimboMoods::rawValue(l.mood)) + " at " + std::to_string(size));
            PimboView view(scheduler, l.mood, size, false, l.glow, l.hat, desktop);
            const QRectF frame = view.figureFrame();
            // Drawn on a canvas larger than the view, at the view's place in it.
            const QPoint origin(view.width(), view.height());
            // Three times the view in each direction, with the view's place in the middle, so that
            // drawing past an edge is recorded and not clipped away.
            QImage canvas(view.size() * 3, QImage::Format_ARGB32_Premultiplied);
            for (double phase : {0.0, 1.0}) {
                for (double hop : {0.0, 1.0, 1.3}) {  // a spring overshoots its hop
                    canvas.fill(Qt::transparent);
                    {
                        // The inner block ends the painter before the pixels are read from the
                        // image.
                        QPainter painter(&canvas);
                        PimboLook look = view.animator().look();
                        PimboPainter::paint(painter, frame.translated(origin), look, PimboPose{phase, 0, hop});
                    }
                    QRect drawn;
                    for (int y = 0; y < canvas.height(); ++y) {
                        for (int x = 0; x < canvas.width(); ++x) {
                            // Grows the bounds by each pixel that is not fully transparent, so the
                            // faintest edge of the glow counts as drawn.
                            if (qAlpha(canvas.pixel(x, y)) > 0) drawn |= QRect(x, y, 1, 1);
                        }
                    }
                    ASSERT_FALSE(drawn.isEmpty());
                    // Back to the view's own coordinates, which is what rect() and the frame are
                    // given in.
                    drawn.translate(-origin);
                    EXPECT_TRUE(view.rect().contains(drawn))
                        << "drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                        << " in " << view.width() << "x" << view.height();
                    // toAlignedRect() rounds the frame outwards to whole pixels, so a partly
                    // covered edge pixel does not count as leaving it.
                    beyondFrame |= !frame.toAlignedRect().contains(drawn);
                }
            }
        }
    }
    EXPECT_TRUE(beyondFrame);  // the glow and the hop's extras do reach past the bare frame
}

TEST(PimboPreferenceTest, ReadsOnlyBooleansAndTheCameoFollowsTheKey) {
    test::kitApplication();
    platform::FakeUserDefaults store;
    EXPECT_TRUE(TaviPimboPreference::isVisible(store));
    // The second argument is the answer used when the key holds no Boolean; left out, it is true.
    EXPECT_FALSE(TaviPimboPreference::isVisible(store, false));
    ASSERT_TRUE(store.setString("tavi.pimbo.visible", "no"));
    EXPECT_TRUE(TaviPimboPreference::isVisible(store));  // not a Boolean: the fallback
    // An integer 0 must not be read as false, so the figure stays visible.
    ASSERT_TRUE(store.setInteger("tavi.pimbo.visible", 0));
    EXPECT_TRUE(TaviPimboPreference::isVisible(store));
    ASSERT_TRUE(store.removeObject("tavi.pimbo.visible"));

    // The row and the cameo share these defaults and do not know each other. A click writes the
    // key, and the cameo changes because it follows that key.
    TaviKitDefaults defaults(store);
    ManualScheduler scheduler;
    FixedDesktopPreferences desktop;
    TaviPimboToggleRow row(defaults);
    TaviPimboCameo cameo(scheduler, PimboMood::waving, 15, defaults, true, desktop);
    EXPECT_TRUE(row.toggle()->isOn());
    EXPECT_TRUE(cameo.showsMascot());
    row.toggle()->click();
    EXPECT_EQ(store.boolValue("tavi.pimbo.visible"), false);
    EXPECT_FALSE(cameo.showsMascot());
    EXPECT_FALSE(row.toggle()->isOn());
    row.toggle()->click();
    EXPECT_TRUE(cameo.showsMascot());
}

}  // namespace
}  // namespace tavi
