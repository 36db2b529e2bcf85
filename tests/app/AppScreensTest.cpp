// The program's graph with its real overlay, onboarding and settings window,
// on Xvfb under a window manager, a private session bus and Secret Service
// (scripts/with-services), with doubles for the camera only; the main
// executor in virtual time.
#include "Tavi/app/AppScreensWiring.hpp"
#include "Tavi/app/LinuxPorts.hpp"
#include "Tavi/app/TaviApp.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/facelab/FaceLabView.hpp"
#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviFamily.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/platform/camera/fake/FakeCameraAccess.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"
#include "Tavi/platform/session/fake/FakeDisplayPower.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/settings/SettingsTab.hpp"
#include "Tavi/settings/SettingsWindowCoordinator.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/kit/TextFit.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/X11Probe.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace tavi::test {
namespace {

using namespace std::chrono_literals;

// The X server as another client sees it.
class XView {
public:
    XView() : display_(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (display_) XCloseDisplay(display_);
    }
    bool isViewable(WId window) const { return ::tavi::test::isViewable(display_, static_cast<Window>(window)); }

    // The window's shape as the server applies it (the whole window when unshaped).
    QRegion boundingShape(WId window) const {
        QRegion shape;
        for (const ShapeRectangle& r :
             ::tavi::test::shapeRectangles(display_, static_cast<Window>(window), ShapeBounding)) {
            shape += QRect(r.x, r.y, r.width, r.height);
        }
        return shape;
    }

    // A click of the first button at `at` (screen coordinates) through XTest,
    // as the user's pointer gives it, with the key `held` (a keysym) down
    // around it when one is given.
    void click(QPoint at, KeySym held = NoSymbol) const {
        const KeyCode key = held == NoSymbol ? 0 : XKeysymToKeycode(display_, held);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x(), at.y(), CurrentTime);
        if (key) XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        if (key) XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// The presses a widget receives (a quick second one comes as a double click).
class PressLog : public QObject {
public:
    explicit PressLog(QWidget* widget) { widget->installEventFilter(this); }
    int withAlt() const { return withAlt_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->modifiers() & Qt::AltModifier) ++withAlt_;
        }
        return false;
    }

private:
    int withAlt_ = 0;
};

class AppScreensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { appApplicationOnTheXServer(); }

    void SetUp() override {
        TAVI_REQUIRE_SECRET_SERVICE();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display || QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X server (run the tests through scripts/with-services); skipping";
        }
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        unsetenv("TAVI_MODELS_DIR");
    }

    void TearDown() override {
        if (app) app->environment().keychain->remove(SecureCredentialManager::encryptedPasswordAccount);
        app.reset();
        drain();
    }

    void writeDefaults(bool completed, bool acknowledged) {
        platform::JsonFileUserDefaults defaults(home / "config" / "tavi" / "defaults.json");
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasCompletedOnboarding", completed));
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasAcknowledgedSecurityNotice", acknowledged));
    }

    // The graph main() builds, with the camera (and, when asked, the session's
    // lock events and the displays) played by doubles.
    void build(bool scriptedSession = false) {
        AppPorts ports = linuxPorts([](const platform::PresenceMessage&) { return std::optional<SecureBuffer>(); });
        ports.cameraDevices = std::make_shared<platform::FakeCameraDevices>();
        ports.cameraFrames = std::make_shared<platform::FakeCameraFrameSource>();
        ports.cameraAccess = std::make_shared<platform::FakeCameraAccess>();
        if (scriptedSession) {
            ports.session = session;
            displays->setDisplaysAsleep(std::vector<bool>{false});
            ports.displays = displays;
        }
        app = TaviApp::make(std::move(ports), AppRuntime{scheduler, pool, scheduler.wallClock(), notifications});
        drain();
    }

    void launch() {
        app->launch();
        drain();
    }

    // Runs the main executor, the pool and Qt's events until all are idle.
    void drain() {
        for (int i = 0; i < 100; ++i) {
            std::size_t ran = scheduler.runUntilIdle();
            ran += pool.runAll();
            QCoreApplication::processEvents();
            if (ran == 0) break;
        }
    }

    // Lets the overlay's animations run to their end in virtual time.
    void settleAnimations() {
        for (int i = 0; i < 40; ++i) {
            scheduler.advance(50ms);
            drain();
            if (auto* view = app->screens().overlayView.data()) view->tick();
        }
    }

    QAction* trayLine(const char* identifier) {
        QSystemTrayIcon* item = app->delegate().statusItem();
        if (!item || !item->contextMenu()) return nullptr;
        for (QAction* action : item->contextMenu()->actions()) {
            if (action->objectName() == QLatin1String(identifier)) return action;
        }
        return nullptr;
    }

    QMainWindow* settingsWindow() {
        auto& screens = app->screens();
        if (!screens.settingsWindow || !screens.settingsWindow->windowController()) return nullptr;
        return screens.settingsWindow->windowController()->window();
    }

    // The settings window at its About tab, once the X server shows it; null,
    // with the failure said, when it never does.
    QMainWindow* openAboutOnScreen() {
        app->delegate().openAbout();
        drain();
        QMainWindow* window = settingsWindow();
        if (!window) {
            ADD_FAILURE() << "no settings window";
            return nullptr;
        }
        if (!spinUntil([&] { return server.isViewable(window->winId()); })) {
            ADD_FAILURE() << "the settings window was never mapped";
            return nullptr;
        }
        return window;
    }

    // The widget as drawn, on a mid grey so the panel's black and its
    // transparent surround both show.
    static std::string shoot(QWidget& widget, const std::string& name) {
        const QImage drawn = widget.grab().toImage();
        QImage shot(drawn.size(), QImage::Format_ARGB32);
        shot.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&shot);
        painter.drawImage(0, 0, drawn);
        painter.end();
        const std::string file = appScreenshotDir() + "/" + name + ".png";
        EXPECT_TRUE(shot.save(QString::fromStdString(file))) << file;
        test::expectTextsFit(widget, name);
        return file;
    }

    TempDir home;
    ManualScheduler scheduler;
    ManualTaskPool pool;
    NotificationCenter notifications;
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    std::shared_ptr<platform::FakeDisplayPower> displays = std::make_shared<platform::FakeDisplayPower>();
    XView server;
    std::unique_ptr<TaviApp> app;
};

TEST_F(AppScreensTest, AFirstRunOpensTheOnboardingInTheOverlayPanel) {
    build();
    launch();
    auto& screens = app->screens();
    ASSERT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::onboarding);
    EXPECT_EQ(screens.overlayController->phase.get(), NotchPhase::onboarding);
    // The engine sees the same overlay.
    EXPECT_EQ(app->environment().overlay->phase(), NotchPhase::onboarding);
    auto flow = std::dynamic_pointer_cast<OnboardingController>(screens.overlayController->content.get().flow());
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->currentStep(), OnboardingStep::intro);
    EXPECT_FALSE(flow->mode.isPostUpdateNotice);

    NotchWindow* panel = screens.window->window();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(spinUntil([&] { return server.isViewable(panel->winId()); })) << "the panel was never mapped";
    settleAnimations();
    // The panel stands open at the top of the screen, sized for the intro.
    ASSERT_NE(screens.overlayView, nullptr);
    const auto shown = screens.overlayView->presentation();
    EXPECT_GT(shown.panel.width(), 200);
    EXPECT_GT(shown.panel.height(), 100);
    EXPECT_FALSE(screens.overlayView->visibleOutline().empty());
    // The onboarding's own view fills it.
    ASSERT_NE(screens.overlayView->onboardingView(), nullptr);
    EXPECT_TRUE(screens.overlayView->onboardingView()->isVisible());
    shoot(*panel, "first-run-overlay");
    // Without a compositor the window takes the panel's outline: the root's
    // corners and the room below the panel are not the window's.
    const QRect drawn = shown.panel.toAlignedRect();
    EXPECT_TRUE(spinUntil([&] {
        const QRegion shape = server.boundingShape(panel->winId());
        return shape.contains(drawn.center()) && !shape.contains(QPoint(drawn.left(), drawn.bottom())) &&
               !shape.contains(QPoint(drawn.center().x(), drawn.bottom() + 40));
    })) << "the window does not take the panel's shape";
    // What the X server shows there: the panel in the window's own shape
    // (no compositor runs), over the desktop behind it.
    QCoreApplication::processEvents();
    const QRect onScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(),
                                                                        onScreen.height());
    EXPECT_TRUE(screen.save(QString::fromStdString(appScreenshotDir() + "/first-run-screen.png")));

    // Settings from the tray while the first run is on screen: no second panel.
    QAction* settings = trayLine("tavi.menu.settings");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    drain();
    EXPECT_EQ(screens.overlayController->content.get().flow(), flow);
    EXPECT_EQ(settingsWindow(), nullptr);
}

TEST_F(AppScreensTest, AnUnacknowledgedNoticeOpensTheNoticeAloneInTheOverlay) {
    writeDefaults(true, false);
    build();
    launch();
    auto& screens = app->screens();
    ASSERT_EQ(screens.overlayController->phase.get(), NotchPhase::onboarding);
    auto flow = std::dynamic_pointer_cast<OnboardingController>(screens.overlayController->content.get().flow());
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(flow->mode.isPostUpdateNotice);
    EXPECT_EQ(flow->currentStep(), OnboardingStep::securityNotice);
    // A second start leads to the notice already on screen, not to the settings.
    app->reopen();
    drain();
    EXPECT_EQ(screens.overlayController->content.get().flow(), flow);
    EXPECT_EQ(settingsWindow(), nullptr);

    settleAnimations();
    ASSERT_NE(screens.window->window(), nullptr);
    shoot(*screens.window->window(), "security-notice-overlay");
    // "No thanks" ends the program the way the tray's Quit does.
    int quits = 0;
    screens.terminateApplication = [&quits] { ++quits; };
    QAbstractButton* noThanks = nullptr;
    for (auto* button : screens.overlayView->findChildren<QAbstractButton*>()) {
        if (button->text() == QLatin1String("No thanks")) noThanks = button;
    }
    ASSERT_NE(noThanks, nullptr);
    noThanks->click();
    drain();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(app->environment().settings->hasAcknowledgedSecurityNotice.get());
}

TEST_F(AppScreensTest, AcknowledgingTheNoticeInThePanelClosesItAndStartsNormalRunning) {
    writeDefaults(true, false);
    build();
    launch();
    auto& screens = app->screens();
    settleAnimations();
    QAbstractButton* understand = nullptr;
    for (auto* button : screens.overlayView->findChildren<QAbstractButton*>()) {
        if (button->text() == QLatin1String("I understand")) understand = button;
    }
    ASSERT_NE(understand, nullptr);
    EXPECT_FALSE(app->delegate().hasStartedUpdater());
    understand->click();
    drain();
    EXPECT_TRUE(app->environment().settings->hasAcknowledgedSecurityNotice.get());
    // The panel closes a little later; then the updater is decided once and no window opens.
    for (int i = 0; i < 100 && screens.overlayController->phase.get() != NotchPhase::closed; ++i) {
        scheduler.advance(100ms);
        drain();
    }
    EXPECT_EQ(screens.overlayController->phase.get(), NotchPhase::closed);
    EXPECT_FALSE(screens.overlayController->content.get().isOnboarding());
    EXPECT_TRUE(app->delegate().hasStartedUpdater());
    EXPECT_EQ(settingsWindow(), nullptr);
}

TEST_F(AppScreensTest, TheTraysSettingsLineAndASecondStartOpenTheSettingsWindow) {
    writeDefaults(true, true);
    build();
    launch();
    auto& screens = app->screens();
    EXPECT_EQ(screens.overlayController->phase.get(), NotchPhase::closed);

    QAction* settings = trayLine("tavi.menu.settings");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    drain();
    QMainWindow* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(spinUntil([&] { return server.isViewable(window->winId()); }))
        << "the settings window was never mapped";
    drain();
    shoot(*window, "settings-from-tray");

    // Closed, then a second start of the program in this session opens it again.
    window->close();
    drain();
    EXPECT_EQ(settingsWindow(), nullptr);
    app->reopen();
    drain();
    window = settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(spinUntil([&] { return server.isViewable(window->winId()); }));
}

TEST_F(AppScreensTest, TheSettingsWindowAndTheFaceLabOpenTheirFlowsInTheOverlay) {
    writeDefaults(true, true);
    build();
    launch();
    auto& screens = app->screens();
    auto shownFlow = [&] {
        return std::dynamic_pointer_cast<OnboardingController>(screens.overlayController->content.get().flow());
    };
    // The password page's flow: no prompt before the panel opens.
    spawn(scheduler, screens.settingsEnvironment->flows.presentPasswordOnly());
    drain();
    ASSERT_NE(shownFlow(), nullptr);
    EXPECT_TRUE(shownFlow()->mode.isPasswordOnly);
    EXPECT_EQ(screens.overlayController->phase.get(), NotchPhase::onboarding);
    // The Face Lab's restart of the whole first run takes the panel over.
    auto passwordFlow = shownFlow();
    screens.faceLabFlows.presentFullOnboarding();
    drain();
    ASSERT_NE(shownFlow(), nullptr);
    EXPECT_NE(shownFlow(), passwordFlow);
    EXPECT_FALSE(shownFlow()->mode.isPasswordOnly);
    EXPECT_EQ(shownFlow()->currentStep(), OnboardingStep::intro);
    // The debug tab is offered only where faces can be detected.
    EXPECT_EQ(static_cast<bool>(screens.settingsEnvironment->makeDebugPage),
              app->environment().ports.faceAnalyzer != nullptr);
}

// Once revealed, the Face Lab is its tab's one scrolling column: as tall and
// wide as the pane at the window's size, with the only scroll bar, in either
// appearance, every text whole.
TEST_F(AppScreensTest, TheFaceLabFillsItsTabWithOneScrollBar) {
    writeDefaults(true, true);
    build();
    launch();
    if (!app->screens().settingsEnvironment->makeDebugPage) GTEST_SKIP() << "no face detection here, so no Face Lab";
    app->environment().isDebugSectionRevealed.set(true);
    QMainWindow* window = openAboutOnScreen();
    ASSERT_NE(window, nullptr);
    auto* tabs = app->screens().settingsWindow->windowController()->tabs();
    const QSizeF tabSize = SettingsTabs::contentSize(SettingsTab::debugFaceLab);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        TaviAppearances::apply(dark ? TaviAppearance::dark : TaviAppearance::light);
        tabs->select("about");
        tabs->select("debugFaceLab");
        ASSERT_TRUE(spinUntil([&] { return !tabs->isResizing(); }));
        drain();  // the page builds its controller once its loading state is drawn
        SettingsPaneView* pane = nullptr;
        for (auto* child : tabs->stack()->currentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* view = dynamic_cast<SettingsPaneView*>(child)) pane = view;
        }
        ASSERT_NE(pane, nullptr);
        FaceLabView* lab = nullptr;
        for (auto* area : pane->findChildren<QScrollArea*>()) {
            if (auto* view = dynamic_cast<FaceLabView*>(area)) lab = view;
        }
        ASSERT_NE(lab, nullptr) << "the Face Lab did not load";
        EXPECT_EQ(pane->width(), static_cast<int>(tabSize.width()));
        EXPECT_EQ(pane->height(), static_cast<int>(tabSize.height()));
        const QPoint corner = lab->mapTo(pane, QPoint(0, 0));
        EXPECT_EQ(corner.x(), 0);
        EXPECT_EQ(corner.y(), 0);
        EXPECT_EQ(lab->width(), pane->width()) << "the page's scroll area fills the pane";
        EXPECT_EQ(lab->height(), pane->height()) << "the page's scroll area fills the pane";
        EXPECT_FALSE(pane->verticalScrollBar()->isVisible()) << "one scroll bar only";
        EXPECT_TRUE(lab->verticalScrollBar()->isVisible());
        EXPECT_GT(lab->widget()->height(), lab->viewport()->height()) << "the page scrolls within the pane";
        shoot(*window, dark ? "settings-facelab-dark" : "settings-facelab-light");
    }
    TaviAppearances::apply(TaviAppearance::system);
}

// The hidden gesture on a desktop whose window manager keeps Alt+click for
// itself (openbox's own configuration, as xfwm4's and KDE Plasma 5's): the
// pointer and keys come through XTest as a user's would, and Control on the
// fifth tap reveals the Face Lab.
TEST_F(AppScreensTest, FiveTapsOnTheAboutIconRevealTheFaceLabWhereTheWindowManagerTakesAltClick) {
    if (auto why = x11Unavailable(true)) GTEST_SKIP() << *why;
    writeDefaults(true, true);
    build();
    launch();
    if (!app->screens().settingsEnvironment->makeDebugPage) GTEST_SKIP() << "no face detection here, so no Face Lab";
    QMainWindow* window = openAboutOnScreen();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !app->screens().settingsWindow->windowController()->tabs()->isResizing(); }));
    TaviSecretIcon* icon = nullptr;
    for (auto* widget : window->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<TaviSecretIcon*>(widget)) icon = found;
    }
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(icon->isVisible());
    const QPoint at = icon->mapToGlobal(icon->rect().center());
    PressLog presses(icon);

    // The window manager takes Alt+click: the program never sees it (the
    // plain click after it arrives alone).
    server.click(at, XK_Alt_L);
    server.click(at);
    ASSERT_TRUE(spinUntil([&] { return icon->taps().count >= 1; })) << "a plain click never arrived";
    if (presses.withAlt() > 0) {
        GTEST_SKIP() << "the window manager passes Alt+click on; this test needs openbox's default bindings";
    }
    ASSERT_EQ(icon->taps().count, 1);

    for (int tap = 2; tap <= 4; ++tap) {
        server.click(at);
        ASSERT_TRUE(spinUntil([&] { return icon->taps().count == tap; })) << "tap " << tap << " never arrived";
    }
    EXPECT_FALSE(app->environment().isDebugSectionRevealed.get());
    server.click(at, XK_Control_L);
    ASSERT_TRUE(spinUntil([&] { return app->environment().isDebugSectionRevealed.get(); }))
        << "five taps, the last with Control, did not reveal the Face Lab";
    drain();
    auto* rebuilt = app->screens().settingsWindow->windowController();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->tabs()->panes().back().id, "debugFaceLab");
    EXPECT_EQ(rebuilt->tabs()->selectedPaneID(), "about");
}

TEST_F(AppScreensTest, AnAcknowledgedNoticeAndAStoredPasswordArmTheOverlayOnLock) {
    TAVI_REQUIRE_SHARED_MODEL(arcFace, "ArcFace.onnx");
    setenv("TAVI_MODELS_DIR", arcFace.parent_path().c_str(), 1);
    writeDefaults(true, true);
    build(/*scriptedSession=*/true);
    auto& env = app->environment();
    const std::string sealed = "sealed elsewhere";
    ASSERT_TRUE(env.keychain->save(SecureCredentialManager::encryptedPasswordAccount,
                                   {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()},
                                   std::nullopt));
    SecureBuffer key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 3);
    env.credentials->setSessionKey(std::move(key));
    launch();
    auto& screens = app->screens();
    ASSERT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::normal);
    EXPECT_FALSE(screens.overlayController->content.get().isOnboarding());
    EXPECT_FALSE(screens.overlayController->isArmed.get());

    session->setScreenLockState(platform::ScreenLockState::locked);
    session->emit(platform::SessionEvent::screenLocked);
    for (int i = 0; i < 100 && !screens.overlayController->isArmed.get(); ++i) {
        scheduler.advance(100ms);
        drain();
    }
    EXPECT_TRUE(screens.overlayController->isArmed.get());
    EXPECT_TRUE(env.overlay->isArmed());
    EXPECT_NE(screens.overlayController->phase.get(), NotchPhase::onboarding);
    NotchWindow* panel = screens.window->window();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(spinUntil([&] { return server.isViewable(panel->winId()); })) << "the armed panel was never mapped";
}

}  // namespace
}  // namespace tavi::test
