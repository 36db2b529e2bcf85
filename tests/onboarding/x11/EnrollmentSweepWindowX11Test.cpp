// The sweep's window on a real X server (Xvfb) under a real window manager
// (openbox), both started by scripts/with-services.
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"
#include "tests/overlay/CompositorAnswer.hpp"
#include "tests/overlay/OverlayQtSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/X11Probe.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavi::test {
namespace {

// Shows the enrollment sweep on an actual display and asks the server, over a separate Xlib
// connection, what became of its window. SetUp takes a turn on the display, starts Qt on xcb and
// records the primary screen's geometry, which the tests hand to the controller as the area to
// cover. Two kinds of time run side by side: spinQtUntil waits in real time for the server and the
// window manager, while the sweep's own timing moves only when a test advances the manual
// scheduler.
class EnrollmentSweepWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = ::tavi::test::x11Unavailable(true)) GTEST_SKIP() << *why;
        const char* display = std::getenv("DISPLAY");
        displayName = display;
        turn.emplace("x11" + displayName);  // clicks and stacking are server-wide
        if (!overlayApplication("xcb")) GTEST_SKIP() << "another Qt platform runs in this process";
        x = XOpenDisplay(displayName.c_str());
        ASSERT_NE(x, nullptr);
        panels = std::make_unique<platform::X11PanelWindows>(displayName);
        ASSERT_TRUE(panels->isConnected());
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        frame = Rect{static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
                     static_cast<double>(g.height())};
    }
    // gtest calls this after a skipped SetUp too, and the skips come before XOpenDisplay, so x can
    // still be null here.
    void TearDown() override {
        if (x) XCloseDisplay(x);
    }

    bool isViewable(Window w) { return ::tavi::test::isViewable(x, w); }
    int inputRectangles(Window w) { return static_cast<int>(::tavi::test::shapeRectangles(x, w, ShapeInput).size()); }
    Window frameOf(Window w) { return ::tavi::test::frameOf(x, w); }
    std::string displayName;
    // Declared before panels, so it is destroyed after them: the turn on the display is still held
    // while their connection goes away.
    std::optional<ServiceTurn> turn;
    // Virtual time: a loaded machine must not end the sweep before the server has shown it.
    ManualScheduler scheduler;
    Display* x = nullptr;
    std::unique_ptr<platform::X11PanelWindows> panels;
    Rect frame;
};

TEST_F(EnrollmentSweepWindowX11Test, TheSweepIsMappedOverTheScreenWithAnEmptyInputShape) {
    // Reports a compositor whether or not one runs, because without one the controller would
    // create no window to examine.
    CompositorAnswer withCompositor(*panels, true);
    EnrollmentSweepWindowController controller(
        scheduler, [this] { return frame; }, &withCompositor);
    controller.show(EnrollmentSweepDirection::down);
    ASSERT_NE(controller.window(), nullptr);
    const auto window = static_cast<Window>(controller.window()->winId());
    ASSERT_TRUE(spinQtUntil([&] { return isViewable(window); })) << "the sweep's window was not mapped";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x, window, &attributes));
    EXPECT_EQ(attributes.width, static_cast<int>(frame.width));  // the whole screen
    EXPECT_EQ(attributes.height, static_cast<int>(frame.height));
    EXPECT_EQ(inputRectangles(window), 0);  // an empty input shape: takes no pointer anywhere
    // The window manager copies the shape onto its frame when told; clicks land by the frame's copy.
    const MonoTime shown = scheduler.now();
    ASSERT_TRUE(spinQtUntil(
        [&] {
            // Virtual time moves while polling so that the controller's own managed-window poll
            // can fire, but it stops at about a second, well short of the 1.6 s at which the sweep
            // would close its window. After that the loop goes on waiting in real time only.
            if (scheduler.now() - shown < std::chrono::milliseconds(1000)) {
                scheduler.advance(EnrollmentSweepWindowController::managedPollInterval);
            }
            // Asks about the frame, not the client window, whose own shape was already checked
            // above.
            return inputRectangles(frameOf(window)) == 0;
        },
        5000))
        << "the window manager's frame still takes clicks";

    // It goes by itself after 1.6 s.
    scheduler.advance(shown + std::chrono::milliseconds(1599) - scheduler.now());
    // The advance before this subtracts what the polling used up: after 300 ms of polling it adds
    // 1299 ms, landing on 1599 ms after the show either way.
    EXPECT_NE(controller.window(), nullptr);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(controller.window(), nullptr);
    // The controller lets go of its window at once, but the server handles the unmapping later, so
    // this has to wait.
    EXPECT_TRUE(spinQtUntil([&] { return !isViewable(window); }, 5000));
}

TEST_F(EnrollmentSweepWindowX11Test, WithoutACompositorNothingIsShown) {
    // Uses the real answer here, so the test only means something on a server without a
    // compositing manager.
    if (panels->hasCompositor()) GTEST_SKIP() << "a compositing manager runs on " << displayName;
    EnrollmentSweepWindowController controller(
        scheduler, [this] { return frame; }, panels.get());
    controller.show(EnrollmentSweepDirection::down);
    EXPECT_EQ(controller.window(), nullptr) << "a translucent window would paint the screen black";
}

}  // namespace
}  // namespace tavi::test
