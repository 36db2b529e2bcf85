#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/input/fake/FakeInputActivity.hpp"
#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/session/fake/FakeDisplayPower.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/platform/vision/FeaturePrinter.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/unlock/FakeNotchOverlay.hpp"

namespace tavi::test {

using namespace std::chrono_literals;

// A model that declares the ArcFace contract and answers one fixed embedding.
class ContractArcFaceModel final : public platform::Model {
public:
    explicit ContractArcFaceModel(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const override { return file_; }
    const std::vector<platform::TensorInfo>& inputs() const override { return inputs_; }
    const std::vector<platform::TensorInfo>& outputs() const override { return outputs_; }
    std::expected<std::vector<platform::Tensor>, platform::MLError> predict(
        std::span<const platform::NamedTensor>, std::span<const std::string>) const override {
        return std::vector<platform::Tensor>{platform::Tensor{{1, 512}, std::vector<float>(512, 0.04f)}};
    }

private:
    std::filesystem::path file_;
    std::vector<platform::TensorInfo> inputs_{{"input_image", platform::ElementType::float32, {1, 3, 112, 112}}};
    std::vector<platform::TensorInfo> outputs_{{"embedding", platform::ElementType::float32, {1, 512}}};
};

// Loads the contract model, or fails like a missing runtime when `fails`.
class ContractRuntime final : public platform::Runtime {
public:
    bool fails = false;
    std::expected<std::shared_ptr<const platform::Model>, platform::MLError> load(
        const std::filesystem::path& file) const override {
        if (fails) return std::unexpected(platform::MLError{"no runtime"});
        return std::make_shared<ContractArcFaceModel>(file);
    }
};

// How a scripted scan ends.
enum class ScriptedEnd {
    wrongFace,              // rejected; failure shown; saw a face
    noFace,                 // no resolution without a face
    faceNoResolution,       // no resolution after enough face frames: rejected
    passwordFieldNotReady,  // failure shown; saw a face; not rejected
    matched,                // typed: the journal entry waits for the confirmation
};

struct ScanScript {
    std::deque<ScriptedEnd> ends;  // noFace when empty
    Duration duration = 2s;        // from the camera start to the outcome
    std::vector<ScanRequest> started;
    std::vector<MonoTime> startedAt;
    std::vector<MonoTime> endedAt;
    int stale = 0;
};

// The scan cycle's part in what these tests look at: it ends at once when
// the screen is not locked, marks itself running, lets the overlay enter,
// waits, and hands its scripted outcome to the coordinator.
inline Task<void> scriptedScan(std::weak_ptr<FaceUnlockCoordinator> weakSelf, ScanRequest request,
                               std::shared_ptr<ScanScript> script) {
    bool showAnimation = false;
    {
        auto self = weakSelf.lock();
        if (!self || !self->isSessionScreenLocked()) co_return;
        script->started.push_back(request);
        script->startedAt.push_back(self->mainExecutor().now());
        self->activeScanGeneration.set(request.generation);
        showAnimation = self->settings()->showUnlockAnimation.get();
    }
    co_await FaceUnlockCoordinator::enterScanOverlay(weakSelf, request.generation, request.overlayDelay, showAnimation);
    const bool slept = co_await sleepFor(script->duration);
    (void)slept;
    auto self = weakSelf.lock();
    if (!self) co_return;
    const bool current = self->scanGeneration.get() == request.generation;
    if (self->activeScanGeneration.get() == request.generation) self->activeScanGeneration.set(std::nullopt);
    if (!current) {
        ++script->stale;
        co_return;
    }
    self->cancelOverlayTask();
    script->endedAt.push_back(self->mainExecutor().now());
    ScriptedEnd end = ScriptedEnd::noFace;
    if (!script->ends.empty()) {
        end = script->ends.front();
        script->ends.pop_front();
    }
    switch (end) {
        case ScriptedEnd::wrongFace:
            self->recordRejectedScan();
            self->handleRetry(showAnimation, true, true);
            break;
        case ScriptedEnd::noFace: self->handleRetry(showAnimation, false, false); break;
        case ScriptedEnd::faceNoResolution:
            self->recordRejectedScan();
            self->handleRetry(showAnimation, false, true);
            break;
        case ScriptedEnd::passwordFieldNotReady: self->handleRetry(showAnimation, true, true); break;
        case ScriptedEnd::matched: break;
    }
}

// The coordinator over doubles of every port, in virtual time.
class CoordinatorFixture : public ::testing::Test {
protected:
    CoordinatorFixture() {
        std::filesystem::create_directories(dir / "models");
        std::ofstream(dir / "models" / "ArcFace.onnx") << "contract";
        session->setScreenLockState(platform::ScreenLockState::unlocked);
        session->lookWith(keyboard);
    }

    ~CoordinatorFixture() override {
        coordinator.reset();
        drain();
    }

    void makeCoordinator() {
        FaceUnlockCoordinator::Dependencies deps{
            .credentialService = credentialService,
            .settings = settings,
            .credentials = credentials,
            .keychain = keychain,
            .enrollmentStore = enrollmentStore,
            .overlay = overlayPort ? overlayPort : std::shared_ptr<NotchOverlay>(overlay),
            .session = sessionPort ? sessionPort : std::shared_ptr<platform::LoginSession>(session),
            .displays = displays,
            .input = input,
            .cameraPorts = cameraPorts,
            .makePipeline =
                [this] {
                    return std::make_shared<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
                        .paths = paths,
                        .runtime = runtime,
                        .featurePrinter = featurePrinter,
                        .faceAnalyzer = nullptr,
                        .livenessWarmUp = {},
                        .clock = scheduler.clock(),
                    });
                },
            .applicationSupportDirectory = paths.applicationSupportDirectory(),
            .scanCycle = scanCycle ? scanCycle
                                   : ScanCycle([script = script](std::weak_ptr<FaceUnlockCoordinator> weakSelf,
                                                                 ScanRequest request) {
                                         return scriptedScan(std::move(weakSelf), request, script);
                                     }),
            .mainExecutor = scheduler,
            .pool = pool,
            .wallClock = scheduler.wallClock(),
        };
        coordinator = FaceUnlockCoordinator::make(std::move(deps));
        drain();
    }

    // Everything every arm condition needs: an unlocked credential session
    // and a stored password, both triggers.
    void makeReady() {
        credentials->setSessionKey(keyOf(7));
        const std::string secret = "sealed";
        ASSERT_TRUE(keychain->save(SecureCredentialManager::encryptedPasswordAccount,
                                   {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()},
                                   std::nullopt));
        settings->unlockTriggers.set({UnlockTrigger::onWake, UnlockTrigger::onLock});
        makeCoordinator();
    }

    static SecureBuffer keyOf(std::uint8_t fill) {
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(fill + i);
        return key;
    }

    // Runs the main executor and the pool until both are idle, without moving time.
    void drain() {
        for (;;) {
            std::size_t ran = scheduler.runUntilIdle() + pool.runAll();
            if (coordinator && cameraPorts.frames && waitForCamera) {
                // The camera opens and delivers on its own thread.
                coordinator->camera()->waitForCaptureQueue();
                ran += scheduler.runUntilIdle();
            }
            if (ran == 0) break;
        }
    }
    void advance(Duration d) {
        const MonoTime until = scheduler.now() + d;
        for (;;) {
            drain();
            auto next = scheduler.nextDue();
            if (!next || *next > until) break;
            scheduler.advanceTo(*next);
        }
        scheduler.advanceTo(until);
        drain();
    }

    // A session event with the screen in `state` when it is handled.
    void emit(platform::SessionEvent event, platform::ScreenLockState state) {
        session->setScreenLockState(state);
        // The lock the session is in, as a real one tells it: from the first
        // event that finds the screen locked until one finds it unlocked,
        // its locker found by a look as the lock begins.
        if (state != platform::ScreenLockState::unknown) {
            session->sourcesSay(state == platform::ScreenLockState::locked);
            (void)session->currentLock();
        }
        session->emit(event);
        drain();
    }
    void lockScreen() { emit(platform::SessionEvent::screenLocked, platform::ScreenLockState::locked); }
    void wake() { emit(platform::SessionEvent::didWake, platform::ScreenLockState::locked); }

    std::vector<std::string> unlockLog() const { return logs.sink().messages("unlock"); }
    bool logged(std::string_view message) const { return logs.sink().contains(message); }

    ManualScheduler scheduler;
    ManualTaskPool pool;
    TempDir dir;
    ScopedLogCapture logs;
    NotificationCenter notifications;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> store = std::make_shared<platform::FakeKeychainStore>();
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(store, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    std::shared_ptr<MacPasswordGuard> passwordGuard =
        std::make_shared<MacPasswordGuard>(defaults, directory, notifications);
    platform::FakeAppPaths paths{dir.path()};
    std::shared_ptr<SecureCredentialManager> credentials =
        std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications, scheduler.wallClock(),
                                                  SecureFaceStore::fileIn(paths.applicationSupportDirectory()));
    std::shared_ptr<TaviSettings> settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    // Another login session for the coordinator in place of the double, when
    // set before makeCoordinator (the tests against the real adapter do).
    std::shared_ptr<platform::LoginSession> sessionPort;
    std::shared_ptr<platform::FakeDisplayPower> displays = std::make_shared<platform::FakeDisplayPower>();
    std::shared_ptr<platform::FakeInputActivity> input = std::make_shared<platform::FakeInputActivity>();
    // The real scan cycle and camera, when a test sets them before makeCoordinator.
    ScanCycle scanCycle;
    CameraManagerPorts cameraPorts;
    bool waitForCamera = true;  // false while a test holds the camera's open
    std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
    std::shared_ptr<CredentialService> credentialService = CredentialService::make(
        {keychain, credentials, passwordGuard, defaults, keyboard, session}, scheduler, pool, scheduler.wallClock());
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, paths.applicationSupportDirectory(), scheduler.wallClock());
    std::shared_ptr<FaceEnrollmentStore> enrollmentStore =
        FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());
    std::shared_ptr<FakeNotchOverlay> overlay = std::make_shared<FakeNotchOverlay>(scheduler);
    // Another overlay for the coordinator in place of the double, when set
    // before makeCoordinator (the real overlay controller's tests do).
    std::shared_ptr<NotchOverlay> overlayPort;
    ContractRuntime runtime;
    std::shared_ptr<platform::FakeFeaturePrinter> featurePrinter =
        std::make_shared<platform::FakeFeaturePrinter>(std::optional<platform::FeaturePrintObservation>{});
    std::shared_ptr<ScanScript> script = std::make_shared<ScanScript>();
    std::shared_ptr<FaceUnlockCoordinator> coordinator;
};

}  // namespace tavi::test
