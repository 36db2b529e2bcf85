#pragma once

#include "Tavi/app/AppPorts.hpp"
#include "Tavi/app/UpdaterController.hpp"
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/security/SessionAutoLocker.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

#include <functional>
#include <memory>

namespace tavi {

class AppEnvironment;

// What the object graph is built from: the ports, the run-time pieces owned
// by main() (or a test), and the overlay, which lives above this layer's
// subsystems and is made by the caller once the shared settings exist.
// Whether the desktop's primary screen is the machine's own panel: its
// connector is eDP, LVDS or DSI. Without screens (or a primary one): true.
bool isMainScreenBuiltIn(const OverlayScreens* screens);

struct AppEnvironmentOptions {
    AppPorts ports;
    Executor& mainExecutor;
    TaskPool& pool;
    const WallClock& wallClock;
    NotificationCenter& notifications;
    // Makes the shared overlay from the finished shared instances.
    std::function<std::shared_ptr<NotchOverlay>(AppEnvironment&)> makeOverlay;
    // Makes the engine's scan of each lock from the shared instances.
    std::function<ScanCycle(AppEnvironment&)> makeScanCycle;
};

// The object graph, built once in a fixed order and kept for the whole run:
// the shared instances (Keychain, password guard, credential session,
// settings, face store, overlay), then the updater, the one-time migration of
// the legacy password item, the credential service, the unlock engine and the
// session auto-locker. Handed to the settings window, whose About page sets
// isDebugSectionRevealed.
class AppEnvironment {
public:
    static std::shared_ptr<AppEnvironment> make(AppEnvironmentOptions options);
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    AppPorts ports;
    Executor& mainExecutor;
    TaskPool& pool;
    const WallClock& wallClock;
    NotificationCenter& notifications;

    // Shared instances.
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<MacPasswordGuard> passwordGuard;
    std::shared_ptr<SecureCredentialManager> credentials;
    std::shared_ptr<TaviSettings> settings;
    std::shared_ptr<SecureFaceStore> faceStore;
    std::shared_ptr<FaceEnrollmentStore> enrollmentStore;
    std::shared_ptr<NotchOverlay> overlay;
    // The standard defaults as the kit's views share them, and the named suites beside them.
    std::unique_ptr<TaviKitDefaults> kitDefaults;
    std::unique_ptr<TaviDefaultsSuites> defaultsSuites;

    // The four services, set once and never replaced.
    std::shared_ptr<UpdaterController> updater;
    std::shared_ptr<CredentialService> credentialService;
    std::shared_ptr<FaceUnlockCoordinator> faceUnlockCoordinator;
    std::shared_ptr<SessionAutoLocker> sessionAutoLocker;

    Property<bool> isDebugSectionRevealed{false};

    // No face model file was in the model folders at launch: face unlock stays
    // off for this run (the launch logs where it was looked for).
    bool isFaceModelMissing = false;

    // What a new camera manager (onboarding, camera page, Face Lab) is given.
    CameraManagerPorts cameraPorts() const;
    // A new recognition pipeline (loads the embedder: slow).
    std::shared_ptr<FaceRecognitionPipeline> makePipeline();
    // The texture models, loaded on first use and shared; null without them.
    std::shared_ptr<const TextureLivenessModel> textureModel();

    // Whether this process has migrated the legacy password item already.
    static bool hasMigratedLegacyItem();

private:
    explicit AppEnvironment(AppEnvironmentOptions& options);

    bool textureLoaded_ = false;
    std::shared_ptr<const TextureLivenessModel> texture_;
};

}  // namespace tavi
