/*
 * Builds the app's screens over the shared object graph and takes them down again. makeOverlay has
 * to run first: it fills the Screens struct with the window, controller, sweep and view that
 * appScreens then needs for the onboarding, Face Lab flows and settings environment. appScreens
 * returns closures through which the caller shows or closes them, while showSettingsWindow creates
 * the settings window on first use. Many closures hold weak pointers and do nothing once
 * closeScreens has dropped the owners; others keep bare pointers to Screens or the environment,
 * which must outlive them. unlockScanCycle stands apart and needs only the environment.
 */
#include "Tavi/app/AppScreensWiring.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/facelab/FaceLabNotchOverlay.hpp"
#include "Tavi/facelab/LazyFaceLabPage.hpp"
#include "Tavi/onboarding/OnboardingLayout.hpp"
#include "Tavi/onboarding/OnboardingNotchView.hpp"
#include "Tavi/overlay/NotchSkyLight.hpp"
#include "Tavi/overlay/QtOverlayScreens.hpp"
#include "Tavi/security/LockMonitor.hpp"
#include "Tavi/unlock/FrameAnalysis.hpp"
#include "Tavi/unlock/ScanCycle.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QWidget>

namespace tavi {

namespace {

// Hands the overlay view's drawn outline to its window whenever it changes:
// without a compositor the window takes that shape, so nothing but the panel
// shows and catches the pointer.
class OutlineFollower final : public QObject {
public:
    // The view becomes the QObject parent, so the follower is deleted with it and needs no other
    // owner. The window is held weakly because the window itself keeps the view as its content.
    OutlineFollower(NotchOverlayView& view, std::weak_ptr<NotchWindowController> window)
        : QObject(&view), view_(view), window_(std::move(window)) {
        view.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every frame of the view's motion is a repaint; a resize or a show
        // changes the outline without one of its own.
        if (watched == &view_ &&
            (event->type() == QEvent::Paint || event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            follow();
        }
        // The base filter returns false, so the view still receives and handles each event; this
        // class only listens.
        return QObject::eventFilter(watched, event);
    }

private:
    void follow() {
        auto window = window_.lock();
        if (!window) return;
        std::vector<QRect> outline = view_.visibleOutline();
        // applied_ stays unset until an outline has been handed over, so the first one goes
        // through even if it is empty. After that a repaint that leaves the outline as it was
        // stops here.
        if (applied_ && outline == *applied_) return;
        std::vector<Rect> rects;
        rects.reserve(outline.size());
        for (const QRect& r : outline) {
            // Position and size are carried over, not the right and bottom edges: a QRect at 0,0
            // measuring 200 by 32 becomes a Rect of 0, 0, 200, 32, whereas QRect::right() would
            // give 199.
            rects.push_back(Rect{static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
                                 static_cast<double>(r.height())});
        }
        // Stored before the window is told, so an event that reaches the filter from within
        // setVisibleOutline finds the outline already recorded. The loop above must be done with
        // `outline` by now, as it is moved from.
        applied_ = std::move(outline);
        window->setVisibleOutline(std::optional<std::vector<Rect>>(std::move(rects)));
    }

    NotchOverlayView& view_;
    std::weak_ptr<NotchWindowController> window_;
    std::optional<std::vector<QRect>> applied_;
};

// Brings the overlay's panel forward to take the keyboard: it is the
// application's only surface during onboarding, and it may take the keyboard
// only while its rule allows (never above a locked screen).
std::function<void()> activatePanel(std::weak_ptr<NotchWindowController> weakWindow) {
    // Holds the window weakly, so keeping this callback does not keep the panel alive. Whether it
    // may take the keyboard is asked at each call rather than once, since the answer changes with
    // the lock state.
    return [weakWindow] {
        auto window = weakWindow.lock();
        if (!window || !window->window() || !window->window()->canBecomeKey()) return;
        window->window()->raise();
        window->window()->activateWindow();
    };
}

// The settings window's and the Face Lab's ways into the onboarding, as tasks
// over the one set of entry points (held for as long as a prompt is up).
Task<void> passwordOnlyFlow(std::shared_ptr<OnboardingEntryPoints> entryPoints) {
    // A plain call, not awaited: the task ends as soon as it returns. The co_return is what makes
    // this function a coroutine.
    entryPoints->presentPasswordOnly();
    co_return;
}
Task<void> reenrollPrimaryFaceFlow(std::shared_ptr<OnboardingEntryPoints> entryPoints) {
    // The shared pointer was passed by value and so lives in the coroutine frame: the entry points
    // survive this suspension even if closeScreens resets its own pointer meanwhile. The result is
    // dropped, as callers only wait for the end.
    auto shown = co_await entryPoints->presentReenrollPrimaryFace();
    (void)shown;
}
Task<void> enrollAnotherFaceFlow(std::shared_ptr<OnboardingEntryPoints> entryPoints) {
    auto shown = co_await entryPoints->presentEnrollAnotherFace();
    (void)shown;
}
// The identity is taken by value for the same reason as the pointer: a reference could outlive the
// caller's object once the coroutine suspends.
Task<void> reenrollFaceFlow(std::shared_ptr<OnboardingEntryPoints> entryPoints, FaceIdentity identity) {
    auto shown = co_await entryPoints->presentReenrollFace(std::move(identity));
    (void)shown;
}
Task<void> noFlow() { co_return; }

// Runs `flow` over the entry points while they exist; nothing once the app is closing.
template <class Flow, class... Args>
Task<void> flowIfAlive(const std::weak_ptr<OnboardingEntryPoints>& weak, Flow flow, Args... args) {
    // This is an ordinary function, not a coroutine, so the lock is taken at the call and not when
    // the task first runs. That is why `weak` may be a reference, and why a task once made keeps
    // the entry points alive until it ends.
    auto entryPoints = weak.lock();
    if (!entryPoints) return noFlow();
    return flow(std::move(entryPoints), std::move(args)...);
}

OnboardingServices onboardingServices(TaviApp::Screens& screens, const std::shared_ptr<AppEnvironment>& environment) {
    AppEnvironment& env = *environment;
    std::weak_ptr<AppEnvironment> weakEnv = environment;
    OnboardingServices services{env.mainExecutor, env.pool, env.wallClock};
    services.settings = env.settings;
    services.store = env.enrollmentStore;
    services.credentials = env.credentials;
    services.passwordGuard = env.passwordGuard;
    services.keychain = env.keychain;
    services.defaults = env.ports.defaults;
    services.directory = env.ports.directory;
    services.cameraPorts = env.cameraPorts();
    // Every call builds a new pipeline, which is slow because it loads the embedder. Null is
    // returned once the environment is gone.
    services.makePipeline = [weakEnv]() -> std::shared_ptr<const FaceRecognitionPipeline> {
        auto e = weakEnv.lock();
        return e ? e->makePipeline() : nullptr;
    };
    services.faceAnalyzer = env.ports.faceAnalyzer;
    // Assigned only when the caller supplied one; otherwise the value OnboardingServices starts
    // with stays in place.
    if (screens.passwordThrottle) services.passwordThrottle = screens.passwordThrottle;
    services.modelPaths = env.ports.paths;
    services.cameraAccess = env.ports.cameraAccess;
    services.typingAccess = env.ports.typingAccess;
    services.settingsLauncher = env.ports.settingsLauncher;
    // Wraps the controller made by makeOverlay, which must therefore have run before.
    services.stage = std::make_shared<OverlayOnboardingStage>(screens.overlayController);
    services.screens = screens.displays;
    services.prompts = env.ports.prompts;
    services.desktop.activateApplication = activatePanel(screens.window);
    std::weak_ptr<EnrollmentSweepWindowController> sweep = screens.sweep;
    services.desktop.hideSweep = [sweep] {
        if (auto s = sweep.lock()) s->hide();
    };
    std::shared_ptr<platform::HapticFeedback> haptics = env.ports.haptics;
    // The haptics object is held strongly here and may be null, in which case alignment gives no
    // feedback.
    services.desktop.playAlignmentHaptic = [haptics] {
        if (haptics) haptics->perform(platform::HapticPattern::generic);
    };
    return services;
}

// Returns a new object that the caller must own; appScreens puts it into Screens. The updater and
// kitDefaults are dereferenced unchecked, so the graph must be complete. The engine's weak pointer
// is also taken once: with no engine at this moment the face unlock switch would read off for
// good.
SettingsEnvironment* makeSettingsEnvironment(TaviApp::Screens& screens,
                                             const std::shared_ptr<AppEnvironment>& environment) {
    AppEnvironment& env = *environment;
    std::weak_ptr<AppEnvironment> weakEnv = environment;
    std::weak_ptr<FaceUnlockCoordinator> engine = env.faceUnlockCoordinator;
    std::weak_ptr<OnboardingEntryPoints> entryPoints = screens.onboarding;

    // The binding stores no value of its own: reads, writes and observation all go to the engine.
    // With the engine gone it reads false, ignores writes and hands out an empty subscription.
    // Observers are told only that something changed and read the new value through the getter.
    TaviBinding<bool> faceUnlockEnabled{
        [engine] {
            auto e = engine.lock();
            return e && e->isEnabled().get();
        },
        [engine](bool enabled) {
            if (auto e = engine.lock()) e->setEnabled(enabled);
        },
        [engine](std::function<void()> changed) {
            auto e = engine.lock();
            if (!e) return Subscription{};
            return e->observeIsEnabled([changed = std::move(changed)](const bool&) { changed(); });
        },
    };
    // The embedder the engine recognises with: the one it has warmed up, or,
    // before its warm-up, the one a pipeline made now would choose.
    auto chosenModel = std::make_shared<std::optional<std::string>>();
    // The cache sits behind a shared pointer because copying a std::function copies its captures:
    // all copies then share one answer. Two queries before the warm-up thus load the embedder
    // once, not twice. The engine's own pipeline is asked first each time, so it overrides a
    // cached answer as soon as it exists. An empty string means the environment is gone, and is
    // not cached.
    auto unlockModelIdentifier = [engine, weakEnv, chosenModel]() -> std::string {
        if (auto e = engine.lock(); e && e->pipeline()) return e->pipeline()->embedder().modelIdentifier();
        if (!*chosenModel) {
            auto env = weakEnv.lock();
            if (!env) return {};
            *chosenModel = env->makePipeline()->embedder().modelIdentifier();
        }
        return **chosenModel;
    };

    // Without an update channel the three functions stay empty, and calling an empty std::function
    // throws, so users must test them first.
    SettingsUpdater updater;
    if (env.updater->hasUpdateChannel()) {
        std::weak_ptr<UpdaterController> weakUpdater = env.updater;
        updater.canCheckForUpdates = [weakUpdater] {
            auto u = weakUpdater.lock();
            return u && u->canCheckForUpdates.get();
        };
        updater.observeCanCheck = [weakUpdater](std::function<void()> changed) {
            auto u = weakUpdater.lock();
            if (!u) return Subscription{};
            return u->canCheckForUpdates.observe([changed = std::move(changed)](const bool&) { changed(); });
        };
        updater.checkForUpdates = [weakUpdater] {
            if (auto u = weakUpdater.lock()) u->checkForUpdates();
        };
    }

    std::function<QWidget*()> makeDebugPage;
    // The factory is empty when there is no face analyzer, and then makeDebugPage stays empty too.
    // The executor pointer refers to the executor itself, not to a member of the environment.
    if (FaceLabController::Factory factory = faceLabFactory(screens, env)) {
        Executor* executor = &env.mainExecutor;
        makeDebugPage = [factory, executor] { return makeFaceLabPage(factory, *executor); };
    }

    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new field goes in at its declared place. Note that .faceStore receives enrollmentStore, not
    // the environment's member called faceStore.
    return new SettingsEnvironment{
        .mainExecutor = env.mainExecutor,
        .pool = env.pool,
        .wallClock = env.wallClock,
        .notifications = env.notifications,
        .credentialService = env.credentialService,
        .credentials = env.credentials,
        .settings = env.settings,
        .faceStore = env.enrollmentStore,
        .kitDefaults = *env.kitDefaults,
        .loginItem = env.ports.loginItem,
        .faceUnlockEnabled = std::move(faceUnlockEnabled),
        .unlockModelIdentifier = std::move(unlockModelIdentifier),
        .overlay = SettingsOverlay::of(screens.overlayController),
        .flows = SettingsFlows{
            [entryPoints] { return flowIfAlive(entryPoints, passwordOnlyFlow); },
            [entryPoints] { return flowIfAlive(entryPoints, reenrollPrimaryFaceFlow); },
            [entryPoints] { return flowIfAlive(entryPoints, enrollAnotherFaceFlow); },
            [entryPoints](FaceIdentity identity) {
                return flowIfAlive(entryPoints, reenrollFaceFlow, std::move(identity));
            },
        },
        .updater = std::move(updater),
        .screens = screens.displays,
        .makePreviewCamera = [weakEnv]() -> std::shared_ptr<CameraManager> {
            // Each call makes a separate camera manager that belongs to the caller; null once the
            // environment is gone.
            auto e = weakEnv.lock();
            return e ? CameraManager::make(false, e->cameraPorts(), e->mainExecutor) : nullptr;
        },
        .isDebugSectionRevealed = env.isDebugSectionRevealed,
        .makeDebugPage = std::move(makeDebugPage),
        .version = std::string(TAVI_VERSION),
    };
}

OnboardingViewServices onboardingViewServices(TaviApp::Screens& screens, AppEnvironment& environment) {
    // The Screens struct is captured by address so that terminateApplication is looked up when the
    // user quits: a handler replaced after this wiring still takes effect. Screens must outlive
    // the view that uses these services.
    TaviApp::Screens* shown = &screens;
    return OnboardingViewServices{
        .mainExecutor = environment.mainExecutor,
        .clips = environment.ports.clips.get(),
        .mediaDirectory = {},
        .sweep = screens.sweep,
        // The app's orderly quit, as the tray's Quit line does it.
        .terminateApplication =
            [shown] {
                if (shown->terminateApplication) shown->terminateApplication();
            },
        .activateApplication = activatePanel(screens.window),
    };
}

}  // namespace

std::shared_ptr<NotchOverlay> makeOverlay(TaviApp::Screens& screens, AppEnvironment& environment) {
    AppPorts& ports = environment.ports;
    // A quit handler set beforehand by the caller is kept; only an empty one gets the default.
    if (!screens.terminateApplication) screens.terminateApplication = [] { QCoreApplication::quit(); };
    // The one screens object used from here on. Later code should take screens.displays rather
    // than ports.screens, which may be null.
    screens.displays = ports.screens ? ports.screens : std::make_shared<QtOverlayScreens>();
    std::shared_ptr<platform::LoginSession> session = ports.session;
    // The window comes first because the controller is given it. Without a session port the
    // isScreenLocked callback answers false.
    screens.window = std::make_shared<NotchWindowController>(
        NotchWindowController::Dependencies{
            .screens = screens.displays,
            .settings = environment.settings,
            .panels = ports.panels,
            .lockScreenSpace = std::make_shared<NotchSkyLightProvider>(ports.windowSpace),
            // The lock monitor's own reading: only a positively locked screen counts.
            .isScreenLocked = [session] { return session && isSessionScreenLocked(*session); },
        },
        environment.mainExecutor);
    screens.overlayController = NotchOverlayController::make(
        NotchOverlayController::Dependencies{
            .settings = environment.settings,
            .screens = screens.displays,
            .window = screens.window,
            .prompts = ports.prompts,
        },
        environment.mainExecutor);

    std::weak_ptr<NotchOverlayController> weakController = screens.overlayController;
    screens.sweep = std::make_shared<EnrollmentSweepWindowController>(
        environment.mainExecutor,
        [weakController]() -> std::optional<Rect> {
            // The sweep covers the screen the overlay's panel is on.
            auto controller = weakController.lock();
            // Two cases give no frame: the controller is gone, or it has no target screen at
            // present. The question is put anew at each call, so the sweep follows the panel to
            // another screen.
            auto screen = controller ? controller->targetScreen() : std::nullopt;
            if (!screen) return std::nullopt;
            return screen->frame;
        },
        ports.panels.get());

    // A bare pointer until setContentView below hands the view to the window; nothing in between
    // may return early, or the view would have no owner. The clips, pool, haptics and kitDefaults
    // are passed as raw pointers, so the environment has to outlive the view.
    auto* view = new NotchOverlayView(
        environment.mainExecutor,
        NotchOverlayView::Dependencies{
            .controller = screens.overlayController,
            .settings = environment.settings,
            .clips = ports.clips.get(),
            .pool = &environment.pool,
            .haptics = ports.haptics.get(),
            .kitDefaults = environment.kitDefaults.get(),
            .desktop = nullptr,
            .mediaDirectory = {},
            .onboardingContentSize =
                [](OnboardingStep step, bool pill) {
                    const Size size = onboardingContentSize(step, pill);
                    return QSizeF(size.width, size.height);
                },
            .makeOnboardingView = [views = onboardingViewServices(screens, environment)](
                                      const std::shared_ptr<NotchOnboardingFlow>& flow,
                                      QWidget* parent) { return makeOnboardingNotchView(views, flow, parent); },
        });
    // Not lost: the view owns it as its QObject parent. Installing it before the view goes into
    // the window lets it see the resize and show events that follow.
    new OutlineFollower(*view, screens.window);
    screens.overlayView = view;
    screens.window->setContentView(view);

    // Two adapters over the same controller, one for the unlock engine and one for the Face Lab,
    // so both drive the same panel.
    screens.overlay = std::make_shared<NotchOverlayEngineAdapter>(screens.overlayController);
    screens.faceLabOverlay = std::make_shared<FaceLabNotchOverlay>(screens.overlayController);
    return screens.overlay;
}

AppScreens appScreens(TaviApp::Screens& screens, const std::shared_ptr<AppEnvironment>& environment) {
    AppEnvironment& env = *environment;
    // Must come before the settings environment and the closures below, which take weak pointers
    // from screens.onboarding: taken from a null pointer they would never find the entry points.
    screens.onboarding = OnboardingEntryPoints::make(onboardingServices(screens, environment));

    std::weak_ptr<OnboardingEntryPoints> entryPoints = screens.onboarding;
    Executor* executor = &env.mainExecutor;
    screens.faceLabFlows = FaceLabFlows{
        .presentFullOnboarding =
            [entryPoints] {
                if (auto e = entryPoints.lock()) e->presentFullRestart();
            },
        .presentEnrollAnotherFace = [entryPoints,
                                     executor] { spawn(*executor, flowIfAlive(entryPoints, enrollAnotherFaceFlow)); },
        .presentReenrollFace =
            [entryPoints, executor](const FaceIdentity& identity) {
                // The identity arrives by reference but is copied into the flow before spawn, so
                // the caller's object need not last until the task runs.
                spawn(*executor, flowIfAlive(entryPoints, reenrollFaceFlow, identity));
            },
    };
    screens.settingsEnvironment.reset(makeSettingsEnvironment(screens, environment));
    // A non-owning pointer, either to the environment's suites or to screens.ownSuites. The
    // settings window is built on a reference to it, so the owner must live at least as long as
    // that window.
    screens.suites = env.defaultsSuites.get();
    if (!screens.suites) {
        // No suite file can be opened: the standard defaults only.
        screens.ownSuites = std::make_unique<FileDefaultsSuites>(
            *env.ports.defaults, env.ports.paths->configDirectory(), "defaults",
            [](const std::filesystem::path&) -> std::unique_ptr<platform::UserDefaults> { return nullptr; });
        screens.suites = screens.ownSuites.get();
    }

    AppScreens out;
    std::weak_ptr<NotchOverlayController> overlay = screens.overlayController;
    // Reads the controller's phase at each call, so the answer covers onboarding however it was
    // started; false once the controller is gone.
    out.isOnboardingShown = [overlay] {
        auto o = overlay.lock();
        return o && o->phase.get() == NotchPhase::onboarding;
    };
    // If the entry points are gone, onComplete is dropped without being called, so a caller must
    // not depend on it during shutdown. The security notice below behaves the same way.
    out.presentFirstRun = [entryPoints](std::optional<OnboardingStep> resume, std::function<void()> onComplete) {
        if (auto e = entryPoints.lock()) e->presentFirstRun(resume, std::move(onComplete));
    };
    out.presentSecurityNotice = [entryPoints](std::function<void()> onAcknowledged) {
        if (auto e = entryPoints.lock()) e->presentPostUpdateNotice(std::move(onAcknowledged));
    };
    out.presentPasswordOnly = [entryPoints] {
        if (auto e = entryPoints.lock()) e->presentPasswordOnly();
    };
    TaviApp::Screens* shown = &screens;
    out.showSettings = [shown](std::optional<std::string> tab) {
        std::optional<SettingsTab> page;
        // Without a tab name `page` stays empty, and the settings window is shown with no
        // particular page asked for.
        if (tab) page = SettingsTabs::fromRawValue(*tab);
        showSettingsWindow(*shown, page);
    };
    out.closeMainWindows = [] {
        // Main-capable: an ordinary decorated window (the settings window).
        // Panels (the overlay, frameless), dialogs and menus stay.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The whole window type is compared, not just the Qt::Window bit: Qt::Dialog, Qt::Tool
            // and Qt::Popup contain that bit as well and would pass a flag test.
            if (!window->isVisible() || window->windowType() != Qt::Window) continue;
            if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) continue;
            window->close();
        }
    };
    return out;
}

void showSettingsWindow(TaviApp::Screens& screens, std::optional<SettingsTab> tab) {
    // Does nothing before appScreens has run or after closeScreens, when the settings environment
    // does not exist.
    if (!screens.settingsEnvironment || !screens.suites) return;
    // Created on the first request and then reused, so later calls only show the same window
    // again, on another page if one is given.
    if (!screens.settingsWindow) {
        SettingsEnvironment& env = *screens.settingsEnvironment;
        screens.settingsWindow = std::make_unique<SettingsWindowCoordinator>(env, *screens.suites);
    }
    screens.settingsWindow->show(tab);
    // Once more on a later turn: a window manager that maps the window late
    // may otherwise leave it behind the window that had the focus.
    SettingsWindowCoordinator* coordinator = screens.settingsWindow.get();
    // QPointer turns null when the window is deleted, so the posted task can tell. The coordinator
    // is used only here and not captured, as closeScreens may destroy it before the task runs.
    QPointer<QMainWindow> window =
        coordinator->windowController() ? coordinator->windowController()->window() : nullptr;
    screens.settingsEnvironment->mainExecutor.post([window] {
        // A window closed in the meantime is left alone instead of being raised again.
        if (!window || !window->isVisible()) return;
        window->raise();
        window->activateWindow();
    });
}

void closeScreens(TaviApp::Screens& screens) {
    // The window goes before the environment, because its coordinator was built on a reference to
    // it.
    screens.settingsWindow.reset();
    screens.settingsEnvironment.reset();
    if (screens.overlayController) {
        // A flow on screen and the overlay hold each other until a dismissal:
        // let the flow stop its camera and tasks, and take it off the panel.
        auto& controller = *screens.overlayController;
        if (auto flow = controller.content.get().flow()) {
            // Called while the overlay's content still refers to the flow; setting the idle scan
            // content afterwards is what breaks the mutual hold.
            flow->overlayDidReplaceFlow();
            controller.content.set(NotchOverlayContent::scan(ScanMedia::idle));
        }
    }
    // From here the weak pointers in the flows and the AppScreens closures come up empty, unless a
    // flow task still running holds the entry points in its frame.
    screens.onboarding.reset();
    if (screens.sweep) screens.sweep->hide();
    screens.faceLabFlows = {};
    screens.faceLabOverlay.reset();
    // The view holds the controller, and the controller the window that owns
    // the view: the view goes first (a window never shown still keeps it aside).
    if (screens.window && !screens.window->window()) {
        screens.window->setContentView(nullptr);
    } else {
        // This also deletes the view's child OutlineFollower. If the view is already gone the
        // pointer is null, and deleting null has no effect.
        delete screens.overlayView.data();
    }
    // The adapter goes before the controller it was given, and the controller before its window,
    // the reverse of the order in which makeOverlay made them.
    screens.overlay.reset();
    screens.overlayController.reset();
    screens.sweep.reset();
    screens.window.reset();
}

FaceLabController::Factory faceLabFactory(TaviApp::Screens& screens, AppEnvironment& environment) {
    // An empty function, which makeSettingsEnvironment tests to decide whether there is a debug
    // page.
    if (!environment.ports.faceAnalyzer) return {};
    AppEnvironment* env = &environment;
    TaviApp::Screens* shown = &screens;
    // The page makes a controller each time it comes on screen, and drops it when it goes.
    return [env, shown] {
        // The overlay, flows and unlockInFlight are read when the page appears, not when the
        // factory is made. This matters because makeSettingsEnvironment calls faceLabFactory
        // before its own result is stored in Screens: read that early, settingsEnvironment would
        // still be null and the page would not take turns with the settings window's prompts.
        return FaceLabController::make(FaceLabController::Dependencies{
            .cameraPorts = env->cameraPorts(),
            .makePipeline = [env]() -> std::shared_ptr<const FaceRecognitionPipeline> { return env->makePipeline(); },
            .faceAnalyzer = env->ports.faceAnalyzer,
            .rectangleDetector = env->ports.rectangleDetector,
            .store = env->enrollmentStore,
            .credentials = env->credentials,
            .minimumFaceWidth = [] { return static_cast<double>(minimumFaceWidthMirror()); },
            .overlay = shown->faceLabOverlay,
            .flows = shown->faceLabFlows,
            .mainExecutor = env->mainExecutor,
            .pool = env->pool,
            .logTime = {},
            // The page lives in the settings window, whose prompts it takes turns with.
            .unlockInFlight = shown->settingsEnvironment ? &shown->settingsEnvironment->unlockFlight.inFlight : nullptr,
        });
    };
}

ScanCycle unlockScanCycle(AppEnvironment& environment) {
    if (!environment.ports.faceAnalyzer) {
        // Without face detection no scan can see a face: the engine never starts the camera.
        Logger("unlock").error("face unlock unavailable: no face detection");
        // A cycle that finishes at once, so the engine always has something valid to call.
        return [](std::weak_ptr<FaceUnlockCoordinator>, ScanRequest) -> Task<void> { co_return; };
    }
    // The services are shared with the analyzer that runs on the pool. The clock is a plain
    // pointer into the main executor, which must outlive the scan cycle. If the texture models
    // have not been used yet, textureModel() loads them here.
    auto services = std::make_shared<FrameAnalysisServices>(FrameAnalysisServices{
        .faceAnalyzer = environment.ports.faceAnalyzer,
        .rectangleDetector = environment.ports.rectangleDetector,
        .texture = environment.textureModel(),
        .minimumFaceWidth = [] { return static_cast<double>(minimumFaceWidthMirror()); },
        .clock = &environment.mainExecutor.clock(),
    });
    // textureModel() returns the same shared instance as above, so the frame analysis and the
    // cycle agree: both have the texture model, or both have null.
    return makeScanCycle(ScanCycleParts{
        .analyzeFrame = poolFrameAnalyzer(environment.pool, services),
        .texture = environment.textureModel(),
    });
}

}  // namespace tavi
