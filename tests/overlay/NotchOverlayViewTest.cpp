/*
 * Runs the overlay view against the controller of the shared fixture and checks what it draws,
 * what it reports to the window and when its child views come and go. A test calls makeView(),
 * drives the controller, and then moves time with run(), which advances the scheduler and ticks
 * the view. Positions are in root coordinates, 434 points wide, so the panel is centred on x =
 * 217. The last test walks through the phases in both forms and also writes screenshots.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QRegion>
#include <QPainter>
#include <filesystem>

#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/overlay/NotchOverlayView.hpp"
#include "Tavi/overlay/NotchRetryHintView.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/platform/haptics/fake/FakeHapticFeedback.hpp"
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/overlay/OverlayFixture.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

using Showing = ScanAnimationHostView::Showing;

// Where the overlay's screenshots go: "<build>/screenshots/overlay".
std::string overlayShotDir() { return test::screenshotDir(); }

class OverlayViewTest : public test::OverlayFixture {
protected:
    // Qt allows no widget before an application object exists, so this comes ahead of makeView().
    OverlayViewTest() { test::kitApplication(); }

    // A notched laptop screen: 1512 wide with 656-point strips beside a 200 x 32 notch.
    void useNotchScreen() {
        // 656 + 200 + 656 = 1512. Call this before makeView(), which hands the view the controller
        // that exists at that moment.
        screens->list = {test::notchScreen("eDP-1", {0, 0, 1512, 982}, 32, 656.0, 656.0)};
        makeController();
    }

    // Turns animations back on each time, so a test for Reduce Motion has to switch them off after
    // this call. A view that already exists should be reset first: the new one is built before the
    // assignment destroys the old one.
    void makeView() {
        desktop.animations = true;
        NotchOverlayView::Dependencies deps;
        deps.controller = controller;
        deps.settings = settings;
        deps.clips = &clips;
        deps.haptics = &haptics;
        deps.kitDefaults = &kitDefaults;
        deps.desktop = &desktop;
        // These sizes set the panel's size during onboarding; the screenshot test relies on the
        // enroll heights of 344 at a notch and 350 for a pill.
        deps.onboardingContentSize = [](OnboardingStep step, bool pill) {
            if (step == OnboardingStep::enroll) return pill ? QSizeF(340, 350) : QSizeF(320, 344);
            return pill ? QSizeF(380, 190) : QSizeF(380, 175);
        };
        deps.makeOnboardingView = [](const std::shared_ptr<NotchOnboardingFlow>&, QWidget* parent) -> QWidget* {
            auto* label = new QLabel(QStringLiteral("Onboarding"), parent);
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(QStringLiteral("color: white; font-size: 20px;"));
            return label;
        };
        view = std::make_unique<NotchOverlayView>(scheduler, deps);
        view->show();
    }

    // Scheduled work runs first and the view then takes up the result in a single tick, so run(1s)
    // is one step and not a series of frames. Tests that watch a transition call it in small
    // steps.
    void run(Duration d) {
        scheduler.advance(d);
        view->tick();
    }

    // Writes the view over a light and a dark desktop and returns the dark one.
    QImage shoot(const std::string& name) {
        view->tick();
        // Grabbed once, so the light and the dark picture show the same moment.
        const QImage panel = test::grabWidget(*view);
        QImage result;
        for (bool dark : {false, true}) {
            QImage shot(panel.size(), QImage::Format_ARGB32_Premultiplied);
            shot.fill(dark ? QColor(0x2B, 0x2D, 0x33) : QColor(0xD8, 0xDC, 0xE3));
            QPainter p(&shot);
            p.drawImage(0, 0, panel);
            p.end();
            shot.save(QString::fromStdString(overlayShotDir() + "/" + name + (dark ? "-dark.png" : "-light.png")));
            result = shot;
        }
        return result;
    }

    platform::OpenCvClipPlayer clips;
    platform::FakeHapticFeedback haptics;
    platform::FakeUserDefaults kitStore;
    TaviKitDefaults kitDefaults{kitStore};
    FixedDesktopPreferences desktop;
    // Declared last so that the view goes before the clips, haptics, defaults and preferences
    // whose addresses it was given.
    std::unique_ptr<NotchOverlayView> view;
};

TEST_F(OverlayViewTest, ScanPlaysFromStillToClipAtTheOutcomeAndNeverShowsAnEmptyFrame) {
    makeView();
    controller->arm([] {});
    settle();
    controller->beginScan();
    bool sawClip = false;
    // 40 steps of 50 ms are two seconds of scanning, with the media checked at each step and not
    // just at the end.
    for (int i = 0; i < 40; ++i) {
        run(50ms);
        ASSERT_NE(view->scanMedia()->showing(), Showing::nothing) << i;
        EXPECT_EQ(view->scanMedia()->showing(), Showing::still);
    }
    controller->resolve(true, std::nullopt);
    EXPECT_EQ(view->scanMedia()->currentMedia(), ScanMedia::success);
    for (int i = 0; i < 60; ++i) {  // the hold, the collapse and beyond
        run(50ms);
        const Showing showing = view->scanMedia()->showing();
        ASSERT_NE(showing, Showing::nothing) << i;
        if (controller->phase.get() == NotchPhase::success) {
            // The first step after the outcome is exempt, since the still may stay up until the
            // clip has a decoded frame.
            if (i > 0) {
                EXPECT_EQ(showing, Showing::clip) << i;  // revealed on the first decoded frame
            }
            sawClip |= showing == Showing::clip;
        }
    }
    // Without this the checks in the loop could pass without a clip ever having been seen.
    EXPECT_TRUE(sawClip);
    EXPECT_EQ(controller->phase.get(), NotchPhase::closed);
    EXPECT_EQ(view->scanMedia()->showing(), Showing::still);  // closing restores the still
    // Nothing hovered in this test, so the single haptic is the one for success.
    EXPECT_EQ(haptics.performed, std::vector<platform::HapticPattern>{platform::HapticPattern::levelChange});
}

TEST_F(OverlayViewTest, ReportsWhereThePanelIsDrawnToTheWindow) {
    makeView();
    controller->arm([] {});
    settle();
    run(1s);  // the pill docked and eased into place
    auto rect = window->interactiveContentRect();
    ASSERT_TRUE(rect);
    // A docked pill hangs 3 points below the top edge. Its x is (434 - 80) / 2 = 177.
    EXPECT_DOUBLE_EQ(rect->y, 3);
    EXPECT_DOUBLE_EQ(rect->width, 80);
    EXPECT_DOUBLE_EQ(rect->height, 24);
    EXPECT_DOUBLE_EQ(rect->x, 177);

    // The drawn outline: the pill's own area, nothing of the root around it.
    QRegion outline;
    // The outline comes as a list of rectangles; joined into one region it can be probed point by
    // point. The pill covers y 3 to 27, so (217, 15) is its centre and (217, 40) lies below it.
    for (const QRect& r : view->visibleOutline()) outline += r;
    EXPECT_TRUE(outline.contains(QPoint(217, 15)));
    EXPECT_FALSE(outline.contains(QPoint(178, 4)));  // the rounded corner is cut away
    EXPECT_FALSE(outline.contains(QPoint(217, 40)));
    EXPECT_EQ(outline.boundingRect(), QRect(177, 3, 80, 24));

    controller->disarm();
    run(1s);
    EXPECT_TRUE(view->visibleOutline().empty());  // wholly above the top edge
    rect = window->interactiveContentRect();
    ASSERT_TRUE(rect);
    // Undocked, the whole rectangle sits above y = 0, bottom edge included, but the window still
    // gets a rectangle and not an empty value.
    EXPECT_LT(rect->y + rect->height, 0);  // hidden above the top edge
}

TEST_F(OverlayViewTest, HoverOverAnArmedPanelStartsAScanThroughTheController) {
    useNotchScreen();
    makeView();
    int requests = 0;
    controller->arm([&] { ++requests; });
    settle();
    view->pointerHover(true);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(haptics.performed, std::vector<platform::HapticPattern>{platform::HapticPattern::generic});
    // Leaving the panel must not ask for another scan, so the count stays at 1.
    view->pointerHover(false);
    EXPECT_EQ(requests, 1);
}

TEST_F(OverlayViewTest, RetryHintHoverStartsANewScanAndKeyPromptStaysInsideThePanel) {
    makeView();
    int requests = 0;
    controller->arm([&] { ++requests; });
    settle();
    controller->retryHint.set(RetryHint::hover());
    run(400ms);
    ASSERT_NE(view->retryHintView(), nullptr);
    view->retryHintView()->pointerHover(true);
    EXPECT_EQ(requests, 1);
    // Hovering the hint clears it on the controller at once, while its view stays for the fade and
    // is gone 400 ms later.
    EXPECT_FALSE(controller->retryHint.get());
    run(400ms);
    EXPECT_EQ(view->retryHintView(), nullptr);  // faded out and removed

    controller->retryHint.set(RetryHint::pressKey());
    run(400ms);
    EXPECT_EQ(view->retryHintView(), nullptr);  // never a capsule
    EXPECT_TRUE(view->keyPromptView()->isVisible());
    EXPECT_DOUBLE_EQ(view->keyPromptView()->opacity(), 1);
    // 120 x 28 is the size of a closed pill with the key prompt; without the prompt it is 80 x 24.
    // The prompt is drawn inside the panel, so the panel has to grow for it.
    EXPECT_EQ(view->presentation().panel.size(), QSizeF(120, 28));
    controller->retryHint.set(std::nullopt);
    // 150 ms catches the fade and the shrinking half done; 200 ms later, 350 ms after the hint
    // went, both have ended.
    run(150ms);
    EXPECT_GT(view->keyPromptView()->opacity(), 0);  // fading out with the hint
    EXPECT_LT(view->presentation().panel.width(), 120);
    run(200ms);
    EXPECT_FALSE(view->keyPromptView()->isVisible());
    EXPECT_EQ(view->presentation().panel.size(), QSizeF(80, 24));
}

TEST_F(OverlayViewTest, TheHintTakesThePointerAndTheHintAndMascotGiveTheirDrawnOutlines) {
    makeView();
    controller->arm([] {});
    settle();
    controller->retryHint.set(RetryHint::hover());
    run(400ms);
    ASSERT_NE(view->retryHintView(), nullptr);
    const QRect hint = view->retryHintView()->geometry();
    // The window takes the pointer over the hint, so hovering it can start a scan.
    const auto taken = window->retryHintRect();
    ASSERT_TRUE(taken);
    // The area that takes the pointer has to match the hint's widget exactly, or part of the
    // visible hint would not react.
    EXPECT_EQ(QRectF(taken->x, taken->y, taken->width, taken->height), QRectF(hint));
    // Built afresh on each call, because the outline changes as the hint goes and the mascot
    // comes.
    auto outline = [&] {
        QRegion region;
        for (const QRect& r : view->visibleOutline()) region += r;
        return region;
    };
    // Without a compositor the window's shape is the capsule, not its rectangle.
    EXPECT_TRUE(outline().contains(hint.center()));
    EXPECT_TRUE(outline().contains(QPoint(hint.center().x(), hint.top())));
    // The middle of the top edge belongs to the capsule, while the corners of its rectangle do
    // not.
    EXPECT_FALSE(outline().contains(hint.topLeft()));
    EXPECT_FALSE(outline().contains(hint.bottomRight()));
    controller->retryHint.set(std::nullopt);
    run(400ms);
    EXPECT_FALSE(window->retryHintRect());  // gone, and no longer taking the pointer

    controller->beginScan();
    run(600ms);
    controller->resolve(true, std::nullopt);
    // 400 ms is past the mascot's 0.25 s entrance, so the figure is measured at full size.
    run(400ms);
    TaviPimboCameo* cameo = view->mascot();
    ASSERT_NE(cameo, nullptr);
    ASSERT_TRUE(cameo->isVisible());
    // figureFrame() is relative to the inner mascot widget, so the offsets of that widget and of
    // the cameo around it are added to reach the view's coordinates.
    const QRectF figure = cameo->mascot()->figureFrame().translated(cameo->pos() + cameo->mascot()->pos());
    // The figure hangs 6 points below the panel; its view has room around it.
    EXPECT_NEAR(figure.top(), view->presentation().panel.bottom() + 6, 1);
    EXPECT_NEAR(figure.center().x(), 217, 1);
    const QRect drawn = cameo->geometry();
    EXPECT_TRUE(drawn.contains(figure.toAlignedRect()));
    EXPECT_TRUE(outline().contains(figure.center().toPoint()));
    // (Its top reaches into the panel, which is drawn there anyway.)
    EXPECT_FALSE(outline().contains(QPoint(drawn.left(), static_cast<int>(figure.center().y()))));
    EXPECT_FALSE(outline().contains(QPoint(drawn.right(), static_cast<int>(figure.center().y()))));
    EXPECT_FALSE(outline().contains(drawn.bottomRight()));
    EXPECT_FALSE(outline().contains(figure.bottomLeft().toPoint()));
}

TEST_F(OverlayViewTest, TheSuccessMascotFadesInAndOutWithTheSuccessEaseInOut) {
    for (bool animations : {true, false}) {
        SCOPED_TRACE(animations ? "animated" : "Reduce Motion");
        // The old view goes before its controller is replaced.
        view.reset();
        makeController();
        makeView();
        // Must follow makeView(), which sets this to true.
        desktop.animations = animations;
        controller->arm([] {});
        settle();
        controller->beginScan();
        run(600ms);
        controller->resolve(true, std::nullopt);
        // Ticks without moving the clock, so the mascot is there at the very start of its
        // entrance.
        view->tick();
        TaviPimboCameo* cameo = view->mascot();
        ASSERT_NE(cameo, nullptr);
        // The pair holds the scale first and the opacity second. Half way, the scale is 0.3 + 0.7
        // * 0.5 = 0.65 and the opacity 0.5; with Reduce Motion both are 1 from the first tick.
        auto state = [](TaviPimboCameo* c) { return c->mascot()->entranceState(); };
        // Fading in while growing from 0.3 over 0.25 s, half way at half time.
        EXPECT_NEAR(state(cameo).first, animations ? 0.3 : 1.0, 1e-6);
        EXPECT_NEAR(state(cameo).second, animations ? 0.0 : 1.0, 1e-6);
        run(125ms);
        EXPECT_NEAR(state(cameo).second, animations ? 0.5 : 1.0, 0.02);
        EXPECT_NEAR(state(cameo).first, animations ? 0.65 : 1.0, 0.02);
        run(125ms);
        EXPECT_EQ(state(cameo), (std::pair<double, double>{1.0, 1.0}));

        // The success ends: the mascot leaves the same way, then is gone.
        for (int i = 0; i < 400 && controller->phase.get() == NotchPhase::success; ++i) run(10ms);
        ASSERT_NE(controller->phase.get(), NotchPhase::success);
        EXPECT_EQ(view->mascot(), nullptr);
        if (!animations) {
            EXPECT_EQ(view->leavingMascot(), nullptr);  // at once
            continue;
        }
        TaviPimboCameo* leaving = view->leavingMascot();
        // The same widget is handed over for the exit, so it leaves from the state it had and is
        // not built again.
        ASSERT_EQ(leaving, cameo);
        run(125ms);
        // The exit may have begun up to 10 ms before this count, which is why the tolerance is
        // wider than for the entrance.
        EXPECT_NEAR(state(leaving).second, 0.5, 0.1);
        EXPECT_LT(state(leaving).first, 1.0);
        // 125 + 150 = 275 ms, past the end of the 0.25 s exit.
        run(150ms);
        EXPECT_EQ(view->leavingMascot(), nullptr);
    }
}

TEST_F(OverlayViewTest, TheOnboardingViewShowsOnlyInsideThePanelsRoundedShape) {
    makeView();
    auto flow = std::make_shared<test::ScriptedOnboardingFlow>();
    controller->presentOnboarding(flow);
    settle();
    run(1500ms);
    QWidget* onboarding = view->onboardingView();
    ASSERT_NE(onboarding, nullptr);
    ASSERT_TRUE(onboarding->isVisible());
    const QRect panel = view->presentation().panel.toAlignedRect();
    const QRect frame = onboarding->geometry();
    ASSERT_TRUE(panel.contains(frame.center()));
    // Its corners, which it would fill, lie outside the rounded panel: cut away.
    const QRegion mask = onboarding->mask();
    // A widget without a mask gives an empty region, and the two checks for cut corners would then
    // pass for the wrong reason.
    ASSERT_FALSE(mask.isEmpty());
    // The mask is in the widget's own coordinates, so the frame's origin is taken off the point
    // first.
    EXPECT_TRUE(mask.contains(frame.center() - frame.topLeft()));
    EXPECT_FALSE(mask.contains(QPoint(0, frame.height() - 1)));
    EXPECT_FALSE(mask.contains(QPoint(frame.width() - 1, frame.height() - 1)));
}

TEST_F(OverlayViewTest, ScreenshotsOfEveryPhaseAtANotchAndAsAPill) {
    for (bool notch : {true, false}) {
        const std::string form = notch ? "notch" : "pill";
        SCOPED_TRACE(form);
        // Starts again with a new controller and view, so that no hint, phase or mascot from the
        // group before shows up in the next pictures. The style is set back to original here, and
        // the minimal group changes it afterwards.
        auto fresh = [&] {
            view.reset();
            if (notch) {
                useNotchScreen();
            } else {
                screens->list = {test::pillScreen("HDMI-1", {0, 0, 1920, 1080})};
                makeController();
            }
            settings->unlockAnimationStyle.set(UnlockAnimationStyle::original);
            makeView();
        };
        const QSizeF root = notch ? QSizeF(434, 374) : QSizeF(434, 383);

        fresh();
        controller->arm([] {});
        settle();
        run(1s);
        QImage shot = shoot("closed-" + form);
        EXPECT_EQ(QSizeF(shot.size()), root);
        // Both points lie inside the closed panel: the notch is 32 high from the top edge, and the
        // pill runs from y 3 to 27.
        EXPECT_EQ(shot.pixelColor(217, notch ? 10 : 14), QColor(Qt::black));

        controller->beginScan();
        run(500ms);
        shoot("scanning-pulse-high-" + form);
        EXPECT_FALSE(view->motion().isScanPulseDimmed());
        // Brings the scan to 1000 ms at a notch and 1160 ms as a pill, which is the first beat at
        // 600 or 760 ms plus its 400 ms fade. The picture before, at 500 ms, comes ahead of either
        // beat.
        run(notch ? 500ms : 660ms);  // 0.4 s into the first fade: fully dimmed
        EXPECT_TRUE(view->motion().isScanPulseDimmed());
        shoot("scanning-pulse-low-" + form);

        controller->resolve(true, std::nullopt);
        run(800ms);
        shoot("success-playing-" + form);
        // Now 1600 ms after the outcome, just inside the hold, so the mascot must still be there.
        run(800ms);  // the clip has ended on its tick; the hold is 1.7 s
        shot = shoot("success-mascot-" + form);
        ASSERT_NE(view->mascot(), nullptr);
        EXPECT_TRUE(view->mascot()->isVisible());

        controller->beginScan();
        run(600ms);
        controller->resolve(false, std::nullopt);
        controller->retryHint.set(RetryHint::hover());
        run(1500ms);
        shoot("failure-hint-" + form);
        ASSERT_NE(view->retryHintView(), nullptr);
        // Replaces the hover hint directly, with no empty moment between the two.
        controller->retryHint.set(RetryHint::guidance(ScanGuidance::Advice::moveCloser));
        run(400ms);
        shoot("failure-guidance-" + form);

        // The key prompt shows only in a closed panel, so the failure panel above cannot be
        // reused.
        fresh();
        controller->arm([] {});
        settle();
        controller->retryHint.set(RetryHint::pressKey());
        run(1s);
        shoot("key-prompt-" + form);

        fresh();
        settings->unlockAnimationStyle.set(UnlockAnimationStyle::minimal);
        controller->arm([] {});
        settle();
        controller->beginScan();
        run(500ms);
        shoot("minimal-scanning-" + form);
        controller->resolve(true, std::nullopt);
        run(700ms);
        shoot("minimal-success-" + form);

        fresh();
        auto flow = std::make_shared<test::ScriptedOnboardingFlow>();
        // Set before the flow is presented, so the panel opens at the enroll size from the start.
        flow->step = OnboardingStep::enroll;
        controller->presentOnboarding(flow);
        settle();
        run(1500ms);
        shot = shoot("onboarding-enroll-" + form);
        EXPECT_EQ(view->presentation().panel.height(), notch ? 344 : 350);
    }
}

}  // namespace
}  // namespace tavi
