/*
 * Drives ScanAnimationHostView through its media changes and checks when it shows the still and
 * when a clip frame. Time moves only when a test advances the manual scheduler, so each step
 * between asking for a clip and seeing its frame can be checked by itself. Fake clips made of
 * plain red shades let a single pixel tell which frame is on screen, and the count of live readers
 * shows when a clip is let go. One test puts decoding on a manual pool, and the last plays the
 * build's real clips through OpenCV.
 */
#include <gtest/gtest.h>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/platform/media/fake/FakeClipPlayer.hpp"
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"
#include "tests/kit/KitTestSupport.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

using Showing = ScanAnimationHostView::Showing;

platform::Image solid(std::uint8_t red) { return *platform::Image::filled(8, 8, red, 0, 0); }

class ScanAnimationHostViewTest : public ::testing::Test {
protected:
    ScanAnimationHostViewTest() {
        test::kitApplication();
        // Three frames at 10 per second, so each lasts 100 ms: red is 10 at the start, 20 after
        // 100 ms and 30 after 200 ms. The failure clip's shades start at 200, so the two clips
        // can't be confused.
        clips.clips["unlockanimation.mp4"] = {{solid(10), solid(20), solid(30)}, 10};
        clips.clips["unsuccessfulunlockanimation.mp4"] = {{solid(200), solid(210)}, 10};
    }

    // With a null pool, opening and decoding go through the scheduler, so running it is enough to
    // bring up a frame.
    std::unique_ptr<ScanAnimationHostView> makeView() {
        return std::make_unique<ScanAnimationHostView>(scheduler, clips, nullptr, scanMediaDirectory());
    }
    static int red(const ScanAnimationHostView& v) { return v.clipFrame().pixelColor(0, 0).red(); }

    ManualScheduler scheduler;
    platform::FakeClipPlayer clips;
};

TEST_F(ScanAnimationHostViewTest, IdleShowsTheStillAndNeverOpensAClip) {
    auto view = makeView();
    ASSERT_FALSE(view->stillImage().isNull()) << "the build draws unlockstatic.png into " << scanMediaDirectory();
    view->showMedia(ScanMedia::idle);
    scheduler.advance(1s);
    EXPECT_EQ(view->showing(), Showing::still);
    EXPECT_TRUE(clips.opened.empty());
}

TEST_F(ScanAnimationHostViewTest, ClipIsRevealedWhenItsFirstFrameIsDecodedThenPlaysOnceAndHolds) {
    auto view = makeView();
    view->showMedia(ScanMedia::idle);
    view->showMedia(ScanMedia::success);
    EXPECT_EQ(view->showing(), Showing::still);  // nothing decoded yet: the still stays
    scheduler.runUntilIdle();
    EXPECT_EQ(view->showing(), Showing::clip);
    EXPECT_EQ(red(*view), 10);
    scheduler.advance(100ms);
    EXPECT_EQ(red(*view), 20);
    scheduler.advance(100ms);
    EXPECT_EQ(red(*view), 30);
    scheduler.advance(5s);
    EXPECT_EQ(red(*view), 30);  // the last frame holds
    EXPECT_FALSE(view->isPlaying());
    // The reader is gone while the last frame still shows, so the held picture must not depend on
    // an open reader.
    EXPECT_EQ(clips.liveReaders(), 0);

    view->showMedia(ScanMedia::success);  // the same media: not restarted
    scheduler.advance(1s);
    EXPECT_EQ(red(*view), 30);
    EXPECT_EQ(clips.opened.size(), 1u);
}

TEST_F(ScanAnimationHostViewTest, SwitchingClipsStartsTheOtherFromItsFirstFrameWithoutAnEmptyFrame) {
    auto view = makeView();
    view->showMedia(ScanMedia::success);
    // Half a frame's time: the success clip shows its first frame and is still playing, so its
    // reader is open when the switch comes.
    scheduler.advance(50ms);
    view->showMedia(ScanMedia::failure);
    EXPECT_EQ(clips.liveReaders(), 0);          // the success reader was released first
    EXPECT_EQ(view->showing(), Showing::clip);  // the old frame stays until the new one is there
    scheduler.runUntilIdle();
    EXPECT_EQ(clips.liveReaders(), 1);
    EXPECT_EQ(red(*view), 200);
    view->showMedia(ScanMedia::idle);
    EXPECT_EQ(view->showing(), Showing::still);
    EXPECT_FALSE(view->isPlaying());
}

TEST_F(ScanAnimationHostViewTest, IdleWithinTheFallbackDelayCancelsTheReveal) {
    auto view = makeView();
    view->showMedia(ScanMedia::success);
    // The scheduler has not run since the request for success, so that work is still waiting when
    // idle arrives.
    view->showMedia(ScanMedia::idle);
    scheduler.advance(1s);
    EXPECT_FALSE(view->isClipRevealed());
    EXPECT_EQ(view->showing(), Showing::still);
}

TEST_F(ScanAnimationHostViewTest, AClipThatCannotPlayLeavesTheStillInsteadOfAnEarlierClip) {
    auto view = makeView();
    view->showMedia(ScanMedia::failure);
    scheduler.runUntilIdle();
    ASSERT_EQ(view->showing(), Showing::clip);
    // A failure frame has been shown by now; revealing the clip area without a new frame would
    // bring it back.
    view->showMedia(ScanMedia::idle);

    clips.clips.erase("unlockanimation.mp4");  // the success clip is missing
    view->showMedia(ScanMedia::success);
    scheduler.advance(1s);
    EXPECT_EQ(view->showing(), Showing::still);
    // The current media is what was asked for, even when its clip can't be shown.
    EXPECT_EQ(view->currentMedia(), ScanMedia::success);

    // A clip without a single frame is no better.
    clips.clips["unsuccessfulunlockanimation.mp4"] = {{}, 10};
    view->showMedia(ScanMedia::failure);
    scheduler.advance(1s);
    EXPECT_EQ(view->showing(), Showing::still);
    EXPECT_FALSE(view->isClipRevealed());
}

TEST_F(ScanAnimationHostViewTest, ClipsAreOpenedAndDecodedOnThePoolNeverOnTheMainExecutor) {
    ManualTaskPool pool;
    auto view = std::make_unique<ScanAnimationHostView>(scheduler, clips, &pool, scanMediaDirectory());
    view->showMedia(ScanMedia::success);
    scheduler.advance(50ms);
    EXPECT_TRUE(clips.opened.empty());  // the main executor neither opens nor decodes
    EXPECT_EQ(view->showing(), Showing::still);
    pool.runAll();
    EXPECT_EQ(clips.opened.size(), 1u);
    // The pool's result reaches the view through the scheduler, so both must run, pool first,
    // before the frame shows.
    scheduler.runUntilIdle();
    EXPECT_EQ(view->showing(), Showing::clip);
    EXPECT_EQ(red(*view), 10);
    scheduler.advance(100ms);  // the next frame's turn: asked of the pool
    EXPECT_EQ(red(*view), 10);
    pool.runAll();
    scheduler.runUntilIdle();
    EXPECT_EQ(red(*view), 20);

    // Stopped, then gone, while a frame is being decoded: the frame finds no
    // view and the reader is released with the job.
    scheduler.advance(100ms);
    // Makes sure a decode is really waiting; otherwise the teardown below would test nothing.
    ASSERT_EQ(pool.pendingCount(), 1u);
    view->showMedia(ScanMedia::idle);
    EXPECT_EQ(view->showing(), Showing::still);
    view.reset();
    pool.runAll();
    scheduler.runUntilIdle();
    EXPECT_EQ(clips.liveReaders(), 0);
}

TEST_F(ScanAnimationHostViewTest, PlaysTheBuildsOwnClipsThroughOpenCv) {
    platform::OpenCvClipPlayer real;
    ScanAnimationHostView view(scheduler, real, nullptr, scanMediaDirectory());
    for (ScanMedia media : {ScanMedia::success, ScanMedia::failure}) {
        view.showMedia(media);
        scheduler.runUntilIdle();
        ASSERT_EQ(view.showing(), Showing::clip) << word(media);
        const QImage first = view.clipFrame();
        // Simulated time, so nothing waits three real seconds; it has to outlast each clip for the
        // playing check to hold.
        scheduler.advance(3s);
        EXPECT_FALSE(view.isPlaying());
        EXPECT_NE(view.clipFrame(), first);  // it played on to a different last frame
        EXPECT_EQ(view.clipFrame().size(), QSize(240, 240));
    }
}

}  // namespace
}  // namespace tavi
