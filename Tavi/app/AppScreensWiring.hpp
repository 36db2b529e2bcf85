#pragma once

#include "Tavi/app/AppDelegate.hpp"
#include "Tavi/app/AppEnvironment.hpp"
#include "Tavi/app/TaviApp.hpp"
#include "Tavi/facelab/FaceLabController.hpp"
#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"
#include "Tavi/onboarding/OnboardingEntryPoints.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/overlay/NotchOverlayView.hpp"
#include "Tavi/overlay/NotchWindowController.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"
#include "Tavi/settings/SettingsWindowCoordinator.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"

#include <QPointer>

#include <memory>

namespace tavi {

// The user interface the app owns beside the graph: the overlay (its model,
// window and root view), the onboarding's entry points over it, and the
// settings window, built on first use.
struct TaviApp::Screens {
    std::function<bool()> isPresencePromptShowing;
    std::shared_ptr<PasswordAttemptThrottle> passwordThrottle;
    // The quit of the tray's Quit line; the stand-alone notice's "No thanks" ends the app the same way.
    std::function<void()> terminateApplication;

    std::shared_ptr<OverlayScreens> displays;
    std::shared_ptr<NotchWindowController> window;
    std::shared_ptr<NotchOverlayController> overlayController;
    // The window owns it; gone once the window has been torn down.
    QPointer<NotchOverlayView> overlayView;
    // The overlay as the engine sees it.
    std::shared_ptr<NotchOverlay> overlay;
    // The overlay as the Face Lab sees it.
    std::shared_ptr<FaceLabOverlay> faceLabOverlay;
    FaceLabFlows faceLabFlows;

    std::shared_ptr<OnboardingEntryPoints> onboarding;
    // The one direction sweep over the target screen that the onboarding plays.
    std::shared_ptr<EnrollmentSweepWindowController> sweep;

    std::unique_ptr<SettingsEnvironment> settingsEnvironment;
    // The graph's named defaults suites, or ownSuites when it has none.
    TaviDefaultsSuites* suites = nullptr;
    std::unique_ptr<TaviDefaultsSuites> ownSuites;
    std::unique_ptr<SettingsWindowCoordinator> settingsWindow;
};

// The settings window's debug page: a Face Lab over the shared graph; empty
// when faces cannot be detected on this machine.
FaceLabController::Factory faceLabFactory(TaviApp::Screens& screens, AppEnvironment& environment);

// The user interface above the engine as the app wires it: the overlay, the
// onboarding presenters and the settings window.
std::shared_ptr<NotchOverlay> makeOverlay(TaviApp::Screens& screens, AppEnvironment& environment);
AppScreens appScreens(TaviApp::Screens& screens, const std::shared_ptr<AppEnvironment>& environment);
// Opens the settings window (building it on first use) on `tab` when given.
void showSettingsWindow(TaviApp::Screens& screens, std::optional<SettingsTab> tab);
// Closes the settings window and the overlay, and lets go of a flow on screen.
void closeScreens(TaviApp::Screens& screens);
// The engine's scan of each lock.
ScanCycle unlockScanCycle(AppEnvironment& environment);

}  // namespace tavi
