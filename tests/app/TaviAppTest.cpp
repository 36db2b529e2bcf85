#include "Tavi/app/AppScreensWiring.hpp"
#include "Tavi/app/LinuxPorts.hpp"
#include "Tavi/app/TaviApp.hpp"
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/kit/QtMainExecutor.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavi::test {
namespace {

// The graph main() builds, over the Linux adapters (the private Secret
// Service and session bus of scripts/with-services, Xvfb) with doubles for
// the camera only.
class TaviAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { appApplicationOnTheXServer(); }

    void SetUp() override {
        TAVI_REQUIRE_SECRET_SERVICE();
        // The program's files go to a home of this test's own.
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        unsetenv("TAVI_MODELS_DIR");
    }

    void TearDown() override {
        if (app) {
            auto keychain = app->environment().keychain;
            keychain->remove(SecureCredentialManager::encryptedPasswordAccount);
        }
        app.reset();
    }

    void writeDefaults(bool completed, bool acknowledged) {
        platform::JsonFileUserDefaults defaults(home / "config" / "tavi" / "defaults.json");
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasCompletedOnboarding", completed));
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasAcknowledgedSecurityNotice", acknowledged));
    }

    void build() {
        AppPorts ports = linuxPorts([](const platform::PresenceMessage&) { return std::optional<SecureBuffer>(); });
        ports.cameraDevices = std::make_shared<platform::FakeCameraDevices>();
        ports.cameraFrames = std::make_shared<platform::FakeCameraFrameSource>();
        app = TaviApp::make(std::move(ports), AppRuntime{executor, pool, systemWallClock(), notifications});
    }

    TempDir home;
    QtMainExecutor executor;
    ThreadTaskPool pool{2};
    NotificationCenter notifications;
    std::unique_ptr<TaviApp> app;
};

TEST_F(TaviAppTest, AFirstRunLandsOnTheOnboarding) {
    build();
    app->launch();
    EXPECT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::onboarding);
    EXPECT_FALSE(app->delegate().hasStartedUpdater());
    ASSERT_NE(app->delegate().statusItem(), nullptr);
    // The data folder is made private at once.
    EXPECT_EQ(permissionsOf(home / "data" / "Tavi"), 0700u);
    // A second start while the onboarding is up keeps it, and says so.
    ASSERT_TRUE(spinUntil([&] { return app->screens().overlayController->phase.get() == NotchPhase::onboarding; }));
    ScopedLogCapture log;
    app->reopen();
    EXPECT_TRUE(log.sink().contains("started again in this session: keeping the onboarding panel already shown"))
        << testing::PrintToString(log.sink().messages("app"));
    EXPECT_FALSE(log.sink().contains("started again in this session: opening the settings"));
}

TEST_F(TaviAppTest, AnAcknowledgedNoticeAndAStoredPasswordRunNormally) {
    writeDefaults(true, true);
    build();
    const std::string sealed = "sealed elsewhere";
    ASSERT_TRUE(app->environment().keychain->save(SecureCredentialManager::encryptedPasswordAccount,
                                                  {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()},
                                                  std::nullopt));
    app->launch();
    EXPECT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::normal);
    // The installed program has no update channel: deciding counts as starting.
    EXPECT_TRUE(app->delegate().hasStartedUpdater());
    EXPECT_FALSE(app->environment().updater->canCheckForUpdates.get());
    // The session is locked and a password is stored: face unlock waits for the session.
    ASSERT_NE(app->delegate().sessionMenuItem(), nullptr);
    EXPECT_EQ(app->delegate().sessionMenuItem()->text().toStdString(), "Face unlock paused — unlock session");
    EXPECT_TRUE(app->environment().credentialService->hasStoredPassword.get());
    // A second start in the session opens the settings window (not the onboarding).
    app->reopen();
    EXPECT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::normal);
}

TEST_F(TaviAppTest, ASecurityNoticeNotYetAcknowledgedIsShownFirst) {
    writeDefaults(true, false);
    build();
    app->launch();
    EXPECT_EQ(app->delegate().launchPath(), AppDelegate::LaunchPath::securityNotice);
    EXPECT_FALSE(app->delegate().hasStartedUpdater());
}

}  // namespace
}  // namespace tavi::test
