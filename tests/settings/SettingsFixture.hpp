/*
 * Runs the settings models over in-memory doubles, a real face file in a temporary folder, and
 * virtual time. SettingsFixture owns the parts, and makeEnvironment() hands them to a
 * SettingsEnvironment, with OverlayRecorder and FlowRecorder standing where the overlay and the
 * onboarding flows would be. Work that the models post waits in the scheduler and the pool until
 * the test runs it, usually through settle(), so a test can also check the state in between. Tests
 * usually unlock the session first, then enroll faces, then build the environment and a model on
 * it.
 */
#pragma once

#include <gtest/gtest.h>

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
#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/loginitem/fake/FakeLoginItem.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::test {

// An embedder that differs from another one by its model string alone, which is enough to tell
// current faces from stale ones. The image is ignored: embed() gives three equal values, as many
// as embeddingDimension() promises and as many as the samples made by enroll() hold.
class StubEmbedder final : public FaceEmbedder {
public:
    explicit StubEmbedder(std::string model) : model_(std::move(model)) {}
    const std::string& name() const override { return model_; }
    const std::string& modelIdentifier() const override { return model_; }
    int embeddingDimension() const override { return 3; }
    bool requiresAlignment() const override { return true; }
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image&) const override {
        return std::vector<float>(3, 0.5f);
    }

private:
    std::string model_;
};

// Screens the test plugs in and out.
class FakeScreens final : public OverlayScreens {
public:
    std::vector<OverlayScreen> screens() const override { return list; }
    // The first screen in the list counts as the main one, so the order passed to set() matters;
    // with no screens there is no main screen.
    std::optional<OverlayScreen> mainScreen() const override {
        return list.empty() ? std::nullopt : std::optional<OverlayScreen>(list.front());
    }
    Subscription observeChanges(std::function<void()> handler) override { return changed.connect(std::move(handler)); }
    // The list is replaced before the signal goes out, so a handler that calls screens() from
    // within the signal reads the new set and not the old one.
    void set(std::vector<OverlayScreen> screens) {
        list = std::move(screens);
        changed.emit();
    }
    std::vector<OverlayScreen> list;
    Signal<> changed;
};

// The overlay as the settings window sees it: a phase the test moves, and
// the previews and resolutions it was asked for.
struct OverlayRecorder {
    Property<NotchPhase> phase{NotchPhase::closed};
    std::vector<std::optional<UnlockAnimationStyle>> previews;
    std::vector<bool> resolutions;

    // The closures keep a bare pointer to this recorder, so it has to outlive the environment it
    // is given to. In the fixture it does: the recorder is a member, while tests hold the
    // environment in a local variable.
    SettingsOverlay seam() {
        return SettingsOverlay{
            [this] { return phase.get(); },
            [this](std::function<void(NotchPhase)> f) {
                return phase.observe([f = std::move(f)](const NotchPhase& p) { f(p); });
            },
            [this](std::optional<UnlockAnimationStyle> style) { previews.push_back(style); },
            [this](bool success) { resolutions.push_back(success); },
        };
    }
};

// Which onboarding entry points were started.
struct FlowRecorder {
    std::vector<std::string> started;
    // The name is taken by value because a coroutine keeps its parameters in its own frame; a
    // reference to the temporary string built by the caller could dangle once the task is
    // suspended. Tests call settle() before they read `started`.
    static Task<void> record(FlowRecorder* self, std::string name) {
        self->started.push_back(std::move(name));
        co_return;
    }
    SettingsFlows seam() {
        return SettingsFlows{
            [this] { return record(this, "passwordOnly"); },
            [this] { return record(this, "reenrollPrimary"); },
            [this] { return record(this, "enrollAnother"); },
            [this](FaceIdentity identity) { return record(this, "reenroll:" + identity.name); },
        };
    }
};

// The credential machinery over doubles (in-memory Keychain, scripted
// presence, in-memory defaults), the real face store in a private folder,
// and the settings environment over them, all in virtual time.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() = default;

    // Each call builds a new environment over the same shared parts, so stored items, faces and
    // settings carry over from one environment to the next within a test. The unlock model named
    // here equals that of `arcFace`, which makes faces enrolled with `featurePrint` stale.
    std::unique_ptr<SettingsEnvironment> makeEnvironment() {
        return std::unique_ptr<SettingsEnvironment>(new SettingsEnvironment{
            .mainExecutor = scheduler,
            .pool = pool,
            .wallClock = scheduler.wallClock(),
            .notifications = notifications,
            .credentialService = credentialService,
            .credentials = credentials,
            .settings = settings,
            .faceStore = enrollmentStore,
            .kitDefaults = kitDefaults,
            .loginItem = loginItem,
            .faceUnlockEnabled = TaviBinding<bool>::to(faceUnlockEnabled),
            .unlockModelIdentifier = [] { return std::string("arcface-w600k_mbf-v1"); },
            .overlay = overlay.seam(),
            .flows = flows.seam(),
            .updater = {},
            .screens = screens,
            .makePreviewCamera = {},
            .isDebugSectionRevealed = debugRevealed,
            .makeDebugPage = {},
            .version = std::string("2.3"),
        });
    }

    // Stores a session key and a password item, and unlocks the session.
    void setUpPasswordAndUnlock() {
        // The key bytes are 1 to 32 on each call. Because the key is the same each time, a face
        // file sealed before lockSession() opens again after the next call.
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 1);
        // Written straight to the inner store, past the presence guard, so that the setup adds
        // nothing to the prompts that tests count. The bytes are copied out here before the key
        // itself is moved away below.
        store->put(keychain->baseQuery("sessionKey"), key.bytes(), platform::ItemProtection::userPresence);
        // These three bytes are no real sealed password; they serve tests that ask whether the
        // item exists, not what it holds.
        const std::uint8_t sealed[] = {1, 2, 3};
        store->put(keychain->baseQuery("encryptedPassword"), sealed,
                   platform::ItemProtection::afterFirstUnlockThisDeviceOnly);
        credentials->setSessionKey(std::move(key));
        settle();
    }
    void lockSession() {
        credentials->setSessionKey(std::nullopt);
        settle();
    }
    // Runs the main executor and the pool until both are idle.
    void settle() {
        // Pool jobs can post results back to the main executor and the reverse, so both are
        // drained in turn until a round runs nothing. The limit of 20 rounds keeps work that
        // reposts itself from hanging the test.
        for (int i = 0; i < 20; ++i) {
            std::size_t ran = scheduler.runUntilIdle();
            ran += pool.runAll();
            if (ran == 0) break;
        }
    }
    // Adds a new face, with one sample for each entry of `qualities`; an entry of nullopt makes a
    // sample without a recorded quality. Call it with the session unlocked, since saving needs the
    // session key. A failed save throws from value() and so fails the test.
    FaceIdentity enroll(const std::string& name, const FaceEmbedder& embedder,
                        std::vector<std::optional<float>> qualities = {0.8f}) {
        std::vector<FaceSample> samples;
        for (auto q : qualities) {
            samples.push_back(
                FaceSample::make({0.5f, 0.25f, 0.1f}, std::string("center"), scheduler.wallClock().now(), q).value());
        }
        return enrollmentStore->upsertIdentity(std::nullopt, name, std::move(samples), embedder).value().value();
    }

    // The order of these members matters: initialisers further down use the objects above them,
    // and destruction runs the other way round. Moving `scheduler`, `dir` or `store` below their
    // users would hand out objects that are not built yet.
    ManualScheduler scheduler;
    ManualTaskPool pool;
    TempDir dir;
    ScopedLogCapture logs;
    NotificationCenter notifications;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> store = std::make_shared<platform::FakeKeychainStore>();
    // Models reach the keychain through the presence guard, while `store` stays at hand for tests
    // that plant items or inject failures without a prompt.
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(store, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    std::shared_ptr<MacPasswordGuard> passwordGuard =
        std::make_shared<MacPasswordGuard>(defaults, directory, notifications);
    std::filesystem::path supportDir = dir / "Tavi";
    // Both the manager and `faceStore` get their location from `supportDir`, so they refer to the
    // same face file; removing the enrollment deletes the file that the store reads.
    std::shared_ptr<SecureCredentialManager> credentials = std::make_shared<SecureCredentialManager>(
        keychain, passwordGuard, notifications, scheduler.wallClock(), SecureFaceStore::fileIn(supportDir));
    std::shared_ptr<TaviSettings> settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
    std::shared_ptr<CredentialService> credentialService = CredentialService::make(
        {keychain, credentials, passwordGuard, defaults, keyboard, session}, scheduler, pool, scheduler.wallClock());
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, supportDir, scheduler.wallClock());
    std::shared_ptr<FaceEnrollmentStore> enrollmentStore =
        FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());
    TaviKitDefaults kitDefaults{*defaults};
    std::shared_ptr<platform::FakeLoginItem> loginItem = std::make_shared<platform::FakeLoginItem>();
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    Property<bool> faceUnlockEnabled{true};
    Property<bool> debugRevealed{false};
    OverlayRecorder overlay;
    FlowRecorder flows;
    StubEmbedder arcFace{"arcface-w600k_mbf-v1"};
    StubEmbedder featurePrint{"vision-feature-print-v1"};
};

}  // namespace tavi::test
