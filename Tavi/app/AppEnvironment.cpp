/*
 * Builds the application's service graph and tears it down. AppEnvironment::make wires each
 * service from the platform ports and from services made before it, so its statements are in
 * dependency order: storage and credentials, then settings and the face stores, then the updater,
 * the credential service, the unlock engine and the auto-locker. Callbacks handed to these
 * services hold the settings weakly or the environment as a raw pointer. The engine calls back
 * into makePipeline, which reuses one texture model across pipelines.
 */
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/app/AppEnvironment.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/liveness/LivenessWarmUp.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"

#include <atomic>

namespace tavi {

namespace {

// Shared by the whole process rather than one environment, so a second environment made later
// skips the migration. Atomic because make swaps it in a single step.
std::atomic<bool> legacyItemMigrated{false};

// Which files, where they were looked for, and what it means.
std::string missingFaceModelLine(const std::vector<std::filesystem::path>& folders) {
    // With folders /a and /b the line ends its search list as "in /a, /b; face unlock stays off".
    // Separators go before every entry but the first, so a single entry gets none.
    std::string line = "face recognition model missing: no ";
    for (std::size_t i = 0; i < ArcFaceEmbedder::modelFileNames.size(); ++i) {
        if (i > 0) line += " or ";
        line += ArcFaceEmbedder::modelFileNames[i];
    }
    line += " in ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) line += ", ";
        line += folders[i].string();
    }
    line += "; face unlock stays off until one is put there (see the README, Models)";
    return line;
}

}  // namespace

// The flag is raised before the migration call, so true means the migration was started, not that
// it succeeded.
bool AppEnvironment::hasMigratedLegacyItem() { return legacyItemMigrated.load(); }

// Sets only what comes straight from the options; the service pointers are filled in by make,
// which goes on reading the overlay and scan-cycle hooks from the same options.
AppEnvironment::AppEnvironment(AppEnvironmentOptions& options)
    : ports(options.ports),
      mainExecutor(options.mainExecutor),
      pool(options.pool),
      wallClock(options.wallClock),
      notifications(options.notifications) {}

AppEnvironment::~AppEnvironment() {
    // The engine first: it stops its scan and camera while the services it
    // uses still exist.
    if (faceUnlockCoordinator) faceUnlockCoordinator->stopScan();
    // The remaining members are destroyed only after this body ends, so both resets run while the
    // credential service and the settings are still held here.
    sessionAutoLocker.reset();
    faceUnlockCoordinator.reset();
}

std::shared_ptr<AppEnvironment> AppEnvironment::make(AppEnvironmentOptions options) {
    std::shared_ptr<AppEnvironment> env(new AppEnvironment(options));
    Logger log("app");

    // The shared instances the services are built on.
    env->keychain = std::make_shared<Keychain>(
        std::make_shared<platform::PresenceGuardedKeychainStore>(env->ports.keychainStore, env->ports.presence));
    env->passwordGuard =
        std::make_shared<MacPasswordGuard>(env->ports.defaults, env->ports.directory, env->notifications);
    // A failure here does not stop the launch: the plain path is used instead and the error is
    // logged, so the stores below always get a directory.
    const auto supportDirectory = env->ports.paths->ensureApplicationSupportDirectory();
    const std::filesystem::path dataDirectory =
        supportDirectory ? *supportDirectory : env->ports.paths->applicationSupportDirectory();
    if (!supportDirectory) log.error("application support folder unavailable: " + supportDirectory.error().message);
    // Takes the face store's file path, not the store: the store is itself built from these
    // credentials a few lines down.
    env->credentials = std::make_shared<SecureCredentialManager>(
        env->keychain, env->passwordGuard, env->notifications, env->wallClock, SecureFaceStore::fileIn(dataDirectory));
    env->settings = TaviSettings::make(env->ports.defaults, env->credentials, env->notifications, env->mainExecutor);
    env->faceStore = std::make_shared<SecureFaceStore>(env->credentials, dataDirectory, env->wallClock);
    env->enrollmentStore = FaceEnrollmentStore::make(env->credentials, env->faceStore, env->notifications,
                                                     env->mainExecutor, env->wallClock);
    env->kitDefaults = std::make_unique<TaviKitDefaults>(*env->ports.defaults);
    if (env->ports.openDefaultsFile) {
        env->defaultsSuites = std::make_unique<FileDefaultsSuites>(
            *env->ports.defaults, env->ports.paths->configDirectory(), "defaults", env->ports.openDefaultsFile);
    }
    // The hook sees a half-built environment: settings and stores exist, but the updater,
    // credential service and engine do not yet.
    env->overlay = options.makeOverlay ? options.makeOverlay(*env) : nullptr;
    env->isFaceModelMissing = !ArcFaceEmbedder::modelURL(*env->ports.paths);
    if (env->isFaceModelMissing) log.error(missingFaceModelLine(env->ports.paths->modelSearchDirectories()));

    // 1. The updater, made but not started.
    std::weak_ptr<TaviSettings> weakSettings = env->settings;
    env->updater = UpdaterController::make(
        env->ports.updater,
        [weakSettings] {
            auto settings = weakSettings.lock();
            // Answers false once the settings are gone.
            return settings && settings->showsInMenuBar.get();
        },
        env->mainExecutor);

    // 2. isDebugSectionRevealed starts false.
    // 3. Once per process, before anything looks for the password item.
    if (!legacyItemMigrated.exchange(true)) {
        // exchange returns the old value, so only the first caller sees false and gets here, even
        // if two calls race.
        env->keychain->migrateLegacyItem(SecureCredentialManager::encryptedPasswordAccount);
    }

    // 4. The credential service.
    env->credentialService = CredentialService::make({env->keychain, env->credentials, env->passwordGuard,
                                                      env->ports.defaults, env->ports.keyboard, env->ports.session},
                                                     env->mainExecutor, env->pool, env->wallClock);

    // 5. The unlock engine: it starts its lock monitor and its warm-up itself.
    AppEnvironment* raw = env.get();
    env->faceUnlockCoordinator = FaceUnlockCoordinator::make(FaceUnlockCoordinator::Dependencies{
        .credentialService = env->credentialService,
        .settings = env->settings,
        .credentials = env->credentials,
        .keychain = env->keychain,
        .enrollmentStore = env->enrollmentStore,
        .overlay = env->overlay,
        .session = env->ports.session,
        .displays = env->ports.displays,
        .input = env->ports.input,
        .cameraPorts = env->cameraPorts(),
        .makePipeline = [raw] { return raw->makePipeline(); },
        .applicationSupportDirectory = dataDirectory,
        .scanCycle = options.makeScanCycle ? options.makeScanCycle(*env) : ScanCycle{},
        .mainExecutor = env->mainExecutor,
        .pool = env->pool,
        .wallClock = env->wallClock,
    });

    // 6. The auto-locker: its timer and its sleep and wake observers start at once.
    env->sessionAutoLocker = SessionAutoLocker::make(env->credentialService, env->credentials, env->settings,
                                                     env->ports.session, env->mainExecutor);
    return env;
}

// An unknown answer counts as built in: no screens object, or no main screen, gives true.
bool isMainScreenBuiltIn(const OverlayScreens* screens) {
    if (!screens) return true;
    const auto main = screens->mainScreen();
    return !main || isBuiltInConnectorName(main->name);
}

CameraManagerPorts AppEnvironment::cameraPorts() const {
    std::weak_ptr<TaviSettings> weakSettings = settings;
    return CameraManagerPorts{
        .devices = ports.cameraDevices,
        .frames = ports.cameraFrames,
        .settings =
            [weakSettings] {
                auto s = weakSettings.lock();
                // Read at each call, so a changed camera choice is picked up; defaults stand in
                // once the settings are gone.
                return s ? s->cameraChoice() : CameraChoiceSettings{};
            },
        .isMainScreenBuiltIn = [screens = ports.screens] { return isMainScreenBuiltIn(screens.get()); },
    };
}

std::shared_ptr<const TextureLivenessModel> AppEnvironment::textureModel() {
    if (!textureLoaded_) {
        // Set before loading, so a failed load is remembered too: later calls return the empty
        // pointer without trying or logging again.
        textureLoaded_ = true;
        auto loaded = TextureLivenessModel::load(*ports.runtime, *ports.paths);
        if (loaded) {
            texture_ = *loaded;
        } else {
            Logger("liveness").info("texture models unavailable");
        }
    }
    return texture_;
}

// Each call makes a new pipeline; the first also pays for loading the texture model. The paths and
// runtime ports are dereferenced and must be set.
std::shared_ptr<FaceRecognitionPipeline> AppEnvironment::makePipeline() {
    return std::make_shared<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
        .paths = *ports.paths,
        .runtime = *ports.runtime,
        .featurePrinter = ports.featurePrinter,
        .faceAnalyzer = ports.faceAnalyzer,
        .livenessWarmUp = livenessWarmUp(ports.rectangleDetector, textureModel()),
        .clock = mainExecutor.clock(),
    });
}

}  // namespace tavi
