#pragma once

#include "Tavi/app/AppDelegate.hpp"
#include "Tavi/app/AppEnvironment.hpp"
#include "Tavi/app/TaviApp.hpp"
#include "Tavi/facelab/FaceLabController.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"

#include <memory>

namespace tavi {

// The user interface the app owns beside the graph.
struct TaviApp::Screens {
    std::function<bool()> isPresencePromptShowing;
    std::shared_ptr<NotchOverlay> overlay;
    // The overlay as the Face Lab sees it; none while the overlay has no window.
    std::shared_ptr<FaceLabOverlay> faceLabOverlay;
    FaceLabFlows faceLabFlows;
};

// The settings window's debug page: a Face Lab over the shared graph; empty
// when faces cannot be detected on this machine.
FaceLabController::Factory faceLabFactory(TaviApp::Screens& screens, AppEnvironment& environment);

// The user interface above the engine as the app wires it: the overlay, the
// onboarding presenters and the settings window.
std::shared_ptr<NotchOverlay> makeOverlay(TaviApp::Screens& screens, AppEnvironment& environment);
AppScreens appScreens(TaviApp::Screens& screens, const std::shared_ptr<AppEnvironment>& environment);
void closeScreens(TaviApp::Screens& screens);
// The engine's scan of each lock.
ScanCycle unlockScanCycle(AppEnvironment& environment);

}  // namespace tavi
