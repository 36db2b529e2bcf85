// The XTest keyboard against a real X server (Xvfb, started by scripts/with-services).
#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace tavi::platform {
namespace {

using namespace std::chrono_literals;

TEST(XTestKeyboard, RemappedKeysGoBackWhenTheKeyboardGoesAway) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const std::string display = std::getenv("DISPLAY");
    test::ServiceTurn turn("x11" + display);
    const auto before = test::keyboardMapping(display);

    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    {
        XTestKeyboard keyboard(display, 1h);  // never by the timer in this test
        const std::u16string snowman = u"☃";
        ASSERT_TRUE(keyboard.postText(snowman, KeyDirection::down).has_value());
        ASSERT_TRUE(keyboard.postKey(Key::returnKey, KeyDirection::down, false).has_value());
        keyboard.finishTyping();  // releases Return; the map stays lent out for now
        EXPECT_EQ(locker.waitForEntry(5s), std::optional<std::string>("☃"));
        EXPECT_NE(test::keyboardMapping(display), before);
    }
    EXPECT_EQ(test::keyboardMapping(display), before);
}

// Under a window manager that does not reparent, a client's window stays a
// child of the root without the override-redirect flag, which the client may
// set later. That window was mapped when it was mapped: it is not new to a
// lock that began afterwards.
TEST(XTestKeyboard, AWindowGivenTheOverrideRedirectFlagAfterItsMapIsNoNewerForIt) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    auto server = test::PrivateXServer::start();
    if (!server) GTEST_SKIP() << "no X server of our own: " << server.error();
    const std::string display = (*server)->display();
    XTestKeyboard keyboard(display);
    ASSERT_TRUE(keyboard.isTrusted());

    test::X11ScreenLocker client(display, test::X11ScreenLocker::Input::focus,
                                 test::X11ScreenLocker::Window::plainCover);
    ASSERT_TRUE(client.connected());
    client.setOverrideRedirect();
    // Once the keyboard has heard of the map, the window is older than a lock to come.
    const auto heard = [&] { return !keyboard.isLockWindowInFront(BootClock::now() + 1h); };
    for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(heard()) << "the window counts as new for ever";
    EXPECT_FALSE(keyboard.isLockWindowInFront(BootClock::now() + Keyboard::lockWindowLead + 1s));

    // A locker's cover mapped over it after the lock began is the locker's.
    const MonoTime lockBegan = BootClock::now();
    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    EXPECT_TRUE(keyboard.isLockWindowInFront(lockBegan));
}

// Without its map watcher the keyboard can tell no window new, and every lock
// without a screensaver service goes untyped: that is said once, as an error
// with its cause, whether the watcher's connection is refused or cut later.
TEST(XTestKeyboard, AMapWatcherThatIsGoneIsLoggedOnceWithItsCause) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const std::string display = std::getenv("DISPLAY");
    test::ServiceTurn turn("x11" + display);
    using Others = test::ForwardingDisplay::Others;
    // What the keyboard's log says of its watcher: each line with its level.
    const auto watch = [&](Others others) -> std::string {
        ScopedLogCapture logs;
        const auto stops = [&] {
            std::string said;
            for (const auto& record : logs.sink().records()) {
                if (record.message.find("watcher stopped") == std::string::npos) continue;
                said += std::string(record.level == LogLevel::error ? "error: " : "not an error: ") + record.message + ";";
            }
            return said;
        };
        auto forwarding = test::ForwardingDisplay::start(display, others);
        if (!forwarding) return "no forwarding display: " + forwarding.error();
        XTestKeyboard keyboard((*forwarding)->display());
        if (!keyboard.isTrusted()) return "the first connection was not passed through";
        const MonoTime lockBegan = BootClock::now();
        test::X11ScreenLocker locker(display, true);
        if (!locker.holdsGrab()) return "the locker could not grab";
        if (others == Others::passedUntilCut) {
            // The watcher has read what the locker's window brought before the cut.
            const auto heard = [&] { return !keyboard.isLockWindowInFront(BootClock::now() + 1h); };
            for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
            if (!heard() || !keyboard.isLockWindowInFront(lockBegan)) return "no watcher before the cut";
            if (!stops().empty()) return "stopped before the cut";
            (*forwarding)->cut();
            for (int i = 0; i < 500 && stops().empty(); ++i) std::this_thread::sleep_for(10ms);
        }
        const std::string seen = stops() + (keyboard.isLockWindowInFront(lockBegan) ? " a window told new" : "");
        if (others == Others::passedUntilCut) {
            // Xlib ends the process once it finds a connection it holds
            // broken, as closing the cut one would: this case runs in a child
            // process, which tells what it saw and leaves closing nothing.
            std::fprintf(stderr, "[%s]\n", seen.c_str());
            std::_Exit(0);
        }
        return seen;
    };
    EXPECT_EQ(watch(Others::refused),
              "error: no window can be told a screen locker's any more: the X window watcher stopped (the X server "
              "refused a second connection);");
    EXPECT_EXIT(watch(Others::passedUntilCut), testing::ExitedWithCode(0),
        "\\[error: no window can be told a screen locker's any more: the X window watcher stopped \\(the X server "
        "closed its connection\\);\\]");
}

}  // namespace
}  // namespace tavi::platform
