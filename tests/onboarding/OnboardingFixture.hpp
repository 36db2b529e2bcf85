/*
 * Builds a complete onboarding for the tests and drives it in virtual time. services() gathers the
 * doubles and real objects into one bundle, make() creates a controller from it, and frame() sends
 * one scripted face through the camera double, the analyzer and the pipeline. Work then sits in
 * the main executor, the task pool or the camera's queue until settle() drains them, so a test
 * that advances the clock normally settles before it looks at results. Larger helpers such as
 * playWholeCapture(), namedCapture() and submit() are made from these pieces. TearDown closes the
 * controllers it knows from `made` and from the stage, so a controller created by another route
 * has to be added to `made`.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/onboarding/OnboardingEntryPoints.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "Tavi/platform/camera/fake/FakeCameraAccess.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/desktop/fake/FakeSystemSettingsLauncher.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/keyboard/fake/FakeTypingAccess.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/platform/prompts/fake/FakeSystemPrompts.hpp"
#include "tests/overlay/OverlayDoubles.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TinyOnnx.hpp"

namespace tavi::test {

// Faces the test describes frame by frame: the next analysis finds a face of
// that width and those head angles (in the detector's terms), with the five
// landmarks an aligned crop needs.
class ScriptedFaceAnalyzer final : public platform::FaceAnalyzer {
public:
    struct Face {
        float yaw = 0;
        float pitch = 0;  // the detector's sign: positive when raised
        // A fraction of the picture, used for both sides of the box.
        double width = 0.3;
        std::optional<float> quality = 0.8f;
        bool landmarks = true;
        bool angles = true;
    };

    // The face stays until the next call, so several analyses can see the same one. The lock is
    // needed because a test sets the face on its own thread while analysis may run on the
    // camera's. Passing nullopt means an empty picture.
    void show(std::optional<Face> face) {
        std::lock_guard lock(mutex_);
        face_ = face;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<std::vector<platform::FaceObservation>, platform::VisionError> analyzeFaces(
        const platform::Image&) const override {
        std::lock_guard lock(mutex_);
        ++calls_;
        // An empty picture is a successful analysis with no observations, not a VisionError.
        if (!face_) return std::vector<platform::FaceObservation>{};
        const Face& f = *face_;
        platform::FaceObservation o;
        // Centres the box: a width of 0.3 gives x = y = 0.5 - 0.15 = 0.35, so the face spans 0.35
        // to 0.65 both ways.
        const double x = 0.5 - f.width / 2;
        const double y = 0.5 - f.width / 2;
        o.boundingBox = {x, y, f.width, f.width};
        o.captureQuality = f.quality;
        if (f.angles) {
            o.yaw = f.yaw;
            o.pitch = f.pitch;
            o.roll = 0;
        }
        if (f.landmarks) {
            // Maps a place inside the box, with v counted from the top, to picture coordinates
            // whose y grows upwards; hence 1 - v. For the default width the nose at (0.5, 0.64)
            // lands on x = 0.35 + 0.15 = 0.5 and y = 0.35 + 0.36 * 0.3 = 0.458.
            auto at = [&](double u, double v) { return Point{x + u * f.width, y + (1 - v) * f.width}; };
            platform::FaceLandmarks2D::Regions regions;
            regions.leftEye = platform::FaceLandmarkRegion2D({at(0.34, 0.46)});
            regions.rightEye = platform::FaceLandmarkRegion2D({at(0.66, 0.46)});
            regions.nose = platform::FaceLandmarkRegion2D({at(0.5, 0.64)});
            // The first and last points are the mouth corners; with the eyes and the nose they
            // make up the five landmarks.
            regions.outerLips = platform::FaceLandmarkRegion2D({at(0.37, 0.82), at(0.5, 0.86), at(0.63, 0.82)});
            o.landmarks = std::make_shared<const platform::FaceLandmarks2D>(std::move(regions));
        }
        return std::vector<platform::FaceObservation>{o};
    }

private:
    mutable std::mutex mutex_;
    std::optional<Face> face_;
    // Mutable, like the mutex, because analyzeFaces is const in the interface and still has to
    // count.
    mutable int calls_ = 0;
};

// The overlay as a list of what it was asked.
class RecordingStage final : public OnboardingStage {
public:
    void presentOnboarding(std::shared_ptr<OnboardingController> controller) override {
        // `presented` keeps the controller even after a dismissal, so tests can count panels and
        // TearDown can still close them.
        presented.push_back(controller);
        current = std::move(controller);
    }
    void dismissOnboarding(const OnboardingController& controller) override {
        // Compared by address: a dismissal for a controller that is no longer on screen changes
        // nothing and is not counted.
        if (current.get() != &controller) return;
        ++dismissals;
        current.reset();
    }
    bool isShowingOnboarding() const override { return current != nullptr; }

    std::vector<std::shared_ptr<OnboardingController>> presented;
    std::shared_ptr<OnboardingController> current;
    int dismissals = 0;
};

inline platform::CameraDeviceInfo cameraDevice(std::string id, std::string node, bool builtIn) {
    platform::CameraDeviceInfo device;
    device.uniqueID = std::move(id);
    device.name = builtIn ? "Integrated Camera" : "USB Camera";
    device.node = std::move(node);
    device.transport = platform::CameraTransport::usb;
    device.isBuiltIn = builtIn;
    device.formats = {{platform::fourCharacterCode("MJPG"), 1280, 720, 30}};
    return device;
}

// A whole onboarding on doubles: the real settings, credential session, face
// file and store over in-memory defaults, Keychain, directory and presence;
// the real camera manager over a camera double; the real pipeline with a tiny
// ArcFace model over a scripted face analyzer; virtual time.
class OnboardingFixture : public ::testing::Test {
protected:
    static constexpr std::string_view loginPassword = "correct horse";

    static void SetUpTestSuite() {
        modelsRoot_ = new TempDir();
        std::filesystem::create_directories(*modelsRoot_ / "models");
        // Holds the error text of writing the model, empty on success. The model is written once
        // for the suite and each test's SetUp checks the text.
        modelError_ =
            makeTinyOnnx(*modelsRoot_ / "models" / "ArcFace.onnx", "input_image", "1,3,112,112", {{"embedding", 512}});
    }
    static void TearDownTestSuite() {
        delete modelsRoot_;
        modelsRoot_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure here skips the test body, so no test runs without its model.
        ASSERT_EQ(modelError_, "");
        directory->setPassword("tester", loginPassword);
        directory->setFullName("Ana Lima");
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(7 + i);
        auto query = keychain->baseQuery(SecureCredentialManager::sessionKeyAccount);
        // The same key goes to the raw store and to the credentials, so the session starts
        // unlocked and the keychain agrees with it. Writing to keychainStore goes round the
        // presence wrapper and leaves no prompt in the records. It must come before the move
        // below, which takes the key's buffer away.
        keychainStore->put(query, key.bytes(), platform::ItemProtection::userPresence);
        credentials->setSessionKey(std::move(key));
        // Comes after the session key is set, because the store reads its faces through these
        // credentials.
        store->reload();
        pipeline = pipelineOver(paths, {1, 2, 3});
    }

    // The real pipeline over `modelPlaces`, its feature printer answering `print`.
    std::shared_ptr<const FaceRecognitionPipeline> pipelineOver(const platform::AppPaths& modelPlaces,
                                                                std::vector<float> print) {
        return std::make_shared<const FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
            modelPlaces,
            runtime,
            std::make_shared<platform::FakeFeaturePrinter>(
                std::optional(platform::FeaturePrintObservation::fromFloats(std::move(print)))),
            analyzer,
            {},
            scheduler.clock()});
    }

    void TearDown() override {
        // A controller can be in both lists, and a test may have closed it already, so closeDown()
        // has to bear being called more than once. settle() then lets the remaining work finish
        // while the controllers are still alive.
        for (auto& controller : stage->presented) controller->closeDown();
        for (auto& controller : made) controller->closeDown();
        settle();
        // The overlay and its controller hold each other until a dismissal.
        stage->presented.clear();
        stage->current.reset();
        made.clear();
    }

    // The lambdas capture `this`, so nothing built from the result may outlive the fixture. The
    // shared pointers are copied as they stand now: a test that replaces one, such as
    // stageOverride or modelPaths, must do it before this call.
    OnboardingServices services() {
        OnboardingServices s{scheduler, pool, scheduler.wallClock()};
        s.settings = settings;
        s.store = store;
        s.credentials = credentials;
        s.passwordGuard = passwordGuard;
        s.keychain = keychain;
        s.defaults = defaults;
        s.directory = directory;
        s.cameraPorts = {cameraDevices, frames, [this] { return settings->cameraChoice(); }, [] { return true; }};
        // Reads the member when called, so a pipeline assigned after services() is still picked
        // up.
        s.makePipeline = [this] { return pipeline; };
        s.faceAnalyzer = analyzer;
        // By default this points at the member `paths` without owning it, so it is good only as
        // long as the fixture.
        s.modelPaths = modelPaths;
        s.cameraAccess = cameraAccess;
        s.typingAccess = typingAccess;
        s.settingsLauncher = launcher;
        // With an override in place `stage->presented` stays empty, so settle() and TearDown find
        // the controller only if the test adds it to `made`.
        s.stage = stageOverride ? stageOverride : std::shared_ptr<OnboardingStage>(stage);
        s.screens = screens;
        s.prompts = prompts;
        s.desktop.activateApplication = [this] { ++activations; };
        s.desktop.playAlignmentHaptic = [this] { ++haptics; };
        s.desktop.hideSweep = [this] { ++sweepHides; };
        s.passwordThrottle = throttle;
        return s;
    }

    std::shared_ptr<OnboardingController> make(OnboardingController::Mode mode = {},
                                               OnboardingController::EnrollmentTarget target = {}) {
        auto controller = OnboardingController::make(services(), mode, target);
        made.push_back(controller);
        return controller;
    }

    // Runs the main executor, the pool and the camera's thread until nothing moves.
    void settle() {
        // Waiting for the camera queue reports no count, so the executor runs once more afterwards
        // to pick up what the camera thread posted. The loop ends at the first round in which
        // nothing ran; the limit of 50 keeps work that reposts itself from hanging the test. The
        // clock does not move here, so timers that are not yet due stay pending.
        for (int round = 0; round < 50; ++round) {
            std::size_t ran = scheduler.runUntilIdle();
            ran += pool.runAll();
            for (auto& controller : made) controller->camera()->waitForCaptureQueue();
            for (auto& controller : stage->presented) controller->camera()->waitForCaptureQueue();
            ran += scheduler.runUntilIdle();
            if (ran == 0) return;
        }
    }

    // One camera frame showing `face` (capture angles: pitch negative when raised),
    // `gap` after the last one.
    void frame(std::optional<ScriptedFaceAnalyzer::Face> face, Duration gap = std::chrono::milliseconds(150)) {
        // Callers use the capture's sign and the analyzer the opposite one: toward(0) has pitch
        // -0.136 and is shown as 0.136, a raised head.
        if (face) face->pitch = -face->pitch;
        analyzer->show(face);
        // The clock moves before the frame is taken, so two frames in a row are `gap` apart in
        // virtual time.
        scheduler.advance(gap);
        ASSERT_TRUE(frames->step()) << "no open camera";
        settle();
    }
    static ScriptedFaceAnalyzer::Face looking(float yaw, float pitch) {
        ScriptedFaceAnalyzer::Face face;
        face.yaw = yaw;
        face.pitch = pitch;
        return face;
    }
    // A head direction on the ring (0 at the top, clockwise) reaching 0.8.
    static ScriptedFaceAnalyzer::Face toward(double degrees) {
        const double r = degrees * 3.14159265358979 / 180.0;
        // The two factors are the turn and the tilt of a full reach, scaled by 0.8. At 0 degrees
        // this gives yaw 0 and pitch -0.17 * 0.8 = -0.136, head up; at 90 degrees yaw -0.24 * 0.8
        // = -0.192 and a pitch of practically 0.
        return looking(static_cast<float>(-0.24 * 0.8 * std::sin(r)), static_cast<float>(-0.17 * 0.8 * std::cos(r)));
    }

    // Plays a whole capture on the enroll step: the first second, five
    // straight frames, two frames in each of the eight directions.
    void playWholeCapture() {
        // Needs a controller on the enroll step whose camera is open, or frame() fails. The frames
        // add up to 5 + 8 * 2 = 21, which is also the number of samples a finished capture holds.
        scheduler.advance(OnboardingController::initialCaptureDelay);
        for (int i = 0; i < 5; ++i) frame(looking(0, 0));
        for (double angle : {0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0}) {
            frame(toward(angle));
            frame(toward(angle));
        }
    }

    // A first run that has captured a face and named it "Ana Lima": it is on
    // the password step.
    std::shared_ptr<OnboardingController> namedCapture() {
        auto controller = make();
        // Starts one step early so that advance() enters the enroll step the way a user does,
        // which opens the camera.
        controller->setStep(OnboardingStep::selectCamera);
        controller->advance();
        settle();
        playWholeCapture();
        // Covers the closing pauses after the last frame: 350 + 600 + 2050 ms = 3 s.
        scheduler.advance(std::chrono::seconds(3));
        settle();
        EXPECT_EQ(controller->step.get(), OnboardingStep::name);
        controller->pendingName.set("Ana Lima");
        controller->submitName();
        EXPECT_EQ(controller->step.get(), OnboardingStep::password);
        return controller;
    }

    std::optional<SecureBuffer> storedPassword() {
        // Gives nullopt both when nothing is stored and when the sealed bytes do not open for the
        // password purpose.
        auto sealed = keychain->read(SecureCredentialManager::encryptedPasswordAccount);
        if (!sealed) return std::nullopt;
        auto opened = credentials->openAuthenticated(sealed->bytes(), SealPurpose::password);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

    bool submit(const std::shared_ptr<OnboardingController>& controller, std::string_view password) {
        // Optional inside the shared slot, so a submission that has not ended can be told from one
        // that ended with false.
        auto result = std::make_shared<std::optional<bool>>();
        spawn(scheduler, submitAndRecord(controller, SecureBuffer::fromText(password), result));
        settle();
        // The submission may wait on timers, so the clock jumps from one to the next. Twenty jumps
        // bound the wait; a submission still open after them fails the expectation below.
        for (int i = 0; i < 20 && !*result; ++i) {
            scheduler.advanceToNextTimer();
            settle();
        }
        EXPECT_TRUE(result->has_value()) << "the submission did not end";
        return result->value_or(false);
    }
    // Static with owned arguments, for the coroutine may still be suspended after the caller's
    // expressions are gone.
    static Task<void> submitAndRecord(std::shared_ptr<OnboardingController> controller, SecureBuffer password,
                                      std::shared_ptr<std::optional<bool>> result) {
        const bool stored = co_await OnboardingController::submitPassword(controller, std::move(password));
        *result = stored;
    }

    // Shared by the tests of a suite. It must be set before a fixture is constructed, because the
    // initializer of `paths` dereferences it.
    static inline TempDir* modelsRoot_ = nullptr;
    static inline std::string modelError_;

    // Declaration order matters from here on: the initializers use members declared above them, as
    // credentials does with keychain, passwordGuard and dir. Members are destroyed in reverse, so
    // the scheduler and the pool outlive the objects that post work to them.
    ManualScheduler scheduler;
    ManualTaskPool pool;
    TempDir dir;
    ScopedLogCapture log;
    platform::FakeAppPaths paths{modelsRoot_->path()};
    // Where the controller says the face model is looked for.
    std::shared_ptr<const platform::AppPaths> modelPaths{std::shared_ptr<void>(), &paths};
    platform::OpenCvDnnRuntime runtime;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> keychainStore = std::make_shared<platform::FakeKeychainStore>();
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(keychainStore, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    NotificationCenter notifications;
    std::shared_ptr<MacPasswordGuard> passwordGuard =
        std::make_shared<MacPasswordGuard>(defaults, directory, notifications);
    std::shared_ptr<SecureCredentialManager> credentials =
        std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications, scheduler.wallClock(),
                                                  dir / "Tavi" / "face-identities.enc", scheduler.clock());
    std::shared_ptr<TaviSettings> settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
    // Uses the same folder as the encrypted file named to the credentials above, so the two look
    // at the same face data.
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, dir / "Tavi", scheduler.wallClock());
    std::shared_ptr<FaceEnrollmentStore> store =
        FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());
    std::shared_ptr<platform::FakeCameraDevices> cameraDevices = std::make_shared<platform::FakeCameraDevices>(
        std::vector<platform::CameraDeviceInfo>{cameraDevice("usb-Integrated-index0", "/dev/video0", true)});
    // The scripted analyzer ignores the pixels, so this flat picture never decides whether a face
    // is found.
    std::shared_ptr<platform::FakeCameraFrameSource> frames = std::make_shared<platform::FakeCameraFrameSource>(
        std::vector<platform::Image>{*platform::Image::filled(640, 480, 120, 110, 100)});
    std::shared_ptr<ScriptedFaceAnalyzer> analyzer = std::make_shared<ScriptedFaceAnalyzer>();
    std::shared_ptr<const FaceRecognitionPipeline> pipeline;
    std::shared_ptr<platform::FakeCameraAccess> cameraAccess = std::make_shared<platform::FakeCameraAccess>();
    std::shared_ptr<platform::FakeTypingAccess> typingAccess = std::make_shared<platform::FakeTypingAccess>();
    std::shared_ptr<platform::FakeSystemSettingsLauncher> launcher =
        std::make_shared<platform::FakeSystemSettingsLauncher>();
    std::shared_ptr<RecordingStage> stage = std::make_shared<RecordingStage>();
    std::shared_ptr<OnboardingStage> stageOverride;  // the real overlay, where a test wants it
    std::shared_ptr<PasswordAttemptThrottle> throttle = std::make_shared<PasswordAttemptThrottle>();
    std::shared_ptr<DescribedScreens> screens = std::make_shared<DescribedScreens>();
    std::shared_ptr<platform::FakeSystemPrompts> prompts = std::make_shared<platform::FakeSystemPrompts>();
    int activations = 0;
    int haptics = 0;
    int sweepHides = 0;
    std::vector<std::shared_ptr<OnboardingController>> made;
};

}  // namespace tavi::test
