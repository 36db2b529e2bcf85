// The overlay's window on a real X server (Xvfb) under a real window manager
// (openbox), both started by scripts/with-services.
#include "Tavi/kit/QtMainExecutor.hpp"
#include "Tavi/overlay/NotchWindowController.hpp"
#include "Tavi/overlay/QtOverlayScreens.hpp"
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"
#include "Tavi/platform/windowspace/linux/UnavailableWindowSpaceLoader.hpp"
#include "tests/overlay/OverlayFixture.hpp"
#include "tests/overlay/OverlayQtSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/X11Probe.hpp"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {
namespace {

// Counts the presses that reach a widget.
class PressCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
    int presses = 0;
};

// The X server as another client sees it.
class XServer {
public:
    explicit XServer(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XServer() {
        if (below_) XDestroyWindow(display_, below_);
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    std::vector<std::string> netWmState(Window window) {
        std::vector<std::string> names;
        for (unsigned long atom : property(window, "_NET_WM_STATE", XA_ATOM)) {
            char* name = XGetAtomName(display_, atom);
            if (name) names.emplace_back(name);
            XFree(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<unsigned long> desktop(Window window) {
        auto values = property(window, "_NET_WM_DESKTOP", XA_CARDINAL);
        if (values.empty()) return std::nullopt;
        return values.front() & 0xFFFFFFFFul;
    }
    std::vector<unsigned long> clientList() {
        return property(DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
    }
    // The window's place on the root window.
    std::pair<int, int> rootPosition(Window window) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    bool isViewable(Window window) { return ::tavi::test::isViewable(display_, window); }
    std::vector<ShapeRectangle> inputShape(Window window) {
        return ::tavi::test::shapeRectangles(display_, window, ShapeInput);
    }

    // The window manager's frame around `window`.
    Window frameOf(Window window) { return ::tavi::test::frameOf(display_, window); }

    // A window under everything, across the whole screen, that hears clicks.
    void coverScreenBelow() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask;
        const int screen = DefaultScreen(display_);
        below_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, screen),
                               DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, below_);
        XLowerWindow(display_, below_);
        XSync(display_, False);
    }
    void click(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    // Presses on the window below so far.
    int pressesBelow() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress && event.xbutton.window == below_) ++belowPresses_;
        }
        return belowPresses_;
    }

private:
    std::vector<unsigned long> property(Window window, const char* name, Atom wanted) {
        const Atom atom = XInternAtom(display_, name, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display_, window, atom, 0, 1024, False, wanted, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (format == 32) {
                const unsigned long* list = reinterpret_cast<const unsigned long*>(data);
                values.assign(list, list + count);
            }
            XFree(data);
        }
        return values;
    }

    Display* display_;
    Window below_ = 0;
    int belowPresses_ = 0;
};

class NotchWindowX11Test : public OverlayFixture {
protected:
    void SetUp() override {
        if (auto why = ::tavi::test::x11Unavailable(true)) GTEST_SKIP() << *why;
        const char* display = std::getenv("DISPLAY");
        start(display);
    }

    void start(const std::string& display) {
        displayName = display;
        turn.emplace("x11" + displayName);  // clicks and stacking are server-wide
        ::setenv("DISPLAY", displayName.c_str(), 1);
        if (!overlayApplication("xcb")) GTEST_SKIP() << "another Qt platform runs in this process";
        executor = std::make_unique<QtMainExecutor>();
        server.emplace(displayName);
        ASSERT_NE(server->display(), nullptr);
        qtScreens = std::make_shared<QtOverlayScreens>();
        panels = std::make_shared<platform::X11PanelWindows>(displayName);
        ASSERT_TRUE(panels->isConnected());
        windows = std::make_unique<NotchWindowController>(
            NotchWindowController::Dependencies{
                qtScreens, settings, panels,
                std::make_shared<NotchSkyLightProvider>(std::make_shared<platform::UnavailableWindowSpaceLoader>()),
                [] { return false; }},
            *executor);
        auto* content = new QWidget;
        content->installEventFilter(&presses);
        windows->setContentView(content);
    }
    void TearDown() override {
        windows.reset();
        executor.reset();
    }

    Window panel() const { return static_cast<Window>(windows->window()->winId()); }
    // The window manager copies the panel's input shape onto its frame when
    // told of a change; clicks land by the frame's copy.
    bool frameFollowsShape() {
        return spinQtUntil([&] {
            const auto own = server->inputShape(panel());
            const auto frame = server->inputShape(server->frameOf(panel()));
            return own.size() == frame.size() && std::equal(own.begin(), own.end(), frame.begin(),
                                                            [](const ShapeRectangle& a, const ShapeRectangle& b) {
                                                                return a.x == b.x && a.y == b.y && a.width == b.width &&
                                                                       a.height == b.height;
                                                            });
        });
    }
    // Until the window manager has taken the shown panel in.
    void showManaged() {
        windows->show();
        ASSERT_TRUE(spinQtUntil([&] {
            const auto clients = server->clientList();
            return server->isViewable(panel()) && std::find(clients.begin(), clients.end(), panel()) != clients.end() &&
                   server->desktop(panel()).has_value();
        })) << "the window manager did not take the panel";
    }

    std::string displayName;
    std::optional<ServiceTurn> turn;
    std::optional<XServer> server;
    std::unique_ptr<QtMainExecutor> executor;
    PressCounter presses;
    std::shared_ptr<QtOverlayScreens> qtScreens;
    std::shared_ptr<platform::X11PanelWindows> panels;
    std::unique_ptr<NotchWindowController> windows;
};

TEST_F(NotchWindowX11Test, ThePanelFloatsAboveOnEveryWorkspaceOutOfTaskBarAndPager) {
    showManaged();
    const std::vector<std::string> wanted{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_PAGER",
                                          "_NET_WM_STATE_SKIP_TASKBAR"};
    auto hasWanted = [&] {
        const auto state = server->netWmState(panel());
        return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& s) {
            return std::find(state.begin(), state.end(), s) != state.end();
        });
    };
    EXPECT_TRUE(spinQtUntil(hasWanted, 5000)) << "state: " << ::testing::PrintToString(server->netWmState(panel()));
    // Sticky: on all desktops (asked again once the window manager has the panel).
    EXPECT_TRUE(spinQtUntil([&] { return server->desktop(panel()) == 0xFFFFFFFFul; }, 5000));

    // Shown again after a hide, it is still a floating panel.
    windows->hide();
    ASSERT_TRUE(spinQtUntil([&] { return !server->isViewable(panel()); }));
    showManaged();
    EXPECT_TRUE(spinQtUntil(hasWanted, 5000)) << "state: " << ::testing::PrintToString(server->netWmState(panel()));
    EXPECT_TRUE(spinQtUntil([&] { return server->desktop(panel()) == 0xFFFFFFFFul; }, 5000));
}

TEST_F(NotchWindowX11Test, ThePanelHangsFromTheTopCentreOfTheScreen) {
    showManaged();
    const int screenWidth = DisplayWidth(server->display(), DefaultScreen(server->display()));
    EXPECT_TRUE(spinQtUntil([&] { return server->rootPosition(panel()) == std::pair(screenWidth / 2 - 217, 0); }))
        << "at " << server->rootPosition(panel()).first << "," << server->rootPosition(panel()).second;
    EXPECT_EQ(windows->window()->size(), QSize(434, 383));
}

TEST_F(NotchWindowX11Test, OnlyTheInteractiveFrameTakesClicksTheRestReachesTheWindowBelow) {
    server->coverScreenBelow();
    showManaged();
    const auto [left, top] = server->rootPosition(panel());
    windows->setInteractive(true, false);
    windows->setInteractiveContentRect(Rect{177, 3, 80, 24});
    windows->updateMouseIgnoring();
    // What the view draws reaches beyond the frame (its hover growth and
    // shadow); without a compositor that outline is the window's shape, and
    // the shape bounds where clicks can land at all.
    QPainterPath outline;
    outline.addRect(QRectF(150, 0, 134, 60));
    windows->setVisibleOutline(outline);

    const auto shape = server->inputShape(panel());
    ASSERT_EQ(shape.size(), 1u);
    EXPECT_EQ(shape[0].x, 171);
    EXPECT_EQ(shape[0].y, -3);
    EXPECT_EQ(shape[0].width, 92);
    EXPECT_EQ(shape[0].height, 36);

    ASSERT_TRUE(frameFollowsShape());

    struct Click {
        const char* name;
        int x, y;  // in the panel's coordinates
        bool reachesPanel;
    };
    const std::vector<Click> clicks = {
        {"inside the frame", 200, 15, true},
        {"5 points right of the frame", 262, 15, true},
        {"7 points right of the frame", 264, 15, false},
        {"below the frame, inside the window", 200, 300, false},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.name);
        const int panelBefore = presses.presses;
        const int belowBefore = server->pressesBelow();
        server->click(left + c.x, top + c.y);
        if (c.reachesPanel) {
            EXPECT_TRUE(spinQtUntil([&] { return presses.presses > panelBefore; }, 5000));
            EXPECT_EQ(server->pressesBelow(), belowBefore);
        } else {
            EXPECT_TRUE(spinQtUntil([&] { return server->pressesBelow() > belowBefore; }, 5000));
            EXPECT_EQ(presses.presses, panelBefore);
        }
    }

    // Stepped aside for a prompt, even the frame lets clicks through.
    windows->setYielded(true);
    EXPECT_TRUE(server->inputShape(panel()).empty());
    ASSERT_TRUE(frameFollowsShape());
    const int belowBefore = server->pressesBelow();
    server->click(left + 200, top + 15);
    EXPECT_TRUE(spinQtUntil([&] { return server->pressesBelow() > belowBefore; }, 5000));
}

TEST(NotchWindowSecondScreenTest, ThePanelHangsFromTheTopCentreOfALargerScreen) {
    const char* display = std::getenv("TAVI_X11_SECOND_DISPLAY");
    if (!display) {
        const char* why = std::getenv("TAVI_X11_SECOND_DISPLAY_UNAVAILABLE");
        GTEST_SKIP() << "no second X server: " << (why ? why : "run under scripts/with-services");
    }
    // A test of its own: the Qt application of this process connects to the second server.
    struct Second : NotchWindowX11Test {
        void TestBody() override {}
        void run(const std::string& name) {
            start(name);
            if (IsSkipped()) return;
            showManaged();
            EXPECT_TRUE(spinQtUntil([&] { return server->rootPosition(panel()) == std::pair(647, 0); }))
                << "at " << server->rootPosition(panel()).first << "," << server->rootPosition(panel()).second;
            TearDown();
        }
    } second;
    second.run(display);
}

}  // namespace
}  // namespace tavi::test
