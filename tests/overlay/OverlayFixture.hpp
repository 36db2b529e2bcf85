/*
 * Builds the objects an overlay test needs, from fakes at the platform edge through keychain,
 * credentials and settings up to the overlay controller. The members stand in dependency order:
 * initializers use only members declared above them, and destruction runs backwards, so the
 * controller is released first and the scheduler goes last. Tests steer the result through the
 * fakes they share with it and move time with settle() or advance().
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/prompts/fake/FakeSystemPrompts.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "tests/overlay/OverlayDoubles.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::test {

// A controller on virtual time with a recording window, described screens
// (one pill screen to start with) and real settings over in-memory defaults.
class OverlayFixture : public ::testing::Test {
protected:
    // The screen list is filled first, so the controller has a screen from the moment it is made.
    OverlayFixture() {
        screens->list = {pillScreen("HDMI-1", {0, 0, 1920, 1080})};
        makeController();
    }

    // Can be called again for another controller over the same settings, screens and window. The
    // new one is made before the assignment lets go of the old one, so both exist for a moment.
    void makeController() {
        controller = NotchOverlayController::make({settings, screens, window, prompts}, scheduler);
    }

    void settle() { scheduler.runUntilIdle(); }
    void advance(Duration d) { scheduler.advance(d); }

    ManualScheduler scheduler;
    NotificationCenter notifications;
    TempDir dir;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> store = std::make_shared<platform::FakeKeychainStore>();
    // The fixture keeps its own pointers to `store` and `presence`, so a test can reach what lies
    // behind the keychain.
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(store, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    std::shared_ptr<MacPasswordGuard> passwordGuard =
        std::make_shared<MacPasswordGuard>(defaults, directory, notifications);
    // Takes its time from the scheduler's clock and its file from this test's temporary directory.
    std::shared_ptr<SecureCredentialManager> credentials = std::make_shared<SecureCredentialManager>(
        keychain, passwordGuard, notifications, scheduler.wallClock(), SecureFaceStore::fileIn(dir.path()));
    std::shared_ptr<TaviSettings> settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
    std::shared_ptr<DescribedScreens> screens = std::make_shared<DescribedScreens>();
    std::shared_ptr<RecordingNotchWindow> window = std::make_shared<RecordingNotchWindow>();
    std::shared_ptr<platform::FakeSystemPrompts> prompts = std::make_shared<platform::FakeSystemPrompts>();
    std::shared_ptr<NotchOverlayController> controller;
};

}  // namespace tavi::test
