#pragma once

#include "Tavi/app/AppEnvironment.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviStatusMenu.hpp"
#include "Tavi/security/OnboardingStep.hpp"

#include <QAction>
#include <QIcon>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace tavi {

// The panels and windows the shell opens, which belong to the layers above
// the engine (onboarding in the overlay, the settings window). The app wires
// the real ones (AppScreensWiring); tests record the calls. Every one is set.
struct AppScreens {
    // The overlay shows an onboarding or notice panel now.
    std::function<bool()> isOnboardingShown;
    // The first-run onboarding in the overlay, resumed at a step; calls
    // `onComplete` when the flow completes.
    std::function<void(std::optional<OnboardingStep> resumeStep, std::function<void()> onComplete)> presentFirstRun;
    // The one-time security notice in the overlay; `onComplete` when acknowledged.
    std::function<void(std::function<void()> onComplete)> presentSecurityNotice;
    // The onboarding panel with only the password step.
    std::function<void()> presentPasswordOnly;
    // Shows the settings window, on the page of the tab's raw value ("about")
    // when given.
    std::function<void(std::optional<std::string> tab)> showSettings;
    // Closes every window that can become a main window.
    std::function<void()> closeMainWindows;
};

// The application's delegate: launch (the three paths), the tray item with
// its menu, and the commands of the menu and of a second start. Lives on the
// main (GUI) thread for the whole run and owns the object graph.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    enum class LaunchPath { onboarding, securityNotice, normal };

    // The tray menu's lines (the tail's lines belong to the kit).
    struct StatusMenuParts {
        QMenu* menu = nullptr;
        QAction* session = nullptr;
        QAction* stalePassword = nullptr;
        QAction* accessibility = nullptr;
        QAction* faceModel = nullptr;
        TaviStatusMenuTail tail;
    };

    static std::shared_ptr<AppDelegate> make(std::shared_ptr<AppEnvironment> environment, AppScreens screens);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    const std::shared_ptr<AppEnvironment>& environment() const { return environment_; }

    // --- launch
    void applicationDidFinishLaunching();
    LaunchPath launchPath() const { return launchPath_; }
    void presentOnboarding();
    void presentSecurityNotice();
    void handleFirstRunComplete();
    void handleSecurityNoticeComplete();
    // Starts the updater at most once per process, and only with an update channel.
    void startUpdaterOnce();
    bool hasStartedUpdater() const { return hasStartedUpdater_; }

    // --- tray item and menu
    void setStatusItemVisible(bool visible);
    void installStatusItem();
    StatusMenuParts buildStatusMenu();
    void refreshStatusMenu();
    void trackAvailableUpdate();
    static std::string updatesMenuTitle(const std::optional<std::string>& version, const std::string& savedTitle);

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QAction* sessionMenuItem() const { return sessionMenuItem_; }
    QAction* stalePasswordMenuItem() const { return stalePasswordMenuItem_; }
    QAction* accessibilityMenuItem() const { return accessibilityMenuItem_; }
    QAction* faceModelMenuItem() const { return faceModelMenuItem_; }
    QAction* updatesMenuItem() const { return updatesMenuItem_; }
    // The tray button's state (Qt's tray has no disabled look of its own).
    bool isStatusButtonEnabled() const { return statusButtonEnabled_; }
    bool isStatusButtonTinted() const { return statusButtonTinted_; }

    // --- commands
    // What a request for the settings window led to: the window, or a panel
    // that has to come first (shown now, or kept where one is already up).
    enum class SettingsRequest { settingsWindow, securityNotice, onboarding, panelKept };
    SettingsRequest openSettings(std::optional<std::string> tab);
    void openSettingsWindow() { openSettings(std::nullopt); }
    void openAbout() { openSettings(std::string("about")); }
    void checkForUpdates();
    void toggleSession();
    void updateStoredPassword();
    void openAccessibilitySettings();
    // A second start of the program in this session: opens the settings, or
    // what has to come first, and logs which.
    void handleReopen();

private:
    AppDelegate(std::shared_ptr<AppEnvironment> environment, AppScreens screens);
    bool passesNoticeGate();
    bool isPasswordStored() const;
    bool isAccessibilityTrusted() const;
    void updateStatusIcon();
    void clearStatusItem();

    std::shared_ptr<AppEnvironment> environment_;
    AppScreens screens_;
    LaunchPath launchPath_ = LaunchPath::normal;

    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    QPointer<QAction> sessionMenuItem_;
    QPointer<QAction> stalePasswordMenuItem_;
    QPointer<QAction> accessibilityMenuItem_;
    QPointer<QAction> faceModelMenuItem_;
    QPointer<QAction> updatesMenuItem_;
    std::string updatesMenuItemTitle_;
    bool hasStartedUpdater_ = false;
    bool statusButtonEnabled_ = true;
    bool statusButtonTinted_ = false;

    std::vector<Subscription> observers_;
    Subscription availableVersionObserver_;
    Subscription canCheckObserver_;
    Logger log_{"app"};
};

// The icon theme's name of the tray's symbolic icon ("MenuBarIcon", installed
// in the theme).
inline constexpr const char* menuBarIconName = "com.corvane.tavi-symbolic";

// The tray's picture: "MenuBarIcon" from the application's resources at 16
// points high, light in a dark halo so that it reads on dark and light panels
// alike, greyed when not `enabled`, blue when `tinted`. Enabled and not tinted,
// it carries the theme's name when the theme has that icon. Null when missing.
QIcon menuBarIcon(bool enabled, bool tinted);

}  // namespace tavi
