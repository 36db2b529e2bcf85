// The looping clip view on scripted clips in virtual time, and the
// onboarding's two generated clips read back with the real decoder.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/onboarding/LoopingVideoView.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/platform/media/fake/FakeClipPlayer.hpp"
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"
#include "tests/kit/KitTestSupport.hpp"

using namespace std::chrono_literals;

namespace tavi::test {
namespace {

using State = LoopingVideoView::State;

platform::Image solid(std::uint8_t red) { return *platform::Image::filled(8, 8, red, 0, 0); }

class LoopingVideoViewTest : public ::testing::Test {
protected:
    LoopingVideoViewTest() {
        kitApplication();
        // 10 fps: idle plays 0.3 s, logo 0.2 s.
        clips.clips["idleanimation.mp4"] = {{solid(10), solid(20), solid(30)}, 10};
        clips.clips["logoanimation.mp4"] = {{solid(100), solid(110)}, 10};
        clips.clips["empty.mp4"] = {{}, 10};
    }
    static int red(const LoopingVideoView& v) {
        return v.currentFrame().isNull() ? -1 : v.currentFrame().pixelColor(0, 0).red();
    }

    ManualScheduler scheduler;
    platform::FakeClipPlayer clips;
    LoopingVideoView view{scheduler, &clips, "/media"};
};

TEST_F(LoopingVideoViewTest, PlaysOnceHoldsTheLastFrameForThePauseThenStartsAgainWithoutReopening) {
    view.load("idleanimation", 2);
    EXPECT_EQ(clips.opened, std::vector<std::string>{"idleanimation.mp4"});
    EXPECT_EQ(view.state(), State::playing);
    EXPECT_EQ(red(view), 10);
    scheduler.advance(100ms);
    EXPECT_EQ(red(view), 20);
    scheduler.advance(100ms);
    EXPECT_EQ(red(view), 30);
    scheduler.advance(100ms);  // the end of the clip: rest on the last frame
    EXPECT_EQ(view.state(), State::resting);
    EXPECT_EQ(red(view), 30);
    EXPECT_TRUE(view.hasPendingRestart());
    scheduler.advance(1999ms);
    EXPECT_EQ(red(view), 30);
    scheduler.advance(1ms);
    EXPECT_EQ(view.state(), State::playing);
    EXPECT_EQ(red(view), 10);
    for (int pass = 0; pass < 3; ++pass) scheduler.advance(2300ms);
    EXPECT_EQ(red(view), 10);            // still looping, in step
    EXPECT_EQ(clips.opened.size(), 1u);  // the frames of the first pass are kept
    EXPECT_EQ(clips.liveReaders(), 0);
}

TEST_F(LoopingVideoViewTest, LoadingAgainFollowsTheRulesForSameNamesOtherNamesAndMissingClips) {
    struct Step {
        Duration after;  // since the previous step
        const char* name;
        double pause;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Duration thenWait;
        int expectedRed;  // -1: empty
        State expectedState;
        std::size_t opened;
    };
    const std::vector<Case> cases = {
        // Same name while playing: not interrupted, the next rest takes the new pause.
        {"same name while playing",
         {{0ms, "idleanimation", 2}, {150ms, "idleanimation", 5}},
         150ms + 4999ms,
         30,
         State::resting,
         1},
        {"same name while playing, after the new pause",
         {{0ms, "idleanimation", 2}, {150ms, "idleanimation", 5}},
         150ms + 5000ms,
         10,
         State::playing,
         1},
        // Same name during a rest: the pending restart keeps its old delay.
        {"same name while resting",
         {{0ms, "idleanimation", 2}, {1300ms, "idleanimation", 5}},
         1000ms,
         10,
         State::playing,
         1},
        // Another name during a rest: the restart is cancelled, the new clip starts at once.
        {"another name while resting",
         {{0ms, "idleanimation", 2}, {1300ms, "logoanimation", 2}},
         0ms,
         100,
         State::playing,
         2},
        {"another name while resting, later",
         {{0ms, "idleanimation", 2}, {1300ms, "logoanimation", 2}},
         1000ms + 200ms,
         110,
         State::resting,
         2},
        // A missing clip: the old one stops, the view stays empty and silent.
        {"missing clip", {{0ms, "idleanimation", 2}, {100ms, "nosuchclip", 2}}, 5s, -1, State::empty, 2},
        {"missing clip asked for again", {{0ms, "nosuchclip", 2}, {100ms, "nosuchclip", 2}}, 5s, -1, State::empty, 1},
        {"a clip without frames", {{0ms, "empty", 2}}, 5s, -1, State::empty, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clips.opened.clear();
        LoopingVideoView v(scheduler, &clips, "/media");
        for (const auto& step : c.steps) {
            scheduler.advance(step.after);
            v.load(step.name, step.pause);
            EXPECT_EQ(v.pauseBetweenLoops(), step.pause);  // always stored
        }
        scheduler.advance(c.thenWait);
        EXPECT_EQ(red(v), c.expectedRed);
        EXPECT_EQ(v.state(), c.expectedState);
        EXPECT_EQ(clips.opened.size(), c.opened);
        EXPECT_EQ(v.currentResourceName(), c.steps.back().name);
    }
}

TEST_F(LoopingVideoViewTest, TeardownAndDestructionLeaveNothingRunning) {
    view.load("idleanimation", 2);
    scheduler.advance(300ms);
    ASSERT_TRUE(view.hasPendingRestart());
    view.teardown();
    EXPECT_FALSE(view.hasPendingRestart());
    EXPECT_EQ(view.state(), State::empty);
    scheduler.advance(5s);
    EXPECT_EQ(red(view), -1);

    auto other = std::make_unique<LoopingVideoView>(scheduler, &clips, "/media");
    other->load("idleanimation", 2);
    scheduler.advance(50ms);
    other.reset();  // frame and restart timers find the view gone
    scheduler.advance(5s);
    EXPECT_EQ(clips.liveReaders(), 0);
}

TEST_F(LoopingVideoViewTest, ShowsTheFrameAspectFitted) {
    clips.clips["wide.mp4"] = {{*platform::Image::filled(40, 20, 255, 255, 255)}, 10};
    view.resize(100, 100);
    view.load("wide", 2);
    const QImage image = grabWidget(view);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(50, 20).alpha(), 0);  // above the letterboxed frame
    EXPECT_EQ(image.pixelColor(50, 80).alpha(), 0);
}

// The generated clips, decoded as the app decodes them.
TEST(OnboardingClipsTest, TheLogoAndUnlockClipsAreShortSquareAndDrawn) {
    kitApplication();
    platform::OpenCvClipPlayer player;
    struct Clip {
        const char* name;
        int side;
    };
    for (const Clip clip : {Clip{"logoanimation", 212}, Clip{"idleanimation", 240}}) {
        SCOPED_TRACE(clip.name);
        auto reader = player.open(scanMediaDirectory() / (std::string(clip.name) + ".mp4"));
        ASSERT_TRUE(reader) << "the build draws the clips into " << scanMediaDirectory();
        std::vector<QImage> frames;
        while (auto frame = (*reader)->nextFrame()) {
            const cv::Mat& m = frame->rgba();
            frames.push_back(
                QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_RGBA8888).copy());
        }
        const double seconds = frames.size() / (*reader)->framesPerSecond();
        EXPECT_GE(seconds, 1.5);
        EXPECT_LE(seconds, 2.5);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().size(), QSize(clip.side, clip.side));
        // A strip of five stills to look at; the last frame (held between passes) is drawn, the corners black.
        const int count = static_cast<int>(frames.size());
        QImage strip(clip.side * 5, clip.side, QImage::Format_RGB32);
        QPainter p(&strip);
        for (int i = 0; i < 5; ++i)
            p.drawImage(i * clip.side, 0, frames[static_cast<std::size_t>(i * (count - 1) / 4)]);
        p.end();
        strip.save(QString::fromStdString(screenshotDir() + "/clip-" + clip.name + ".png"));
        const QImage& last = frames.back();
        int lit = 0;
        for (int y = 0; y < last.height(); y += 4) {
            for (int x = 0; x < last.width(); x += 4) lit += qGray(last.pixel(x, y)) > 80;
        }
        EXPECT_GT(lit, 50);
        EXPECT_LT(qGray(last.pixel(2, 2)), 20);
    }
}

}  // namespace
}  // namespace tavi::test
