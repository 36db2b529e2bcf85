#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/platform/loginitem/LoginItem.hpp"
#include "Tavi/recognition/CameraDeviceChoice.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SettingsEnums.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

class QWidget;

namespace tavi {

// What the settings window asks of the overlay controller; the app fills it.
// Empty functions stand for an overlay that stays closed and shows nothing.
struct SettingsOverlay {
    std::function<NotchPhase()> phase;
    std::function<Subscription(std::function<void(NotchPhase)>)> observePhase;
    // Shows the scanning look as a preview with that style (none: the stored one).
    std::function<void(std::optional<UnlockAnimationStyle>)> preview;
    // Shows success or failure in the active style, then closes by itself.
    std::function<void(bool success)> resolve;

    // The seam over the overlay controller itself.
    static SettingsOverlay of(std::shared_ptr<NotchOverlayController> controller);

    NotchPhase currentPhase() const { return phase ? phase() : NotchPhase::closed; }
    // Calls `closed` each time the phase changes to closed (not for the current one).
    Subscription observeClosed(std::function<void()> closed) const;
    // Calls `changed` on every phase change.
    Subscription observeChanges(std::function<void()> changed) const;
};

// The onboarding controller's entry points; each presents its flow on the
// overlay and never fails. The app fills them.
struct SettingsFlows {
    std::function<Task<void>()> presentPasswordOnly;
    std::function<Task<void>()> presentReenrollPrimaryFace;
    std::function<Task<void>()> presentEnrollAnotherFace;
    std::function<Task<void>(FaceIdentity)> presentReenrollFace;
};

// The updater as the About page sees it. On Linux there is no update channel:
// updates come with the installed package, and nothing here can check.
struct SettingsUpdater {
    std::function<bool()> canCheckForUpdates;
    std::function<Subscription(std::function<void()>)> observeCanCheck;
    std::function<void()> checkForUpdates;
    std::function<bool()> checksAutomatically;
    std::function<void(bool)> setChecksAutomatically;
    bool hasUpdateChannel() const { return static_cast<bool>(checkForUpdates); }
};

// One credential-session unlock at a time, whichever view starts it.
struct SessionUnlockFlight {
    Property<bool> inFlight{false};
};

// Everything the settings window's pages work on: made once by the app and
// handed to the window, which hands it to every page.
struct SettingsEnvironment {
    Executor& mainExecutor;
    TaskPool& pool;
    const WallClock& wallClock;
    NotificationCenter& notifications;
    std::shared_ptr<CredentialService> credentialService;
    std::shared_ptr<SecureCredentialManager> credentials;
    std::shared_ptr<TaviSettings> settings;
    std::shared_ptr<FaceEnrollmentStore> faceStore;
    // The standard user defaults as the kit's views share them.
    TaviKitDefaults& kitDefaults;
    std::shared_ptr<platform::LoginItem> loginItem;
    // The unlock engine's switch (its isEnabled) and its embedder's model.
    TaviBinding<bool> faceUnlockEnabled;
    std::function<std::string()> unlockModelIdentifier;
    SettingsOverlay overlay;
    SettingsFlows flows;
    SettingsUpdater updater;
    // The connected screens, named by the overlay's stable display id.
    std::shared_ptr<OverlayScreens> screens;
    // A camera for the preview (not the unlock one); it also lists the cameras.
    std::function<std::shared_ptr<CameraManager>()> makePreviewCamera;
    // The app's debug-section flag; only ever set to true.
    Property<bool>& isDebugSectionRevealed;
    // Builds the debug tab's page; empty: the tab is never offered.
    std::function<QWidget*()> makeDebugPage;
    // The installed version, none when unknown.
    std::optional<std::string> version;
    SessionUnlockFlight unlockFlight{};
};

}  // namespace tavi
