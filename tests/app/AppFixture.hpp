/*
 * Builds the app's environment and delegate over fakes and drives them by hand, with no real
 * platform service behind the ports. A test prepares the fakes, calls launch(), then reads the
 * results from the fakes and from RecordedScreens. The same scheduler and pool run the queued
 * work, which moves only when drain() or the test runs it. storePassword() and unlockSession()
 * reach into the environment, so buildEnvironment() or launch() has to come first.
 */
#pragma once

#include "Tavi/app/AppDelegate.hpp"
#include "Tavi/app/AppEnvironment.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/input/fake/FakeInputActivity.hpp"
#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/loginitem/fake/FakeLoginItem.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/session/fake/FakeDisplayPower.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/platform/updater/fake/FakeSoftwareUpdater.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "Tavi/platform/vision/fake/FakeRectangleDetector.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {

// A runtime without any model: recognition falls back and the engine never arms.
class NoModelRuntime final : public platform::Runtime {
public:
    std::expected<std::shared_ptr<const platform::Model>, platform::MLError> load(
        const std::filesystem::path&) const override {
        return std::unexpected(platform::MLError{"no model in tests"});
    }
};

// An overlay that only keeps the engine's calls as state.
class QuietOverlay final : public NotchOverlay {
public:
    // The callback is dropped, so this overlay can't call back into the engine; a test sees only
    // that the flag went up.
    void arm(std::function<void()>) override { armed = true; }
    void disarm() override { armed = false; }
    void beginScan() override { currentPhase = NotchPhase::scanning; }
    void collapse() override { currentPhase = NotchPhase::closed; }
    // Both arguments are ignored and the phase closes within the call, with no animation to wait
    // for. The armed flag stays as it was, since only disarm() clears it.
    void resolve(bool, std::optional<Duration>) override { currentPhase = NotchPhase::closed; }
    bool isArmed() const override { return armed; }
    NotchPhase phase() const override { return currentPhase; }
    std::optional<RetryHint> retryHint() const override { return hint; }
    void setRetryHint(std::optional<RetryHint> value) override { hint = value; }
    bool hasTargetScreen() const override { return true; }

    bool armed = false;
    NotchPhase currentPhase = NotchPhase::closed;
    std::optional<RetryHint> hint;
};

// What the shell asked of the panels and windows above it.
struct RecordedScreens {
    // Set by both the first run and the security notice. Nothing in this struct clears it, so a
    // test that wants the panel gone resets it itself.
    bool onboardingShown = false;
    int firstRunPresented = 0;
    // Empty both before any first run and after one presented without a step; firstRunPresented
    // tells the two apart.
    std::optional<OnboardingStep> resumeStep;
    // Empty until presentFirstRun has been called, and calling an empty std::function throws, so
    // check firstRunPresented before using it.
    std::function<void()> finishFirstRun;
    int noticePresented = 0;
    std::function<void()> acknowledgeNotice;
    int passwordOnlyPresented = 0;
    int mainWindowsClosed = 0;
    std::vector<std::optional<std::string>> settingsShown;

    // The callbacks capture this struct's address, so it must stay in place and outlive whatever
    // holds the returned AppScreens.
    AppScreens screens() {
        AppScreens out;
        out.isOnboardingShown = [this] { return onboardingShown; };
        out.presentFirstRun = [this](std::optional<OnboardingStep> step, std::function<void()> done) {
            ++firstRunPresented;
            resumeStep = step;
            finishFirstRun = std::move(done);
            onboardingShown = true;
        };
        out.presentSecurityNotice = [this](std::function<void()> done) {
            ++noticePresented;
            acknowledgeNotice = std::move(done);
            onboardingShown = true;
        };
        out.presentPasswordOnly = [this] { ++passwordOnlyPresented; };
        out.showSettings = [this](std::optional<std::string> tab) { settingsShown.push_back(std::move(tab)); };
        out.closeMainWindows = [this] { ++mainWindowsClosed; };
        return out;
    }
};

// The app's object graph over doubles of every port, in virtual time, with
// the shell's panels recorded.
class AppFixture : public ::testing::Test {
protected:
    AppFixture() {
        appApplication();
        // A face model file in the first model folder (the runtime cannot load
        // it: recognition still falls back); a test may take it away.
        std::filesystem::create_directories(paths->modelSearchDirectories().front());
        // The directory is created first because an ofstream doesn't create missing folders. The
        // temporary stream closes at the end of this statement, so the file is complete before the
        // test body starts.
        std::ofstream(faceModelFile()) << "not a model";
    }
    std::filesystem::path faceModelFile() const { return paths->modelSearchDirectories().front() / "ArcFace.onnx"; }
    // Lets go of the delegate before the environment, then runs what is still queued while the
    // scheduler, the pool and the fakes exist; members are destroyed only after this body.
    ~AppFixture() override {
        delegate.reset();
        environment.reset();
        drain();
    }

    // Ports taken from members can be steered by a test after the build, because both sides share
    // the object. Those created inline have no handle in the fixture.
    AppPorts fakePorts() {
        AppPorts p;
        p.paths = paths;
        p.defaults = defaults;
        p.presence = presence;
        p.keychainStore = keychainStore;
        p.directory = directory;
        p.keyboard = keyboard;
        p.input = std::make_shared<platform::FakeInputActivity>();
        p.session = session;
        p.displays = std::make_shared<platform::FakeDisplayPower>();
        p.cameraDevices = cameraDevices;
        p.cameraFrames = cameraFrames;
        p.screens = screens;
        p.runtime = std::make_shared<NoModelRuntime>();
        p.featurePrinter =
            std::make_shared<platform::FakeFeaturePrinter>(std::optional<platform::FeaturePrintObservation>{});
        p.faceAnalyzer = nullptr;
        p.rectangleDetector = std::make_shared<platform::FakeRectangleDetector>();
        p.loginItem = std::make_shared<platform::FakeLoginItem>();
        p.updater = updater;
        // Each call ignores the path and returns a new fake store, separate from the fixture's own
        // defaults.
        p.openDefaultsFile = [](const std::filesystem::path&) -> std::unique_ptr<platform::UserDefaults> {
            return std::make_unique<platform::FakeUserDefaults>();
        };
        return p;
    }

    // The port pointers are copied here, so replacing a member such as screens has an effect only
    // before this call.
    void buildEnvironment() {
        environment = AppEnvironment::make(AppEnvironmentOptions{
            .ports = fakePorts(),
            .mainExecutor = scheduler,
            .pool = pool,
            .wallClock = scheduler.wallClock(),
            .notifications = notifications,
            .makeOverlay = [](AppEnvironment&) { return std::make_shared<QuietOverlay>(); },
            .makeScanCycle = {},
        });
        drain();
    }

    // Keeps an environment that already exists, so a test can build it, store a password and then
    // launch. A second call puts a new delegate on the same environment, while the counts in
    // recorded carry on.
    void launch() {
        if (!environment) buildEnvironment();
        delegate = AppDelegate::make(environment, recorded.screens());
        delegate->applicationDidFinishLaunching();
        drain();
    }

    // Writes straight to the fake store, so it also works before an environment exists.
    void setFlags(bool completed, bool acknowledged) {
        defaults->setBool("VeskSettings.hasCompletedOnboarding", completed);
        defaults->setBool("VeskSettings.hasAcknowledgedSecurityNotice", acknowledged);
    }
    // Saves the six plain bytes of "sealed" as the stored entry; nothing is encrypted here. A
    // failed assertion leaves only this helper, not the calling test.
    void storePassword() {
        const std::string sealed = "sealed";
        ASSERT_TRUE(environment->keychain->save(SecureCredentialManager::encryptedPasswordAccount,
                                                {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()},
                                                std::nullopt));
    }
    void unlockSession() {
        // A fixed 32-byte key holding 1 to 32: index 0 gives 1 and index 31 gives 32.
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 1);
        environment->credentials->setSessionKey(std::move(key));
        drain();
    }

    // Work on one queue can post to the other, so passes repeat until both report zero. If the
    // scheduler runs 2 tasks and the pool 1, the sum of 3 forces another pass. Work that keeps
    // reposting itself would never let this end.
    void drain() {
        while (scheduler.runUntilIdle() + pool.runAll() > 0) {}
    }

    ManualScheduler scheduler;
    ManualTaskPool pool;
    NotificationCenter notifications;
    // Declared before paths, whose initializer calls dir.path(); swapping the two would read an
    // unconstructed object.
    TempDir dir;
    std::shared_ptr<platform::FakeAppPaths> paths = std::make_shared<platform::FakeAppPaths>(dir.path());
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> keychainStore = std::make_shared<platform::FakeKeychainStore>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    std::shared_ptr<platform::FakeSoftwareUpdater> updater = std::make_shared<platform::FakeSoftwareUpdater>();
    std::shared_ptr<platform::FakeCameraDevices> cameraDevices = std::make_shared<platform::FakeCameraDevices>();
    std::shared_ptr<platform::FakeCameraFrameSource> cameraFrames =
        std::make_shared<platform::FakeCameraFrameSource>();
    std::shared_ptr<OverlayScreens> screens;  // none: no screens known
    RecordedScreens recorded;
    std::shared_ptr<AppEnvironment> environment;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace tavi::test
