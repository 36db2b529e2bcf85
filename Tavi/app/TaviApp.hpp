#pragma once

#include "Tavi/app/AppDelegate.hpp"
#include "Tavi/app/AppEnvironment.hpp"
#include "Tavi/app/AppPorts.hpp"
#include "Tavi/onboarding/PasswordAttemptThrottle.hpp"

#include <functional>
#include <memory>

namespace tavi {

// What the program runs on besides its ports: the main executor on Qt's
// event loop, the worker pool, the wall clock and the in-process
// notification centre. main() owns them; a test may bring its own.
struct AppRuntime {
    Executor& mainExecutor;
    TaskPool& pool;
    const WallClock& wallClock;
    NotificationCenter& notifications;
    // Whether the program's own password prompt is on screen (the onboarding
    // panel steps aside for it); none: never.
    std::function<bool()> isPresencePromptShowing = {};
    // Spaces out checks of the login password after wrong ones, for the
    // onboarding and the presence prompt alike; none: the onboarding's own.
    std::shared_ptr<PasswordAttemptThrottle> passwordThrottle = {};
};

// The whole program above main(): the object graph over the given ports, the
// overlay, the panels and windows the shell opens, and the delegate. main()
// builds it with the Linux adapters; a test builds it the same way with
// doubles for the camera.
class TaviApp {
public:
    // Builds the graph in order. Needs the QApplication.
    static std::unique_ptr<TaviApp> make(AppPorts ports, AppRuntime runtime);
    ~TaviApp();
    TaviApp(const TaviApp&) = delete;
    TaviApp& operator=(const TaviApp&) = delete;

    // The launch: appearance, tray item, observers and the launch path.
    void launch();
    // A later start of the program in this session.
    void reopen();

    AppDelegate& delegate() const { return *delegate_; }
    AppEnvironment& environment() const { return *environment_; }

    // The overlay, the onboarding and the settings window (AppScreensWiring.hpp).
    struct Screens;
    Screens& screens() const { return *screens_; }

private:
    TaviApp() = default;

    std::unique_ptr<Screens> screens_;
    std::shared_ptr<AppEnvironment> environment_;
    std::shared_ptr<AppDelegate> delegate_;
};

}  // namespace tavi
