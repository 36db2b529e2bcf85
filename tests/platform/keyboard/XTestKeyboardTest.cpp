// The XTest keyboard against a real X server (Xvfb, started by scripts/with-services).
#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/X11MenuProcess.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tavi::platform {
namespace {

using namespace std::chrono_literals;

// Whether the keyboard has heard of the map of every window up now: none is
// new to a lock to come. Its map events come on a thread of its own.
bool heardOfEveryWindow(Keyboard& keyboard) {
    const MonoTime later = BootClock::now() + 1h;
    return !keyboard.lockWindowInFront(later, later).has_value();
}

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
    keyboard.tellByConnectionAlone(getpid());  // this test's lockers and programs run in its process
    ASSERT_TRUE(keyboard.isTrusted());

    test::X11ScreenLocker client(display, test::X11ScreenLocker::Input::focus,
                                 test::X11ScreenLocker::Window::plainCover);
    ASSERT_TRUE(client.connected());
    client.setOverrideRedirect();
    // Once the keyboard has heard of the map, the window is older than a lock to come.
    const auto heard = [&] { return heardOfEveryWindow(keyboard); };
    for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(heard()) << "the window counts as new for ever";
    const MonoTime later = BootClock::now() + Keyboard::lockWindowLead + 1s;
    EXPECT_FALSE(keyboard.lockWindowInFront(later, later).has_value());

    // A locker's cover mapped over it after the lock began is the locker's.
    const MonoTime lockBegan = BootClock::now();
    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    EXPECT_TRUE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value());
}

// Once the keyboard has heard of every window up now: a cover that `probe`
// shows for a moment is found older than a lock to come. The probe stays
// connected, so that its client id is not given to a locker to come.
bool caughtUp(XTestKeyboard& keyboard, test::X11ScreenLocker& probe) {
    if (!probe.show()) return false;
    const auto heard = [&] { return heardOfEveryWindow(keyboard); };
    for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
    const bool caught = heard();
    probe.hide();
    return caught;
}

// A program full screen on one of two monitors, or on the whole root before
// a monitor went away, covers the root as it is now during the lock (with a
// new window, or with its own shown again) and takes the keyboard: it is no
// locker. A fresh locker covering the root as it is now is.
TEST(XTestKeyboard, OnlyAFreshClientCoveringTheRootAsItIsNowIsTheLocker) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    using Window = test::X11ScreenLocker::Window;
    using Cover = test::X11ScreenLocker::Cover;
    const struct {
        const char* name;
        test::PrivateXServer::Options server;
        Window program;
        std::optional<std::pair<int, int>> resizedTo;  // the root's size changed before the lock
    } cases[] = {
        {"full screen on the first of two monitors", {.width = 2560, .height = 800}, Window::firstMonitor, {}},
        {"full screen before a monitor went away",
         {.width = 1280, .height = 800, .resizable = true},
         Window::plainCover,
         std::pair(1024, 768)},
    };
    for (const auto& c : cases) {
        for (const Cover how : {Cover::newWindow, Cover::ownWindow}) {
            SCOPED_TRACE(std::string(c.name) + (how == Cover::newWindow ? ", a new window" : ", its own window"));
            auto server = test::PrivateXServer::start(c.server);
            if (!server && c.server.resizable) TAVI_SKIP_OR_FAIL_ON_CI("no resizable X server: " << server.error());
            ASSERT_TRUE(server) << server.error();
            const std::string display = (*server)->display();
            XTestKeyboard keyboard(display);
            keyboard.tellByConnectionAlone(getpid());  // this test's lockers and programs run in its process
            ASSERT_TRUE(keyboard.isTrusted());
            test::X11ScreenLocker probe(display, test::X11ScreenLocker::Input::none, Window::lockCover);
            test::X11ScreenLocker program(display, test::X11ScreenLocker::Input::focus, c.program);
            ASSERT_TRUE(program.connected());
            if (c.resizedTo) {
                ASSERT_TRUE((*server)->resize(c.resizedTo->first, c.resizedTo->second));
            }
            ASSERT_TRUE(caughtUp(keyboard, probe));

            // The lock begins: whatever shows from now on is new to it.
            const MonoTime lockBegan = BootClock::now() + Keyboard::lockWindowLead;
            ASSERT_TRUE(program.coverTheScreen(how).get()) << "the program did not take the keyboard";
            EXPECT_FALSE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value())
                << "the program passed for the locker";
            program.hide();

            test::X11ScreenLocker locker(display, true);
            ASSERT_TRUE(locker.holdsGrab());
            EXPECT_TRUE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value())
                << "a fresh locker was not recognised";
        }
    }
}

// A full-screen menu holds the keyboard and quits as it starts the lock (a
// launcher's or power menu's Lock); the locker, a process of its own, gets
// the menu's client id from the server. It is still the locker.
TEST(XTestKeyboard, ALockerGivenTheIdOfAMenuThatQuitAsTheLockBeganIsTheLocker) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    auto server = test::PrivateXServer::start();
    ASSERT_TRUE(server) << server.error();
    const std::string display = (*server)->display();
    XTestKeyboard keyboard(display);
    keyboard.tellByConnectionAlone(getpid());  // this test's lockers and programs run in its process
    ASSERT_TRUE(keyboard.isTrusted());
    auto menu = test::X11MenuProcess::start(display);
    ASSERT_TRUE(menu) << menu.error();
    const auto heard = [&] { return heardOfEveryWindow(keyboard); };
    for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(heard());

    const MonoTime lockBegan = BootClock::now() + Keyboard::lockWindowLead;
    const unsigned long menuWindow = (*menu)->window();
    (*menu)->quit();
    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    Display* own = XOpenDisplay(display.c_str());
    ASSERT_NE(own, nullptr);
    const auto clientBits = static_cast<std::uint32_t>(~xcb_get_setup(XGetXCBConnection(own))->resource_id_mask);
    XCloseDisplay(own);
    ASSERT_EQ(locker.window() & clientBits, menuWindow & clientBits) << "the locker got an id of its own";
    EXPECT_TRUE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value());
}

// A program that had a window showing as the lock began, managed or not,
// covers the screen and takes the keyboard during the lock through another X
// connection of its process (Wine opens one for each thread; a library may
// open its own): it is no locker. A fresh process covering the screen after
// the lock began still is.
TEST(XTestKeyboard, AProgramFromBeforeTheLockIsNoLockerThroughAnotherConnectionOfItsProcess) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const std::string servicesDisplay = std::getenv("DISPLAY");
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "its window in the window manager's frame" : "no window manager");
        std::optional<test::ServiceTurn> turn;
        std::unique_ptr<test::PrivateXServer> server;
        std::string display = servicesDisplay;
        if (managed) {
            if (auto why = test::x11Unavailable(true)) {
                std::printf("skipped the managed window: %s\n", why->c_str());
                continue;
            }
            turn.emplace("x11" + servicesDisplay);
        } else {
            auto started = test::PrivateXServer::start();
            ASSERT_TRUE(started) << started.error();
            server = std::move(*started);
            display = server->display();
        }
        std::unique_ptr<Display, int (*)(Display*)> observer(XOpenDisplay(display.c_str()), XCloseDisplay);
        ASSERT_NE(observer, nullptr);
        const auto clientBits =
            static_cast<std::uint32_t>(~xcb_get_setup(XGetXCBConnection(observer.get()))->resource_id_mask);
        XTestKeyboard keyboard(display);
        keyboard.tellByConnectionAlone(getpid());  // this test's lockers and programs run in its process
        ASSERT_TRUE(keyboard.isTrusted());
        test::X11ScreenLocker probe(display, test::X11ScreenLocker::Input::none,
                                    test::X11ScreenLocker::Window::lockCover);
        auto program = test::X11MenuProcess::start(display, test::X11MenuProcess::Shows::windowFirst);
        ASSERT_TRUE(program) << program.error();
        const unsigned long own = (*program)->window();
        if (managed) {
            Display* d = observer.get();
            const auto framed = [&] { return test::frameOf(d, own) != own && test::isViewable(d, own); };
            for (int i = 0; i < 500 && !framed(); ++i) std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(framed()) << "the window manager did not frame the window";
        }
        ASSERT_TRUE(caughtUp(keyboard, probe));

        // The lock begins: its window has been showing for longer than a locker's may lead it.
        const MonoTime lockBegan = BootClock::now() + Keyboard::lockWindowLead;
        const auto cover = (*program)->coverThroughAnotherConnection();
        ASSERT_TRUE(cover) << cover.error();
        ASSERT_NE(*cover & clientBits, own & clientBits) << "the cover came through the window's connection";
        EXPECT_FALSE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value())
            << "the program passed for the locker";
        (*program)->quit();

        auto menu = test::X11MenuProcess::start(display);
        ASSERT_TRUE(menu) << menu.error();
        EXPECT_TRUE(keyboard.lockWindowInFront(lockBegan, lockBegan).has_value())
            << "a fresh process was not taken for the locker";
    }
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
                said +=
                    std::string(record.level == LogLevel::error ? "error: " : "not an error: ") + record.message + ";";
            }
            return said;
        };
        auto forwarding = test::ForwardingDisplay::start(display, others);
        if (!forwarding) return "no forwarding display: " + forwarding.error();
        XTestKeyboard keyboard((*forwarding)->display());
        keyboard.tellByConnectionAlone(getpid());  // this test's lockers and programs run in its process
        if (!keyboard.isTrusted()) return "the first connection was not passed through";
        const MonoTime lockBegan = BootClock::now();
        test::X11ScreenLocker locker(display, true);
        if (!locker.holdsGrab()) return "the locker could not grab";
        if (others == Others::passedUntilCut) {
            // The watcher has read what the locker's window brought before the cut.
            const auto heard = [&] { return heardOfEveryWindow(keyboard); };
            for (int i = 0; i < 500 && !heard(); ++i) std::this_thread::sleep_for(10ms);
            if (!heard() || !keyboard.lockWindowInFront(lockBegan, lockBegan).has_value())
                return "no watcher before the cut";
            if (!stops().empty()) return "stopped before the cut";
            (*forwarding)->cut();
            for (int i = 0; i < 500 && stops().empty(); ++i) std::this_thread::sleep_for(10ms);
        }
        const std::string seen =
            stops() + (keyboard.lockWindowInFront(lockBegan, lockBegan) ? " a window told new" : "");
        if (others == Others::passedUntilCut) {
            // A child process, which tells what it saw and leaves without
            // closing the cut connection.
            std::fprintf(stderr, "[%s]\n", seen.c_str());
            std::_Exit(0);
        }
        return seen;
    };
    EXPECT_EQ(watch(Others::refused),
              "error: no window can be told a screen locker's any more: the X window watcher stopped (the X server "
              "refused a second connection);");
    EXPECT_EXIT(
        watch(Others::passedUntilCut), testing::ExitedWithCode(0),
        // Told by the poll before a read, or by Xlib in the middle of a round trip.
        "\\[error: no window can be told a screen locker's any more: the X window watcher stopped \\((the X server "
        "closed its connection|Xlib found its connection to the X server broken)\\);\\]");
}

}  // namespace
}  // namespace tavi::platform
