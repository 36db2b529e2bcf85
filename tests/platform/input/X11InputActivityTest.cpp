// The input and display adapters against a real X server (Xvfb, started by
// scripts/with-services).
#include "Tavi/platform/input/linux/X11InputActivity.hpp"
#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace tavi::platform {
namespace {

// Holds the test's own connection, used to cause input. The adapters are given only the display
// name, so what they report has to come through the server.
class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // checks for a null display.
        if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no X server: DISPLAY is not set (run under scripts/with-services)";
        displayName = name;
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    std::string displayName;
    Display* display = nullptr;
};

TEST_F(X11InputTest, PointerLocationFollowsThePointer) {
    X11InputActivity input(displayName);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 123, 45);
    // Waits until the server has handled the move. Without it the adapter, asking separately,
    // could still see the old position.
    XSync(display, False);
    EXPECT_EQ(input.pointerLocation(), (Point{123, 45}));
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 7, 300);
    XSync(display, False);
    EXPECT_EQ(input.pointerLocation(), (Point{7, 300}));
}

TEST_F(X11InputTest, InputRestartsTheIdleTime) {
    X11InputActivity input(displayName);
    // The server counts faked motion as real input, so the idle time starts again from zero.
    XTestFakeRelativeMotionEvent(display, 1, 1, CurrentTime);
    XSync(display, False);
    const double idle = input.secondsSinceLastInput();
    EXPECT_GE(idle, 0.0);
    EXPECT_LT(idle, 1.0);
}

TEST_F(X11InputTest, WithoutAServerNothingIsKnown) {
    X11InputActivity input(":9999");
    // With no server the idle time is 0, the same as just after input, while the display state
    // below is an empty optional and can be told apart.
    EXPECT_EQ(input.secondsSinceLastInput(), 0.0);
    EXPECT_EQ(input.pointerLocation(), Point{});
    DpmsDisplayPower displays(":9999");
    EXPECT_FALSE(displays.displaysAsleep().has_value());
}

TEST_F(X11InputTest, TheServerReportsOneDisplay) {
    DpmsDisplayPower displays(displayName);
    const auto asleep = displays.displaysAsleep();
    ASSERT_TRUE(asleep.has_value());
    EXPECT_EQ(asleep->size(), 1u);
    // Observing starts the adapter's poll; ending it and the adapter stops it.
    auto subscription = displays.observeSleep([](bool) {});
    // Locals are destroyed in reverse order, so the subscription ends before the adapter it came
    // from.
    EXPECT_TRUE(subscription.isActive());
}

}  // namespace
}  // namespace tavi::platform
