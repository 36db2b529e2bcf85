// The window watcher against real X servers: servers of the test's own
// without a window manager, and the Xvfb of scripts/with-services with its
// openbox for windows a window manager frames.
#include "Tavi/platform/keyboard/linux/X11WindowWatcher.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/X11MenuProcess.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavi::platform {
namespace {

using namespace std::chrono_literals;

// True once `condition` holds, trying for a few seconds: for X events on their way.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A client of the X server making plain windows, as a program does.
class Client {
public:
    explicit Client(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Client() {
        if (display_) XCloseDisplay(display_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    unsigned long clientBits() const {
        return static_cast<std::uint32_t>(~xcb_get_setup(XGetXCBConnection(display_))->resource_id_mask);
    }
    int rootWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int rootHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

    Window make(int x, int y, int width, int height, bool overrideRedirect) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        const Window window =
            XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned int>(width),
                          static_cast<unsigned int>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect, &attributes);
        XSync(display_, False);
        return window;
    }
    // A window over the whole root that no window manager handles, as lockers make theirs.
    Window cover() { return make(0, 0, rootWidth(), rootHeight(), true); }
    void map(Window window) {
        XMapRaised(display_, window);
        XSync(display_, False);
    }
    void unmap(Window window) {
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Whether the watcher has handled every event the server made before this
// call: a window mapped now by a client of its own is heard last.
class Marker {
public:
    explicit Marker(const std::string& display) : client_(display) {}
    bool caughtUp(X11WindowWatcher& watcher) {
        const Window window = client_.make(0, 0, 1, 1, true);
        // New to a lock to come only while the watcher has not heard of its map.
        const auto newToALockToCome = [&] {
            const MonoTime later = BootClock::now() + 1h;
            return watcher.isNewSince(window, later, later, std::nullopt);
        };
        client_.map(window);
        const bool heard = eventually([&] { return !newToALockToCome(); });
        XDestroyWindow(client_.display(), window);
        XSync(client_.display(), False);
        // Until its end is heard the marker's client still shows, and the
        // next call would find its new window old at once.
        const bool gone = eventually(newToALockToCome);
        return heard && gone;
    }

private:
    Client client_;
};

// How a program shows itself as the lock begins, and whether that makes it
// a program from before the lock. Each program then covers the screen with a
// new window and with the window it had, made override-redirect; neither is
// new when it showed a window as the lock began.
TEST(X11WindowWatcher, AProgramIsFromBeforeTheLockWhenAnyWindowOfItsShowedAsTheLockBegan) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const std::string managedDisplay = std::getenv("DISPLAY");
    enum class Shows { popupMenu, firstOfTwoMonitors, managedWindow, minimisedWindow, nothingMapped };
    const struct {
        const char* name;
        Shows shows;
        bool fromBefore;
        bool watcherLater = false;  // the watcher starts once the window is up
    } cases[] = {
        {"a popup menu", Shows::popupMenu, true},
        {"a window full screen on one of two monitors", Shows::firstOfTwoMonitors, true},
        {"a window in the window manager's frame", Shows::managedWindow, true},
        {"a window the window manager keeps minimised", Shows::minimisedWindow, false},
        {"a window never mapped", Shows::nothingMapped, false},
        {"a popup menu up before the watcher started", Shows::popupMenu, true, true},
        {"a window framed before the watcher started", Shows::managedWindow, true, true},
        {"a window minimised before the watcher started", Shows::minimisedWindow, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool managed = c.shows == Shows::managedWindow || c.shows == Shows::minimisedWindow;
        std::optional<test::ServiceTurn> turn;
        std::unique_ptr<test::PrivateXServer> server;
        std::string display = managedDisplay;
        if (managed) {
            if (auto why = test::x11Unavailable(true)) {
                std::printf("skipped %s: %s\n", c.name, why->c_str());
                continue;
            }
            turn.emplace("x11" + managedDisplay);
        } else {
            auto started = test::PrivateXServer::start({.width = 2560, .height = 800});
            ASSERT_TRUE(started) << started.error();
            server = std::move(*started);
            display = server->display();
        }
        std::optional<X11WindowWatcher> watcher;
        if (!c.watcherLater) watcher.emplace(display);
        Marker marker(display);
        Client program(display);
        ASSERT_TRUE(program.connected());
        const std::optional<pid_t> process = getpid();

        const Window own = c.shows == Shows::popupMenu            ? program.make(100, 100, 200, 300, true)
                           : c.shows == Shows::firstOfTwoMonitors ? program.make(0, 0, 1280, 800, false)
                                                                  : program.make(40, 40, 400, 100, false);
        if (c.shows != Shows::nothingMapped) program.map(own);
        if (managed) {
            Display* d = program.display();
            ASSERT_TRUE(eventually([&] { return test::frameOf(d, own) != own && test::isViewable(d, own); }))
                << "the window manager did not frame the window";
            if (c.shows == Shows::minimisedWindow) {
                XIconifyWindow(d, own, DefaultScreen(d));
                XSync(d, False);
                ASSERT_TRUE(eventually([&] { return !test::isViewable(d, test::frameOf(d, own)); }))
                    << "the window manager did not minimise the window";
            }
        }
        if (c.watcherLater) watcher.emplace(display);
        ASSERT_TRUE(watcher->isWatching());
        watcher->tellByConnectionAlone(getpid());  // this test's windows are its programs
        ASSERT_TRUE(marker.caughtUp(*watcher));
        const MonoTime since = BootClock::now();

        // A new cover over the whole screen.
        const Window cover = program.cover();
        program.map(cover);
        ASSERT_TRUE(marker.caughtUp(*watcher));
        EXPECT_EQ(watcher->isNewSince(cover, since, since, process), !c.fromBefore) << "a new window";

        // Its own window, given up and shown again as a cover.
        XWithdrawWindow(program.display(), own, DefaultScreen(program.display()));
        XSync(program.display(), False);
        if (managed) {
            Display* d = program.display();
            ASSERT_TRUE(eventually([&] { return test::frameOf(d, own) == own; })) << "the window was not let go";
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(program.display(), own, CWOverrideRedirect, &attributes);
        XMoveResizeWindow(program.display(), own, 0, 0, static_cast<unsigned int>(program.rootWidth()),
                          static_cast<unsigned int>(program.rootHeight()));
        program.map(own);
        ASSERT_TRUE(marker.caughtUp(*watcher));
        EXPECT_EQ(watcher->isNewSince(own, since, since, process), !c.fromBefore) << "its own window shown again";
        XDestroyWindow(program.display(), cover);
        XDestroyWindow(program.display(), own);
        XSync(program.display(), False);
    }
}

// The server hands a freed client id to the next client at once: a
// full-screen menu that holds the keyboard and quits as it starts the lock
// leaves its id to the locker. Another process under that id is a new
// client; the same process connecting again is the client it was.
TEST(X11WindowWatcher, AnIdGivenAgainToAnotherProcessIsANewClient) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    for (const bool anotherProcess : {true, false}) {
        SCOPED_TRACE(anotherProcess ? "a menu of another process" : "a window of this process");
        auto server = test::PrivateXServer::start();
        ASSERT_TRUE(server) << server.error();
        const std::string display = (*server)->display();
        X11WindowWatcher watcher(display);
        ASSERT_TRUE(watcher.isWatching());
        watcher.tellByConnectionAlone(getpid());  // this test's windows are its programs
        Marker marker(display);

        std::unique_ptr<test::X11MenuProcess> menu;
        std::unique_ptr<Client> before;
        unsigned long beforeWindow = 0;
        if (anotherProcess) {
            auto started = test::X11MenuProcess::start(display);
            ASSERT_TRUE(started) << started.error();
            menu = std::move(*started);
            beforeWindow = menu->window();
        } else {
            before = std::make_unique<Client>(display);
            beforeWindow = before->cover();
            before->map(beforeWindow);
        }
        ASSERT_TRUE(marker.caughtUp(watcher));
        const MonoTime since = BootClock::now();
        menu.reset();  // it quits
        before.reset();

        Client locker(display);
        ASSERT_TRUE(locker.connected());
        const Window cover = locker.cover();
        ASSERT_EQ(cover & locker.clientBits(), beforeWindow & locker.clientBits()) << "the locker got another id";
        locker.map(cover);
        ASSERT_TRUE(marker.caughtUp(watcher));
        EXPECT_EQ(watcher.isNewSince(cover, since, since, getpid()), anotherProcess);
    }
}

// A lock can begin more than once: a client that had a window showing at any
// moment from the lock's first beginning to a later one is from before that
// later one, though it hid the window since; what it showed before the span
// does not count.
TEST(X11WindowWatcher, AClientThatShowedAWindowAtAnyMomentOfTheSpanIsFromBeforeIt) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const struct {
        const char* name;
        bool showsBefore;
        bool showsWithin;
        bool fromBefore;
    } cases[] = {
        {"showed nothing", false, false, false},
        {"showed and hid a window before the span", true, false, false},
        {"showed and hid a window within the span", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = test::PrivateXServer::start();
        ASSERT_TRUE(server) << server.error();
        const std::string display = (*server)->display();
        X11WindowWatcher watcher(display);
        ASSERT_TRUE(watcher.isWatching());
        watcher.tellByConnectionAlone(getpid());  // this test's windows are its programs
        Marker marker(display);
        Client program(display);
        ASSERT_TRUE(program.connected());
        const Window small = program.make(10, 10, 200, 100, true);
        const auto showAndHide = [&] {
            program.map(small);
            ASSERT_TRUE(marker.caughtUp(watcher));
            program.unmap(small);
            ASSERT_TRUE(marker.caughtUp(watcher));
        };
        if (c.showsBefore) showAndHide();
        const MonoTime from = BootClock::now();
        if (c.showsWithin) showAndHide();
        const MonoTime since = BootClock::now();
        const Window cover = program.cover();
        program.map(cover);
        ASSERT_TRUE(marker.caughtUp(watcher));
        EXPECT_EQ(watcher.isNewSince(cover, from, since, getpid()), !c.fromBefore);
        EXPECT_TRUE(watcher.isNewSince(cover, since, since, getpid())) << "a moment outside the span counted";
    }
}

// Whether `window` is a child of the root now; false once it is gone.
bool isRootChild(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    const bool found = std::find(children, children + count, window) != children + count;
    if (children) XFree(children);
    return found;
}

// A program that had a window showing as the lock began (through Wine, whose
// threads each open a connection, or a library opening its own) covers the
// screen during the lock through another X connection of its process. It is
// from before the lock, whatever became of the connection it showed its
// window through; a program whose window was hidden then is not.
TEST(X11WindowWatcher, AProcessThatShowedAWindowAsTheLockBeganIsFromBeforeItThroughAnyConnection) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    enum class Then {
        keepsIt,
        closesItAndItsIdGoesToAnother,
        closesItAndItsIdGoesToAClientGoneBeforeItIsNamed,
        hidesItBeyondTheRecordBefore,
        hidItBefore
    };
    const struct {
        const char* name;
        Then then;
        bool fromBefore;
    } cases[] = {
        {"its window still showing", Then::keepsIt, true},
        {"its first connection closed during the lock and its id given to another process",
         Then::closesItAndItsIdGoesToAnother, true},
        {"its first connection closed during the lock and its id given to a client that showed a window and left "
         "before the server could name its process",
         Then::closesItAndItsIdGoesToAClientGoneBeforeItIsNamed, true},
        {"its window hidden for longer than the record keeps, then shown again before the lock",
         Then::hidesItBeyondTheRecordBefore, true},
        {"its window hidden as the lock began", Then::hidItBefore, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = test::PrivateXServer::start();
        ASSERT_TRUE(server) << server.error();
        const std::string display = (*server)->display();
        X11WindowWatcher watcher(display);
        ASSERT_TRUE(watcher.isWatching());
        Marker marker(display);
        Client observer(display);
        ASSERT_TRUE(observer.connected());
        auto started = test::X11MenuProcess::start(display, test::X11MenuProcess::Shows::windowFirst);
        ASSERT_TRUE(started) << started.error();
        test::X11MenuProcess& program = **started;

        std::vector<std::unique_ptr<Client>> others;
        if (c.then == Then::hidesItBeyondTheRecordBefore || c.then == Then::hidItBefore) {
            ASSERT_TRUE(program.hideWindow());
        }
        if (c.then == Then::hidesItBeyondTheRecordBefore) {
            // More clients than the record keeps show a popup for a moment after it.
            for (int i = 0; i < 80; ++i) {
                auto& other = others.emplace_back(std::make_unique<Client>(display));
                ASSERT_TRUE(other->connected());
                const Window popup = other->make(10, 10, 50, 50, true);
                other->map(popup);
                other->unmap(popup);
            }
            ASSERT_TRUE(program.showWindow());
        }
        ASSERT_TRUE(marker.caughtUp(watcher));
        const MonoTime since = BootClock::now();

        std::unique_ptr<Client> another;
        if (c.then == Then::closesItAndItsIdGoesToAnother) {
            ASSERT_TRUE(program.closeFirstConnection());
            ASSERT_TRUE(eventually([&] { return !isRootChild(observer.display(), program.window()); }))
                << "its window outlived its connection";
            another = std::make_unique<Client>(display);
            ASSERT_TRUE(another->connected());
            const Window window = another->make(10, 10, 50, 50, true);
            ASSERT_EQ(window & observer.clientBits(), program.window() & observer.clientBits())
                << "the other process got an id of its own";
            ASSERT_TRUE(marker.caughtUp(watcher));
        }
        if (c.then == Then::closesItAndItsIdGoesToAClientGoneBeforeItIsNamed) {
            ASSERT_TRUE(program.closeFirstConnection());
            ASSERT_TRUE(eventually([&] { return !isRootChild(observer.display(), program.window()); }))
                << "its window outlived its connection";
            // It holds the server while it shows its window, so the watcher's
            // question for its process is answered only once it has gone.
            Display* passing = XOpenDisplay(display.c_str());
            ASSERT_NE(passing, nullptr);
            XGrabServer(passing);
            const Window window = XCreateSimpleWindow(passing, DefaultRootWindow(passing), 10, 10, 50, 50, 0, 0, 0);
            XMapWindow(passing, window);
            XSync(passing, False);
            ASSERT_EQ(window & observer.clientBits(), program.window() & observer.clientBits())
                << "the passing client got an id of its own";
            XCloseDisplay(passing);
            ASSERT_TRUE(marker.caughtUp(watcher));
            // The id stays taken, so the program's next connection gets another.
            another = std::make_unique<Client>(display);
            ASSERT_TRUE(another->connected());
        }
        const auto cover = program.coverThroughAnotherConnection();
        ASSERT_TRUE(cover) << cover.error();
        ASSERT_NE(*cover & observer.clientBits(), program.window() & observer.clientBits());
        ASSERT_TRUE(marker.caughtUp(watcher));
        EXPECT_EQ(watcher.isNewSince(*cover, since, since, program.pid()), !c.fromBefore);
    }
}

// Clients that showed and hid windows beyond what the record keeps: the
// longest hidden are dropped, and the time they covered clears nobody.
TEST(X11WindowWatcher, WhatTheBoundedRecordDroppedClearsNobody) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    auto server = test::PrivateXServer::start();
    ASSERT_TRUE(server) << server.error();
    const std::string display = (*server)->display();
    X11WindowWatcher watcher(display);
    ASSERT_TRUE(watcher.isWatching());
    watcher.tellByConnectionAlone(getpid());  // this test's windows are its programs
    Marker marker(display);

    // More clients than the record keeps, each showing a popup for a moment.
    std::vector<std::unique_ptr<Client>> clients;
    MonoTime during = MonoTime::min();
    for (int i = 0; i < 80; ++i) {
        auto& client = clients.emplace_back(std::make_unique<Client>(display));
        ASSERT_TRUE(client->connected());
        const Window popup = client->make(10, 10, 50, 50, true);
        client->map(popup);
        if (i == 0) {
            ASSERT_TRUE(marker.caughtUp(watcher));
            during = BootClock::now();
        }
        client->unmap(popup);
    }
    ASSERT_TRUE(marker.caughtUp(watcher));
    const MonoTime after = BootClock::now();

    Client locker(display);
    const Window cover = locker.cover();
    locker.map(cover);
    ASSERT_TRUE(marker.caughtUp(watcher));
    EXPECT_FALSE(watcher.isNewSince(cover, during, during, getpid())) << "a dropped span cleared a client";
    EXPECT_TRUE(watcher.isNewSince(cover, after, after, getpid()));
}

}  // namespace
}  // namespace tavi::platform
