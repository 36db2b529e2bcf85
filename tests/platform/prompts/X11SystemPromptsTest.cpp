// The prompt detector against real X clients under a real window manager
// (Xvfb and openbox, started by scripts/with-services).
#include "Tavi/platform/prompts/linux/X11SystemPrompts.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/X11Probe.hpp"

#include <gtest/gtest.h>

#include "Tavi/platform/x11/linux/X11Properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavi::platform {
namespace {

// Windows of another client, with the classes the test gives them.
class Client {
public:
    // Property changes on the root window are selected because the window manager announces its
    // client list and the active window there; waitFor wakes up on these events. A failed
    // connection leaves a null display, which connected reports.
    explicit Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_) XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    }
    ~Client() {
        // Windows have to go before the connection that owns them. Without a connection the list
        // is empty, so the loop does not touch a null display.
        for (Window w : windows_) XDestroyWindow(display_, w);
        if (display_) XCloseDisplay(display_);
    }
    bool connected() const { return display_ != nullptr; }

    Window open(const char* instance, const char* className) {
        const int screen = DefaultScreen(display_);
        const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0,
                                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
        // XClassHint has non-const members though Xlib just reads them here. The class is set
        // before mapping, so the window already carries it when it first appears.
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
        XSetClassHint(display_, window, &hint);
        XMapWindow(display_, window);
        windows_.push_back(window);
        // Mapping is a request that the window manager handles in its own time, so the window is
        // awaited in the manager's list before the detector is asked about it.
        waitFor([&] { return listed(window); });
        return window;
    }
    void close(Window window) {
        // The window is unmapped and not destroyed, so it stays in windows_ and the destructor
        // destroys it once.
        XUnmapWindow(display_, window);
        waitFor([&] { return !listed(window); });
    }
    Window active() {
        const auto values = rootWindows("_NET_ACTIVE_WINDOW");
        // None stands for no active window, which is also the answer while the property is
        // missing.
        return values.empty() ? None : values.front();
    }
    // Waits (on the window manager's root-property changes) until `done` holds.
    bool waitFor(const std::function<bool()>& done) {
        // The condition is tested before the time, so one that already holds returns at once, and
        // one that never holds gives false after about ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        XSync(display_, False);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The events serve just to wake the loop and are thrown away; left in the queue, they
            // would pile up, since the condition reads the current properties itself.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
            }
            // Xlib may already have read an event from the socket during the condition's own
            // requests, and then poll would not see it. The limit of 100 ms makes the loop look
            // again anyway.
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            (void)::poll(&fd, 1, 100);
            XSync(display_, False);
        }
        return true;
    }

private:
    std::vector<Window> rootWindows(const char* name) {
        // Reads at most 4096 entries. The type XA_WINDOW is asked for because both properties read
        // here hold window ids.
        const auto items = platform::readLongList(display_, DefaultRootWindow(display_),
                                                  XInternAtom(display_, name, False), XA_WINDOW, 4096);
        return {items.begin(), items.end()};
    }
    // Asks for the list afresh at each call, so waitFor sees the manager's latest state.
    bool listed(Window window) {
        const auto list = rootWindows("_NET_CLIENT_LIST");
        return std::find(list.begin(), list.end(), window) != list.end();
    }

    Display* display_;
    std::vector<Window> windows_;
};

class X11SystemPromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = ::tavi::test::x11Unavailable(true)) GTEST_SKIP() << *why;
        const char* name = std::getenv("DISPLAY");
        display = name;
        turn.emplace("x11" + display);
        client.emplace(display);
        ASSERT_TRUE(client->connected());
    }

    std::string display;
    // Declared before client, so it is destroyed after it: the test's windows are gone before the
    // turn on this display is given up.
    std::optional<test::ServiceTurn> turn;
    std::optional<Client> client;
};

TEST_F(X11SystemPromptsTest, AuthenticationAndKeyringPromptsOnScreenCountExactly) {
    struct Case {
        const char* instance;
        const char* className;
        bool counts;
    };
    // The agents count when their class is spelled as here; the upper-case copy of the first one
    // shows that the comparison does not fold case.
    const std::vector<Case> cases = {
        {"gcr-prompter", "Gcr-prompter", true},
        {"pinentry-gtk-2", "Pinentry-gtk-2", true},
        {"polkit-gnome-authentication-agent-1", "Polkit-gnome-authentication-agent-1", true},
        {"lxpolkit", "Lxpolkit", true},
        {"GCR-PROMPTER", "GCR-PROMPTER", false},  // another case is another program
        {"xterm", "XTerm", false},
    };
    // The empty callback stands for an application without a prompt of its own, so the answers
    // depend on the windows alone.
    X11SystemPrompts prompts({}, display);
    // A prompt left over on the display would spoil the cases below, so the screen is checked
    // before the first window opens.
    EXPECT_FALSE(prompts.isSystemDialogOnScreen());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        const Window window = client->open(c.instance, c.className);
        EXPECT_EQ(prompts.isSystemDialogOnScreen(), c.counts);
        client->close(window);
        EXPECT_FALSE(prompts.isSystemDialogOnScreen());  // gone from the screen, it no longer counts
    }
}

TEST_F(X11SystemPromptsTest, OurOwnPasswordPromptCounts) {
    bool ownPrompt = false;
    // The callback is asked anew at each call: the flag changes after construction, no window is
    // opened, and the answer still changes.
    X11SystemPrompts prompts([&] { return ownPrompt; }, display);
    EXPECT_FALSE(prompts.isSystemDialogOnScreen());
    ownPrompt = true;
    EXPECT_TRUE(prompts.isSystemDialogOnScreen());
}

TEST_F(X11SystemPromptsTest, TheSettingsApplicationCountsOnlyWhileItHasTheFocus) {
    X11SystemPrompts prompts({}, display);
    const Window settings = client->open("gnome-control-center", "Gnome-control-center");
    // Focus is given by the window manager some time after mapping, so the test waits for it;
    // asking at once could find the old focus.
    ASSERT_TRUE(client->waitFor([&] { return client->active() == settings; })) << "the new window was not focused";
    EXPECT_TRUE(prompts.isSystemSettingsFrontmost());
    // The new window takes the focus while the settings window stays on screen, which separates
    // being visible from being in front.
    const Window other = client->open("xterm", "XTerm");
    ASSERT_TRUE(client->waitFor([&] { return client->active() == other; }));
    EXPECT_FALSE(prompts.isSystemSettingsFrontmost());
    EXPECT_FALSE(prompts.isSystemDialogOnScreen());  // the settings application is no prompt
}

// A detector that cannot reach a display answers no to both questions instead of failing. The test
// needs no X server and so does not use the fixture.
TEST(X11SystemPromptsNoServer, WithoutADisplayNothingCounts) {
    X11SystemPrompts prompts({}, "no-such-display:99");
    EXPECT_FALSE(prompts.isSystemDialogOnScreen());
    EXPECT_FALSE(prompts.isSystemSettingsFrontmost());
}

}  // namespace
}  // namespace tavi::platform
