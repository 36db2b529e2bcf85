/*
 * Drives the models behind the settings pages without building a widget: a test arranges the
 * fixture's fake services, makes a page model from a SettingsEnvironment, calls its setters and
 * reads the result from the model's observable values and the settings store. What the fixture
 * holds before make() is the page's starting state; later changes have to reach it by observation
 * or an explicit refresh. The camera tests add fake devices and frames, and run the main executor
 * and the capture queue in turns, because a camera start crosses between the two.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <opencv2/core.hpp>

#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/loginitem/linux/AutostartLoginItem.hpp"
#include "Tavi/settings/AboutPageModel.hpp"
#include "Tavi/settings/CameraPageModel.hpp"
#include "Tavi/settings/GeneralPageModel.hpp"
#include "Tavi/settings/RecognitionPageModel.hpp"
#include "Tavi/settings/SettingsTab.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace tavi {
namespace {

using test::SettingsFixture;
// Used as a slider index: comparisons with NaN are false and its conversion to an integer is
// undefined, so clamping to a range is not enough to handle it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Manufacturer and frame are fixed, so two screens with equal model and serial but different
// outputs describe one monitor on two connectors.
OverlayScreen screen(std::string output, std::string serial, std::string model = "Studio") {
    OverlayScreen s;
    s.name = std::move(output);
    s.manufacturer = "ACM";
    s.model = std::move(model);
    s.serialNumber = std::move(serial);
    s.frame = Rect{0, 0, 1920, 1080};
    return s;
}

// --- tabs

TEST(SettingsTabTest, RawValuesAndTheVisibleList) {
    for (SettingsTab tab : SettingsTabs::allCases) {
        EXPECT_EQ(SettingsTabs::fromRawValue(SettingsTabs::rawValue(tab)), tab);
    }
    // Unknown text gives nullopt rather than a fallback tab, and a capital letter is enough to
    // make it unknown.
    EXPECT_EQ(SettingsTabs::fromRawValue("General"), std::nullopt);
    EXPECT_EQ(SettingsTabs::fromRawValue(""), std::nullopt);
    using T = SettingsTab;
    const std::vector<T> six{T::general, T::yourFace, T::password, T::camera, T::recognition, T::about};
    EXPECT_EQ(SettingsTabs::visibleTabs(), six);
    EXPECT_EQ(SettingsTabs::visibleTabs(true, false), six);  // no Face Lab page to show
    // The debug tab needs both flags, and it goes last; comparing vectors checks the order as well
    // as the members.
    auto seven = six;
    seven.push_back(T::debugFaceLab);
    EXPECT_EQ(SettingsTabs::visibleTabs(true, true), seven);
    EXPECT_EQ(SettingsTabs::contentSize(T::about), QSizeF(500, 655));
    EXPECT_EQ(SettingsTabs::title(T::yourFace), "Face");
}

// --- General page

class GeneralPageModelTest : public SettingsFixture {};

TEST_F(GeneralPageModelTest, LaunchAtLoginSpringsBackOnFailure) {
    loginItem->setStatus(platform::LoginItemStatus::requiresApproval);
    auto env = makeEnvironment();
    auto page = GeneralPageModel::make(*env);
    EXPECT_FALSE(page->launchAtLoginEnabled.get());  // awaiting approval reads as off
    // The fake now refuses to register, so the switch must fall back to off and keep the reason.
    // Clearing the fault and trying again must also remove the old error.
    loginItem->registerError = platform::LoginItemError{"no autostart folder"};
    page->setLaunchAtLogin(true);
    EXPECT_FALSE(page->launchAtLoginEnabled.get());
    ASSERT_TRUE(page->launchAtLoginError.get().has_value());
    loginItem->registerError.reset();
    page->setLaunchAtLogin(true);
    EXPECT_TRUE(page->launchAtLoginEnabled.get());
    EXPECT_FALSE(page->launchAtLoginError.get().has_value());
    EXPECT_EQ(loginItem->status(), platform::LoginItemStatus::enabled);
}

// Sets a variable for one scope, then restores the previous value or unsets it if there was none,
// so the change does not leak into later tests.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // Copied into a string, because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a bare pointer and used again in the destructor, so the name must outlive this
    // object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(GeneralPageModelTest, TheSwitchWritesTheRealAutostartEntry) {
    test::TempDir config;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", config.path().string());
    // The config home is looked up after the variable is set, which puts the entry in the
    // temporary folder and not in the user's own.
    auto autostart = std::make_shared<platform::AutostartLoginItem>(*platform::AutostartLoginItem::defaultConfigHome(),
                                                                    "/usr/bin/tavi");
    auto env = makeEnvironment();
    env->loginItem = autostart;
    auto page = GeneralPageModel::make(*env);
    EXPECT_FALSE(page->launchAtLoginEnabled.get());
    page->setLaunchAtLogin(true);
    EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "com.corvane.tavi.desktop"));
    EXPECT_TRUE(GeneralPageModel::make(*env)->launchAtLoginEnabled.get());  // a page built anew reads it
    page->setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "com.corvane.tavi.desktop"));
    // A folder that cannot be written: the switch returns and says why.
    if (::geteuid() != 0) {
        ::chmod((config / "autostart").c_str(), 0500);
        // Mode 0500 lets the folder be read and entered but not written, so creating the entry
        // fails. Root is left out because permission bits do not stop it.
        page->setLaunchAtLogin(true);
        EXPECT_FALSE(page->launchAtLoginEnabled.get());
        EXPECT_TRUE(page->launchAtLoginError.get().has_value());
        ::chmod((config / "autostart").c_str(), 0700);
    }
}

TEST_F(GeneralPageModelTest, DurationStopsAndNonFiniteIndices) {
    auto env = makeEnvironment();
    auto page = GeneralPageModel::make(*env);
    // Index i stands for 3 + i seconds, so the stops 0 to 7 cover 3 to 10 s.
    page->setFaceDetectionIndex(0);
    EXPECT_EQ(page->faceDetectionLabel(), "3s");
    page->setFaceDetectionIndex(7);
    EXPECT_EQ(page->faceDetectionLabel(), "10s");
    // A half rounds up: 2.5 becomes index 3, hence 3 + 3 = 6 s. Rounding half to even would give
    // index 2 and 5 s.
    page->setFaceDetectionIndex(2.5);
    EXPECT_EQ(settings->faceDetectionSeconds.get(), 6);
    EXPECT_EQ(page->faceDetectionIndex(), 3);
    page->setFaceDetectionIndex(nan);
    EXPECT_EQ(settings->faceDetectionSeconds.get(), 6);
    // Far beyond the range of int, so the clamp has to come before the conversion. The two
    // extremes end on the last and first stops.
    page->setFaceDetectionIndex(1e300);
    EXPECT_EQ(settings->faceDetectionSeconds.get(), 10);
    page->setFaceDetectionIndex(-1e300);
    EXPECT_EQ(settings->faceDetectionSeconds.get(), 3);
}

TEST_F(GeneralPageModelTest, TheDisplayPickerFollowsTheConnectedScreens) {
    OverlayScreen unnamed;  // no EDID and no output name: never listed
    screens->set({screen("eDP-1", "111", "Panel"), screen("HDMI-1", "222"), unnamed});
    auto env = makeEnvironment();
    auto page = GeneralPageModel::make(*env);
    EXPECT_EQ(page->selectedDisplayLabel(), "Main display");
    const auto choices = page->displayChoices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].name, "HDMI-1");
    // The choice's id is the one displayID derives from the same screen description; that function
    // returns an optional, hence the wrapping.
    EXPECT_EQ(std::optional<std::string>(choices[1].id), displayID(screen("HDMI-1", "222")));

    page->selectDisplay(choices[1]);
    EXPECT_EQ(settings->preferredDisplayID.get(), choices[1].id);
    EXPECT_EQ(page->selectedDisplayLabel(), "HDMI-1");
    // The monitor moves to another connector: its id follows it.
    screens->set({screen("eDP-1", "111", "Panel"), screen("DP-2", "222")});
    // Manufacturer, model and serial are unchanged, so the stored id still matches, and the label
    // takes the connector's current name without a new selection.
    EXPECT_EQ(page->selectedDisplayLabel(), "DP-2");
    screens->set({screen("eDP-1", "111", "Panel")});
    // With no connected match the label uses the name saved at selection. That is still HDMI-1, as
    // the move to DP-2 did not rewrite it.
    EXPECT_EQ(page->selectedDisplayLabel(), "HDMI-1 (disconnected)");
    EXPECT_EQ(settings->preferredDisplayID.get(), choices[1].id);  // unplugging changes nothing stored
    settings->preferredDisplayName.set(std::nullopt);
    EXPECT_EQ(page->selectedDisplayLabel(), "Selected display (disconnected)");
    // Choosing the main display removes both keys from the store instead of writing empty values.
    page->selectDisplay(std::nullopt);
    EXPECT_FALSE(defaults->contains("VeskSettings.preferredDisplayID"));
    EXPECT_FALSE(defaults->contains("VeskSettings.preferredDisplayName"));
    EXPECT_EQ(page->selectedDisplayLabel(), "Main display");
}

TEST_F(GeneralPageModelTest, TheOverlayClosingRefreshesTheSession) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = GeneralPageModel::make(*env);
    // Brings the service's cached flag to unlocked first; dropping the key below then leaves that
    // flag stale until something refreshes it.
    credentialService->refreshStatus();
    credentials->setSessionKey(std::nullopt);  // locked with no notification handled yet
    overlay.phase.set(NotchPhase::scanning);
    EXPECT_TRUE(credentialService->isSessionUnlocked.get());
    // The page is not called here: the phase change to closed has to trigger the refresh by
    // itself, where scanning did not.
    overlay.phase.set(NotchPhase::closed);
    EXPECT_FALSE(credentialService->isSessionUnlocked.get());
    settle();
}

// --- Recognition page

class RecognitionPageModelTest : public SettingsFixture {};

TEST_F(RecognitionPageModelTest, SlidersMapToTheirStops) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = RecognitionPageModel::make(*env);
    settings->matchThreshold.set(0.60f);
    EXPECT_EQ(page->matchConfidenceIndex(), 0);
    // 1.5 rounds to stop 2, which is 0.68. Index 3 is past the end and gives 0.63 rather than
    // being held at stop 2, unlike the duration slider, which clamps.
    page->setMatchConfidenceIndex(1.5);
    EXPECT_EQ(settings->matchThreshold.get(), 0.68f);
    page->setMatchConfidenceIndex(3);
    EXPECT_EQ(settings->matchThreshold.get(), 0.63f);
    page->setMatchConfidenceIndex(nan);
    EXPECT_EQ(settings->matchThreshold.get(), 0.63f);
    // This scale runs downwards: index 0 reads from 0.22 and index 2 writes 0.15, since a more
    // distant face fills less of the picture. Index 7 is out of range and gives 0.19, not the last
    // stop's 0.15.
    page->setDetectionDistanceIndex(2);
    EXPECT_EQ(settings->minimumFaceWidth.get(), 0.15f);
    page->setDetectionDistanceIndex(7);
    EXPECT_EQ(settings->minimumFaceWidth.get(), 0.19f);
    settings->minimumFaceWidth.set(0.22f);
    EXPECT_EQ(page->detectionDistanceIndex(), 0);
}

TEST_F(RecognitionPageModelTest, ForgettingLearnedSamplesAndItsFailure) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = RecognitionPageModel::make(*env);
    EXPECT_EQ(page->learnedSummary(), "Nothing yet: only the enrolled samples are used.");
    EXPECT_FALSE(page->canForget());
    const auto ana = enroll("Ana", arcFace);
    for (int i = 0; i < 3; ++i) {
        auto sample =
            FaceSample::make({0.4f, 0.2f, 0.1f}, std::string("learned"), scheduler.wallClock().now(), 0.9f).value();
        // Learned samples hang on an enrolled identity's id but are counted apart from the samples
        // it was enrolled with.
        ASSERT_TRUE(enrollmentStore->addLearnedSample(sample, ana.id).has_value());
    }
    EXPECT_EQ(page->learnedSummary(), "3 learned samples, on top of the enrolled ones.");
    EXPECT_TRUE(page->canForget());
    credentials->setSessionKey(std::nullopt);  // the save will fail
    page->forget();
    EXPECT_TRUE(page->learningError.get().has_value());
    // A failed save must leave the samples in place, so that the page and the store agree and
    // forgetting can be tried again.
    EXPECT_EQ(enrollmentStore->learnedSampleCount(), 3);
    settle();
    setUpPasswordAndUnlock();
    page->forget();
    EXPECT_FALSE(page->learningError.get().has_value());
    EXPECT_EQ(enrollmentStore->learnedSampleCount(), 0);
}

// --- Camera page

platform::CameraDeviceInfo cameraInfo(std::string id, std::string node) {
    platform::CameraDeviceInfo device;
    // The id is copied, not moved, because the next line still reads it; node has no later use and
    // can be moved.
    device.uniqueID = id;
    device.name = "Camera " + id;
    device.node = std::move(node);
    device.transport = platform::CameraTransport::usb;
    device.formats = {{platform::fourCharacterCode("MJPG"), 640, 480, 30}};
    return device;
}

// Identical plain frames in the size that cameraInfo() offers. cv::Mat takes rows before columns,
// so 480, 640 is a picture 640 wide.
std::vector<platform::Image> grey(int count) {
    std::vector<platform::Image> images;
    for (int i = 0; i < count; ++i)
        images.push_back(*platform::Image::fromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90))));
    return images;
}

class CameraPageModelTest : public SettingsFixture {
protected:
    // The manager made for the preview is also kept in camera, which stays null until the page
    // asks for one. The callbacks capture this, so the environment must not outlive the fixture.
    std::unique_ptr<SettingsEnvironment> cameraEnvironment() {
        auto env = makeEnvironment();
        env->makePreviewCamera = [this] {
            // The choice is passed as a function, so the manager can read the setting as it stands
            // at a later start.
            camera = CameraManager::make(false, {devices, frames, [this] { return settings->cameraChoice(); }, {}},
                                         scheduler);
            return camera;
        };
        return env;
    }
    // Lets the main executor and the capture thread take turns until both rest.
    void runCamera() {
        // The first drain may queue capture work, the wait lets it finish, and the second drain
        // runs what it posted back. Zero tasks there means both sides rest; the limit of 50 stops
        // an endless exchange from hanging the test.
        for (int i = 0; i < 50; ++i) {
            scheduler.runUntilIdle();
            if (camera) camera->waitForCaptureQueue();
            if (scheduler.runUntilIdle() == 0) break;
        }
    }

    std::shared_ptr<platform::FakeCameraDevices> devices = std::make_shared<platform::FakeCameraDevices>(
        std::vector<platform::CameraDeviceInfo>{cameraInfo("cam-a", "/dev/video0")});
    std::shared_ptr<platform::FakeCameraFrameSource> frames =
        std::make_shared<platform::FakeCameraFrameSource>(grey(3));
    std::shared_ptr<CameraManager> camera;
};

TEST_F(CameraPageModelTest, LabelsAndTheRefreshedList) {
    auto env = cameraEnvironment();
    auto page = CameraPageModel::make(*env);
    ASSERT_EQ(page->devices->size(), 1u);
    EXPECT_EQ(page->cameraLabel(std::nullopt), "System default");
    EXPECT_EQ(page->cameraLabel(std::string("cam-a")), "Camera cam-a");
    // An id that is not in the list is labelled like no choice at all.
    EXPECT_EQ(page->cameraLabel(std::string("gone")), "System default");
    devices->setDevices({cameraInfo("cam-a", "/dev/video0"), cameraInfo("cam-b", "/dev/video2")});
    EXPECT_EQ(page->devices->size(), 1u);  // until refreshed
    page->refreshDevices();
    EXPECT_EQ(page->devices->size(), 2u);
}

TEST_F(CameraPageModelTest, ThePreviewRunsOnlyWhileShown) {
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    auto env = cameraEnvironment();
    auto page = CameraPageModel::make(*env);
    page->setPreviewShown(true);
    runCamera();
    EXPECT_TRUE(camera->isRunning.get());
    EXPECT_TRUE(frames->isOpen());
    // Compared as a difference, so the test does not depend on how many opens the first start
    // took.
    const auto opensBefore = frames->openCount();
    settings->defaultCameraID.set(std::string("cam-a"));  // a changed choice restarts it once
    runCamera();
    EXPECT_EQ(frames->openCount(), opensBefore + 1);
    EXPECT_TRUE(frames->isOpen());
    // Locking the session hides the preview and stops the camera.
    credentials->setSessionKey(std::nullopt);
    credentialService->isSessionUnlocked.set(false);  // as every locker does after dropping the key
    settle();
    runCamera();
    EXPECT_FALSE(page->isPreviewShown.get());
    EXPECT_FALSE(frames->isOpen());
}

TEST_F(CameraPageModelTest, AStartThatEndsAfterThePageLeftStopsTheCamera) {
    auto env = cameraEnvironment();
    auto page = CameraPageModel::make(*env);
    // Open calls now block on the capture side. Waiting until one is held makes sure that the page
    // is left in the middle of a start, not before or after it.
    frames->holdOpens(true);
    page->setPreviewShown(true);
    // Not runCamera(): that waits for the capture queue, which cannot finish while the open is
    // held.
    scheduler.runUntilIdle();
    frames->waitForHeldOpen();
    page->onDisappear();  // the tab is left while the camera is still opening
    frames->holdOpens(false);
    runCamera();
    EXPECT_FALSE(camera->isRunning.get());
    EXPECT_FALSE(frames->isOpen());

    // The page goes away while its camera starts.
    frames->holdOpens(true);
    page->setPreviewShown(true);
    scheduler.runUntilIdle();
    frames->waitForHeldOpen();
    // A second reference to the manager, so its state can be read after the page is destroyed. The
    // open completes only after that, and the camera must still be stopped.
    auto held = camera;
    page.reset();
    frames->holdOpens(false);
    runCamera();
    EXPECT_FALSE(held->isRunning.get());
    EXPECT_FALSE(frames->isOpen());
}

// --- About page

class AboutPageModelTest : public SettingsFixture {};

TEST_F(AboutPageModelTest, VersionLinksUpdatesAndTheDebugReveal) {
    auto env = makeEnvironment();
    AboutPageModel about(*env);
    EXPECT_EQ(about.versionLine(), "Version 2.3 \u00b7 free");
    // The version is read from the environment on each call, so the change shows in the existing
    // model, with 1.0 as the fallback.
    env->version.reset();
    EXPECT_EQ(about.versionLine(), "Version 1.0 \u00b7 free");
    const auto links = AboutPageModel::links();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].url, "https://corvane.app/unlock");
    EXPECT_EQ(links[3].url, "https://corvane.app/termos");
    // Support is tied to the second link, so reordering the list would break it.
    EXPECT_EQ(AboutPageModel::supportUrl(), links[1].url);
    for (const auto& link : links) EXPECT_TRUE(link.url.starts_with("https://"));
    // No update channel: nothing to check, nothing to switch.
    EXPECT_FALSE(about.hasUpdateChannel());
    EXPECT_FALSE(about.canCheckForUpdates());
    about.checkForUpdates();
    int revealed = 0;
    // The returned subscription must stay in scope to keep counting. The second reveal sets a
    // value that is already true, so observers hear of one change.
    auto counted = debugRevealed.observe([&](const bool&) { ++revealed; });
    about.revealDebugSection();
    about.revealDebugSection();
    EXPECT_TRUE(debugRevealed.get());
    EXPECT_EQ(revealed, 1);
}

}  // namespace
}  // namespace tavi
