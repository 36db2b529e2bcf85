// Our adapters' own X connections when their X server goes away: a server of
// the test's own (Xvfb) is ended under them. Xlib's default for a broken
// connection is to end the whole process on the thread that met it, so a
// test here that goes wrong ends the test program.
#include "Tavi/platform/input/linux/X11InputActivity.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"
#include "Tavi/platform/prompts/linux/X11SystemPrompts.hpp"
#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"
#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/X11Probe.hpp"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (Bool, None) would break its headers.
#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavi::platform {
namespace {

// One adapter on a connection of its own, as these tests see it.
struct Adapter {
    std::shared_ptr<void> object;
    // It reports its connection usable.
    std::function<bool()> connected;
    // Asks the server what the adapter asks it in use: round trips, except
    // for the screensaver source, which polls its connection first.
    std::function<void()> use;
};

struct AdapterCase {
    const char* name;
    std::function<Adapter(const std::string& display)> open;
};

const std::vector<AdapterCase>& adapterCases() {
    static const std::vector<AdapterCase> cases{
        {"the X screensaver source",
         [](const std::string& display) {
             auto source = std::make_shared<X11ScreenSaverRequests>(display);
             return Adapter{source, [source] { return source->problem().empty() && !source->stopped(); },
                            [source] { source->takeNews(); }};
         }},
        {"the keyboard and its window watcher",
         [](const std::string& display) {
             auto keyboard = std::make_shared<XTestKeyboard>(display);
             return Adapter{keyboard, [keyboard] { return keyboard->isTrusted(); },
                            [keyboard] {
                                keyboard->isSecureInputEnabled();
                                keyboard->lockWindowInFront(BootClock::now(), BootClock::now()).has_value();
                            }};
         }},
        {"DPMS display power",
         [](const std::string& display) {
             auto power = std::make_shared<DpmsDisplayPower>(display);
             return Adapter{power, [power] { return power->displaysAsleep().has_value(); },
                            [power] { power->displaysAsleep(); }};
         }},
        {"input activity",
         [](const std::string& display) {
             auto input = std::make_shared<X11InputActivity>(display);
             return Adapter{input, [input] { return input->isConnected(); },
                            [input] {
                                input->pointerLocation();
                                input->secondsSinceLastInput();
                            }};
         }},
        {"system prompts",
         [](const std::string& display) {
             auto prompts = std::make_shared<X11SystemPrompts>(nullptr, display);
             return Adapter{prompts, [prompts] { return prompts->isConnected(); },
                            [prompts] {
                                prompts->isSystemDialogOnScreen();
                                prompts->isSystemSettingsFrontmost();
                            }};
         }},
        {"panel windows",
         [](const std::string& display) {
             auto panels = std::make_shared<X11PanelWindows>(display);
             return Adapter{panels, [panels] { return panels->isConnected(); },
                            [panels] {
                                panels->hasCompositor();
                                panels->isManaged(1);
                            }};
         }},
    };
    return cases;
}

std::unique_ptr<test::PrivateXServer> startServer() {
    auto server = test::PrivateXServer::start();
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

// For each adapter: a server of its own, the adapter connected to it; then
// the server ends, closing its connections, `after` runs, and the adapter is
// closed.
void afterEachServerEnds(const std::function<void(Adapter&)>& after) {
    for (const auto& adapterCase : adapterCases()) {
        SCOPED_TRACE(adapterCase.name);
        auto server = startServer();
        ASSERT_TRUE(server);
        Adapter adapter = adapterCase.open(server->display());
        ASSERT_TRUE(adapter.connected());
        server.reset();
        after(adapter);
        adapter = {};
    }
}

// Used after its server went, each adapter says its connection is gone and
// the program goes on; using it again and closing it are quiet too.
TEST(X11ConnectionLoss, AnAdapterUsedAfterItsServerWentReportsItsConnectionGone) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    afterEachServerEnds([](Adapter& adapter) {
        adapter.use();
        EXPECT_FALSE(adapter.connected());
        adapter.use();
        EXPECT_FALSE(adapter.connected());
    });
}

// An adapter closed after its server went, before anything noticed: closing
// a connection meets its break too.
TEST(X11ConnectionLoss, AnAdapterClosedAfterItsServerWentUnnoticedEndsQuietly) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    afterEachServerEnds([](Adapter&) {});
}

// The break met on one thread (a watcher's, the session's bus thread) and the
// adapter closed on another: the close does not wait for the first for ever.
TEST(X11ConnectionLoss, ABreakMetOnOneThreadLetsAnotherCloseTheConnection) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    afterEachServerEnds([](Adapter& adapter) {
        std::thread([&adapter] { adapter.use(); }).join();
        EXPECT_FALSE(adapter.connected());
    });
}

std::atomic<Display*> gHandledBreak{nullptr};
std::atomic<int> gHandledBreaks{0};

// Stands in for a toolkit's I/O error handler (Qt puts one in).
int recordBreak(Display* display) {
    gHandledBreak = display;
    ++gHandledBreaks;
    return 0;
}

void keepGoing(Display*, void* broke) { static_cast<std::atomic<bool>*>(broke)->store(true); }

// The process-wide I/O error handler in place before ours still hears the
// break of a connection that is not ours, and only that one.
TEST(X11ConnectionLoss, AnotherConnectionsBreakStillGoesToTheHandlerItHad) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    auto server = startServer();
    ASSERT_TRUE(server);
    const XIOErrorHandler before = XSetIOErrorHandler(recordBreak);
    gHandledBreak = nullptr;
    gHandledBreaks = 0;
    // Not ours: the test keeps it alive past its break on its own.
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
    std::atomic<bool> otherBroke{false};
    XSetIOErrorExitHandler(other, keepGoing, &otherBroke);
    auto input = std::make_unique<X11InputActivity>(server->display());
    ASSERT_TRUE(input->isConnected());

    server.reset();
    input->pointerLocation();
    EXPECT_FALSE(input->isConnected());
    EXPECT_EQ(gHandledBreaks, 0) << "our connection's break went to the handler in place before";
    XSync(other, False);
    EXPECT_TRUE(otherBroke);
    EXPECT_EQ(gHandledBreaks, 1);
    EXPECT_EQ(gHandledBreak, other);

    input.reset();
    XCloseDisplay(other);
    // The handler found here goes back. Ours, when it was that, hands other
    // connections' breaks to recordBreak from now on, which only counts them.
    XSetIOErrorHandler(before);
}

}  // namespace
}  // namespace tavi::platform
