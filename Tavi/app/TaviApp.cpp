/*
 * Builds the object graph, starts it and takes it down. The overlay factory and the delegate's
 * screens both work on one shared Screens object, so it is made before either. Launch and reopen
 * requests go straight to the delegate.
 */
#include "Tavi/app/TaviApp.hpp"

#include "Tavi/app/AppScreensWiring.hpp"

namespace tavi {

std::unique_ptr<TaviApp> TaviApp::make(AppPorts ports, AppRuntime runtime) {
    std::unique_ptr<TaviApp> app(new TaviApp());
    app->screens_ = std::make_unique<Screens>();
    // The overlay factory keeps this raw pointer, so the Screens object has to outlive the
    // environment; the destructor therefore frees it last.
    Screens* screens = app->screens_.get();
    screens->isPresencePromptShowing = runtime.isPresencePromptShowing;
    screens->passwordThrottle = runtime.passwordThrottle;
    app->environment_ = AppEnvironment::make(AppEnvironmentOptions{
        .ports = std::move(ports),
        .mainExecutor = runtime.mainExecutor,
        .pool = runtime.pool,
        .wallClock = runtime.wallClock,
        .notifications = runtime.notifications,
        .makeOverlay = [screens](AppEnvironment& env) { return makeOverlay(*screens, env); },
        .makeScanCycle = [](AppEnvironment& env) { return unlockScanCycle(env); },
    });
    app->delegate_ = AppDelegate::make(app->environment_, appScreens(*screens, app->environment_));
    return app;
}

TaviApp::~TaviApp() {
    // The delegate (tray item, observers) first, then the windows, then the graph.
    delegate_.reset();
    // Still null if make() threw before creating it.
    if (screens_) closeScreens(*screens_);
    environment_.reset();
    screens_.reset();
}

void TaviApp::launch() { delegate_->applicationDidFinishLaunching(); }

void TaviApp::reopen() { delegate_->handleReopen(); }

}  // namespace tavi
