// The overlay's window on a real X server (Xvfb) under a real window manager
// (openbox), both started by scripts/with-services.
#include "Tavi/kit/QtMainExecutor.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/overlay/NotchOverlayView.hpp"
#include "Tavi/overlay/NotchRetryHintView.hpp"
#include "Tavi/overlay/NotchWindowController.hpp"
#include "Tavi/overlay/QtOverlayScreens.hpp"
#include "Tavi/platform/media/fake/FakeClipPlayer.hpp"
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"
#include "Tavi/platform/windowspace/linux/UnavailableWindowSpaceLoader.hpp"
#include "tests/overlay/CompositorAnswer.hpp"
#include "tests/overlay/OverlayFixture.hpp"
#include "tests/overlay/OverlayQtSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/X11Probe.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include "Tavi/platform/x11/linux/X11Properties.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// fontconfig keeps its configuration for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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
        if (fullScreen_) XDestroyWindow(display_, fullScreen_);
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
    std::vector<std::string> windowTypes(Window window) {
        std::vector<std::string> names;
        for (unsigned long atom : property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
            char* name = XGetAtomName(display_, atom);
            if (name) names.emplace_back(name);
            XFree(name);
        }
        return names;
    }
    // Whether the window manager stacks `upper` above `lower` (bottom to top).
    bool stacksAbove(Window upper, Window lower) {
        const auto order = property(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        const auto u = std::find(order.begin(), order.end(), upper);
        const auto l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    }
    Window activeWindow() {
        const auto active = property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? None : static_cast<Window>(active.front());
    }
    // A managed window across the screen in the full-screen state, made the
    // active window (as a film or a game that the user plays).
    Window showActiveFullScreen() {
        fullScreen_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        const Atom state = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display_, fullScreen_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&state), 1);
        XMapWindow(display_, fullScreen_);
        XSync(display_, False);
        return fullScreen_;
    }
    void activate(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: honoured at once
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(display_, False);
    }
    void destroyFullScreen() {
        if (fullScreen_) XDestroyWindow(display_, fullScreen_);
        fullScreen_ = 0;
        XSync(display_, False);
    }
    // The window `window` says it belongs to (WM_TRANSIENT_FOR).
    Window transientFor(Window window) {
        Window owner = None;
        XGetTransientForHint(display_, window, &owner);
        return owner;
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
        attributes.background_pixel = desktopColour;
        const int screen = DefaultScreen(display_);
        below_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, screen),
                               DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
        XMapWindow(display_, below_);
        XLowerWindow(display_, below_);
        XSync(display_, False);
    }
    // What the screen shows in `area` (root coordinates), as another client reads it.
    QImage grab(const QRect& area) {
        XSync(display_, False);
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), area.x(), area.y(), static_cast<unsigned>(area.width()),
                      static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
        QImage result(area.size(), QImage::Format_RGB32);
        result.fill(Qt::magenta);
        if (!image) return result;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                result.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) & 0xFFFFFF));
            }
        }
        XDestroyImage(image);
        return result;
    }
    void movePointer(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }
    // The light grey of the window below, as a desktop's background.
    static constexpr unsigned long desktopColour = 0xD8DCE3;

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
        return platform::readLongList(display_, window, XInternAtom(display_, name, False), wanted, 1024);
    }

    Display* display_;
    Window below_ = 0;
    Window fullScreen_ = 0;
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

TEST_F(NotchWindowX11Test, ThePanelIsANotificationStackedAboveAnActiveFullScreenWindow) {
    struct Case {
        const char* name;
        bool fullScreenFirst;  // else the window turns full-screen while the panel waits for the pointer
    };
    for (const Case& c :
         {Case{"full-screen before the panel shows", true}, Case{"full-screen while the panel is shown", false}}) {
        SCOPED_TRACE(c.name);
        Window film = 0;
        auto fullScreenActive = [&] {
            film = server->showActiveFullScreen();
            ASSERT_TRUE(spinQtUntil([&] {
                server->activate(film);
                return server->activeWindow() == film;
            })) << "the window manager did not activate the full-screen window";
        };
        if (c.fullScreenFirst) fullScreenActive();
        showManaged();
        windows->setInteractive(true, false);
        if (!c.fullScreenFirst) fullScreenActive();

        // Window managers read the type when the window is mapped; the
        // toolkit's rewrite with the focus flag does not undo it for long.
        EXPECT_TRUE(spinQtUntil(
            [&] {
                const auto types = server->windowTypes(panel());
                return !types.empty() && types.front() == "_NET_WM_WINDOW_TYPE_NOTIFICATION";
            },
            5000))
            << ::testing::PrintToString(server->windowTypes(panel()));
        EXPECT_TRUE(spinQtUntil([&] { return server->stacksAbove(panel(), film); }, 5000))
            << "the panel stays below the active full-screen window";
        EXPECT_EQ(server->activeWindow(), film);  // the panel took no focus

        // The window gone, the panel belongs to no window of another client.
        server->destroyFullScreen();
        EXPECT_TRUE(
            spinQtUntil([&] { return server->transientFor(panel()) == DefaultRootWindow(server->display()); }, 5000));
        windows->setInteractive(false, false);
        windows->hide();
        ASSERT_TRUE(spinQtUntil([&] { return !server->isViewable(panel()); }));
    }
}

std::string x11ShotDir() {
    const char* base = std::getenv("TAVI_SCREENSHOT_DIR");
    std::filesystem::path dir = base && *base ? base : TAVI_SCREENSHOT_DIR_DEFAULT;
    dir /= "overlay-x11";
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The overlay's own view in the panel, on the X server: where the pointer
// lands and, without a compositor, what the window's shape lets show.
TEST_F(NotchWindowX11Test, TheRetryHintTakesThePointerAndTheShapeFollowsTheCapsuleAndTheFigure) {
    if (panels->hasCompositor()) GTEST_SKIP() << "a compositing manager runs on " << displayName;
    server->coverScreenBelow();
    const QRgb desktop = static_cast<QRgb>(XServer::desktopColour);
    struct Case {
        const char* name;
        bool compositor;  // the answer the window is given
    };
    for (const Case& c : {Case{"no-compositor", false}, Case{"compositor", true}}) {
        SCOPED_TRACE(c.name);
        CompositorAnswer answer(*panels, c.compositor);
        auto window = std::make_shared<NotchWindowController>(
            NotchWindowController::Dependencies{
                qtScreens, settings, std::shared_ptr<platform::PanelWindows>(&answer, [](platform::PanelWindows*) {}),
                std::make_shared<NotchSkyLightProvider>(std::make_shared<platform::UnavailableWindowSpaceLoader>()),
                [] { return false; }},
            *executor);
        auto overlay = NotchOverlayController::make({settings, qtScreens, window, prompts}, *executor);
        platform::FakeClipPlayer clips;
        platform::FakeUserDefaults kitStore;
        TaviKitDefaults kitDefaults{kitStore};
        FixedDesktopPreferences preferences;
        preferences.animations = true;
        NotchOverlayView::Dependencies deps;
        deps.controller = overlay;
        deps.settings = settings;
        deps.clips = &clips;
        deps.kitDefaults = &kitDefaults;
        deps.desktop = &preferences;
        deps.mediaDirectory = TAVI_MEDIA_DIR_DEFAULT;
        auto* view = new NotchOverlayView(*executor, deps);
        window->setContentView(view);
        // The window takes the view's drawn outline as its shape, as the app has it follow.
        auto wait = [&](int ms) {
            spinQtUntil(
                [&] {
                    std::vector<Rect> rects;
                    for (const QRect& r : view->visibleOutline()) {
                        rects.push_back(Rect{static_cast<double>(r.x()), static_cast<double>(r.y()),
                                             static_cast<double>(r.width()), static_cast<double>(r.height())});
                    }
                    window->setVisibleOutline(std::optional<std::vector<Rect>>(std::move(rects)));
                    return false;
                },
                ms);
        };
        auto shoot = [&](const std::string& name) {
            const auto [left, top] = server->rootPosition(static_cast<Window>(window->window()->winId()));
            const QImage shot = server->grab(QRect(left, top, 434, 260));
            shot.save(QString::fromStdString(x11ShotDir() + "/" + name + "-" + c.name + ".png"));
            return shot;
        };

        // The pointer is parked off the panel: one left where the hint
        // appears (by an earlier test on this server) would hover it at once.
        server->movePointer(5, 700);
        int scans = 0;
        overlay->arm([&] { ++scans; });
        overlay->retryHint.set(RetryHint::hover());
        wait(1200);
        ASSERT_TRUE(window->isVisible());
        ASSERT_NE(view->retryHintView(), nullptr);
        const QRect hint = view->retryHintView()->geometry();
        QImage shot = shoot("hover-hint");
        if (!c.compositor) {
            // The capsule, and nothing of its rectangle's corners.
            EXPECT_EQ(shot.pixel(hint.topLeft()) & 0xFFFFFF, desktop);
            EXPECT_EQ(shot.pixel(hint.bottomRight()) & 0xFFFFFF, desktop);
            EXPECT_LT(qGray(shot.pixel(hint.left() + 6, hint.center().y())), 60);
        }
        // The pointer on the hint reaches it: a new scan starts.
        const auto [left, top] = server->rootPosition(static_cast<Window>(window->window()->winId()));
        server->movePointer(left + hint.center().x(), top + hint.center().y());
        EXPECT_TRUE(spinQtUntil([&] { return scans == 1; }, 5000)) << "hovering the hint started no scan";
        server->movePointer(5, 700);

        overlay->beginScan();
        wait(400);
        overlay->resolve(true, std::nullopt);
        wait(700);
        ASSERT_NE(view->mascot(), nullptr);
        const QRect cameo = view->mascot()->geometry();
        const QPoint figure = view->mascot()->mascot()->figureFrame().center().toPoint() + cameo.topLeft() +
                              view->mascot()->mascot()->pos();
        shot = shoot("success-mascot");
        if (!c.compositor) {
            // The figure, and nothing of its view's rectangle (whose top reaches into the panel).
            EXPECT_EQ(shot.pixel(cameo.left(), figure.y()) & 0xFFFFFF, desktop);
            EXPECT_EQ(shot.pixel(cameo.right(), figure.y()) & 0xFFFFFF, desktop);
            EXPECT_EQ(shot.pixel(cameo.bottomRight()) & 0xFFFFFF, desktop);
            EXPECT_GT(qGray(shot.pixel(figure + QPoint(0, 4))), 180);
        }

        window->hide();
        window->setContentView(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
