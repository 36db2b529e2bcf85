/*
 * Supplies the doubles, real vision parts and helpers that Face Lab tests are built on, so a test
 * can drive a whole controller on one thread in virtual time. A test calls make() with a pipeline
 * factory and an analyzer, unlocks the session if it needs to save identities, then starts the
 * camera and plays frames one at a time. Work queued on the main executor or the pool runs when
 * pump() is called, so helpers that cause such work pump before they return. Every controller from
 * one fixture shares its store, credentials, overlay and camera doubles, and state in those
 * carries over from one controller to the next.
 */
#pragma once

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/facelab/FaceLabController.hpp"
#include "Tavi/facelab/FaceLabText.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/vision/fake/FakeFaceAnalyzer.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::test {

using namespace std::chrono_literals;

// The overlay as the lab sees it, recording what it was asked.
class RecordingLabOverlay final : public FaceLabOverlay {
public:
    NotchPhase phase() const override { return phase_.get(); }
    Subscription observePhase(std::function<void(NotchPhase)> observer) override {
        return phase_.observe([observer = std::move(observer)](const NotchPhase& p) { observer(p); });
    }
    // The callback is stored before the phase changes, so an observer that reacts to scanning
    // already finds the new one. An empty callback replaces an earlier one too, which lets a test
    // check that a preview offers no activation.
    void preview(std::function<void()> onActivate) override {
        ++previews;
        activate = std::move(onActivate);
        phase_.set(NotchPhase::scanning);
    }
    // The duration is ignored; the outcome is recorded before the phase is published, so observers
    // of the phase see the list up to date.
    void resolve(bool success, std::optional<Duration>) override {
        resolutions.push_back(success);
        phase_.set(success ? NotchPhase::success : NotchPhase::failure);
    }
    // Moves the phase without counting a preview or a resolution, for tests in which something
    // other than the lab opens or closes the overlay.
    void setPhase(NotchPhase phase) { phase_.set(phase); }

    int previews = 0;
    std::vector<bool> resolutions;
    std::function<void()> activate;

private:
    Property<NotchPhase> phase_{NotchPhase::closed};
};

// A model that declares the ArcFace contract and answers one fixed
// embedding, so a pipeline has ArcFace without the real model.
class ContractArcFaceModel final : public platform::Model {
public:
    explicit ContractArcFaceModel(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const override { return file_; }
    const std::vector<platform::TensorInfo>& inputs() const override { return inputs_; }
    const std::vector<platform::TensorInfo>& outputs() const override { return outputs_; }
    // Inputs and requested output names are ignored, so any two faces get the same 512 numbers.
    // Tests on this model can check that an embedding flows through, but not that people are told
    // apart.
    std::expected<std::vector<platform::Tensor>, platform::MLError> predict(
        std::span<const platform::NamedTensor>, std::span<const std::string>) const override {
        return std::vector<platform::Tensor>{platform::Tensor{{1, 512}, std::vector<float>(512, 0.04f)}};
    }

private:
    std::filesystem::path file_;
    // These declared shapes are the contract; the output shape below has to stay in step with the
    // tensor that predict() builds.
    std::vector<platform::TensorInfo> inputs_{{"input_image", platform::ElementType::float32, {1, 3, 112, 112}}};
    std::vector<platform::TensorInfo> outputs_{{"embedding", platform::ElementType::float32, {1, 512}}};
};

// Answers every load with the contract model and never opens the file, so a placeholder on disk is
// enough and a load cannot fail.
class ContractRuntime final : public platform::Runtime {
public:
    std::expected<std::shared_ptr<const platform::Model>, platform::MLError> load(
        const std::filesystem::path& file) const override {
        return std::make_shared<ContractArcFaceModel>(file);
    }
};

// An embedder of another model, for identities enrolled before a model change.
class OtherModelEmbedder final : public FaceEmbedder {
public:
    // The dimension must not be negative, because embed() casts it to an unsigned size. Tests that
    // save samples under this embedder pass vectors of the same length.
    explicit OtherModelEmbedder(int dimension) : dimension_(dimension) {}
    const std::string& name() const override { return name_; }
    const std::string& modelIdentifier() const override { return model_; }
    int embeddingDimension() const override { return dimension_; }
    bool requiresAlignment() const override { return false; }
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image&) const override {
        return std::vector<float>(static_cast<std::size_t>(dimension_), 1.0f);
    }

private:
    int dimension_;
    std::string name_ = "Vision Feature Print";
    std::string model_ = "vision-feature-print-v1";
};

// The real detector, embedder and bezel search over the shared models; a
// reason to skip when they are not there.
struct RealVision {
    // Empty means ready. When it is set, the constructor stopped early and analyzer is null, so a
    // test has to look here before it uses anything else.
    std::string skipReason;
    std::shared_ptr<const platform::FaceAnalyzer> analyzer;
    std::shared_ptr<const platform::RectangleDetector> rectangles =
        std::make_shared<platform::OpenCvRectangleDetector>();
    platform::FakeAppPaths paths{sharedDir()};  // its "models" folder is ../shared/models
    platform::OpenCvDnnRuntime runtime;

    RealVision() {
        if (!sharedModel("ArcFace.onnx") || !sharedModel(platform::OpenCvDlibFaceAnalyzer::kYuNetModelName) ||
            !sharedFacesDir()) {
            skipReason =
                "shared models (ArcFace.onnx, YuNet) or faces not found under " + sharedDir().string() + "; skipping";
            return;
        }
        platform::OpenCvDlibFaceAnalyzer::Options options;
        // The lookup can be dereferenced because the check above has already returned when this
        // model is absent.
        options.yuNetModel = *sharedModel(platform::OpenCvDlibFaceAnalyzer::kYuNetModelName);
        auto made = platform::OpenCvDlibFaceAnalyzer::create(options);
        if (!made) {
            skipReason = made.error().message;
            return;
        }
        analyzer = *made;
    }

    std::shared_ptr<const FaceRecognitionPipeline> makePipeline() const {
        return std::make_shared<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
            paths, runtime, std::make_shared<platform::HogFeaturePrinter>(), analyzer, {}});
    }
};

// Built on the first call and kept for the whole process, so the analyzer is created once however
// many tests ask for it.
inline RealVision& realVision() {
    static RealVision vision;
    return vision;
}

// The shared photos by person, sorted.
inline std::map<std::string, std::vector<std::filesystem::path>> photosByPerson() {
    std::map<std::string, std::vector<std::filesystem::path>> out;
    // The folder is dereferenced unchecked, so callers first make sure that skipReason is empty.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*sharedFacesDir())) {
        // The name of the folder that holds a photo is the person: ana/01.jpg is filed under
        // "ana". The extension is compared exactly, so a file ending in .JPG is passed over.
        if (entry.path().extension() == ".jpg") out[entry.path().parent_path().filename()].push_back(entry.path());
    }
    // Directory iteration has no fixed order. Sorting makes an index such as files[6] mean the
    // same photo on every run, and the map already orders the people.
    for (auto& [person, files] : out) std::sort(files.begin(), files.end());
    return out;
}

// A 1280 x 960 camera image with the photo at 600 x 600 in the middle, so the
// camera manager's 640-pixel analysis image holds a 300-pixel face.
inline platform::Image cameraImage(const std::filesystem::path& photo) {
    const platform::Image face = *platform::Image::load(photo);
    cv::Mat frame(960, 1280, CV_8UC3, cv::Scalar(150, 140, 130));
    cv::Mat shown;
    // The photo is stretched to a square whatever its proportions, so photos that are not square
    // come out distorted.
    cv::resize(face.bgr(), shown, cv::Size(600, 600), 0, 0, cv::INTER_CUBIC);
    // The offsets centre the photo: (1280 - 600) / 2 = 340 and (960 - 600) / 2 = 180. The region
    // shares the frame's pixels and matches the photo's size and type, so copyTo writes into the
    // frame instead of allocating a new image.
    shown.copyTo(frame(cv::Rect(340, 180, 600, 600)));
    return *platform::Image::fromMat(frame);
}

// A Face Lab over the doubles of every port in virtual time; the vision
// parts are the real ones (shared models) or doubles, as a test chooses.
class FaceLabFixture : public ::testing::Test {
protected:
    // The controller goes first and the queues are then drained, so tasks it left behind run while
    // the members they may use still exist.
    ~FaceLabFixture() override {
        controller.reset();
        pump();
    }

    std::shared_ptr<FaceLabController> make(std::function<std::shared_ptr<const FaceRecognitionPipeline>()> pipeline,
                                            std::shared_ptr<const platform::FaceAnalyzer> analyzer,
                                            std::shared_ptr<const platform::RectangleDetector> rectangles = nullptr,
                                            bool settle = true) {
        // The callbacks capture the fixture and unlockInFlight is passed by address, so a
        // controller must not be used after the fixture is gone. minimumFaceWidth is read on each
        // call, which lets a test change it later. With settle false the work queued by
        // construction stays queued until the caller pumps.
        controller = FaceLabController::make(FaceLabController::Dependencies{
            .cameraPorts = {devices, frames, nullptr, nullptr},
            .makePipeline = std::move(pipeline),
            .faceAnalyzer = std::move(analyzer),
            .rectangleDetector = std::move(rectangles),
            .store = store,
            .credentials = credentials,
            .minimumFaceWidth = [this] { return minimumFaceWidth; },
            .overlay = overlay,
            .flows = {.presentFullOnboarding = [this] { ++fullOnboardings; },
                      .presentEnrollAnotherFace = [this] { ++enrollments; },
                      .presentReenrollFace =
                          [this](const FaceIdentity& identity) { reenrolled.push_back(identity.name); }},
            .mainExecutor = scheduler,
            .pool = pool,
            .logTime = [] { return std::string("12:00:00"); },
            .unlockInFlight = &unlockInFlight,
        });
        if (settle) pump();
        return controller;
    }

    // A pipeline with ArcFace on the contract model (one fixed embedding).
    std::shared_ptr<const FaceRecognitionPipeline> contractPipeline() {
        std::filesystem::create_directories(dir.path() / "arc" / "models");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the pipeline is built. Its text is no model, which does not matter because
        // ContractRuntime does not read it.
        std::ofstream(dir.path() / "arc" / "models" / "ArcFace.onnx") << "contract";
        return std::make_shared<FaceRecognitionPipeline>(
            FaceRecognitionPipeline::Dependencies{contractPaths, contractRuntime, featurePrinter, nullptr, {}});
    }

    // A pipeline without ArcFace: the feature print of a double.
    std::shared_ptr<const FaceRecognitionPipeline> fallbackPipeline() {
        return std::make_shared<FaceRecognitionPipeline>(
            FaceRecognitionPipeline::Dependencies{fallbackPaths, fallbackRuntime, featurePrinter, nullptr, {}});
    }

    // The key has to be in place before the store reloads, and the pump between them lets work
    // queued by the key change finish first. The key bytes count from 1 to 32, so every run uses
    // the same key.
    void unlockSession() {
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i + 1);
        credentials->setSessionKey(std::move(key));
        pump();
        store->reload();
    }

    // The main executor and the pool take turns until both are idle.
    void pump() {
        // Either queue may feed the other, so one pass is not enough: if the scheduler runs
        // nothing but the pool runs two tasks, the sum is 2 and another round follows. Only a
        // round in which both ran nothing ends the loop, so a task that keeps posting itself would
        // hang here.
        while (scheduler.runUntilIdle() + pool.runAll() > 0) {}
    }

    // Starts the lab's camera as its control does and waits for the outcome.
    void startCamera() {
        TaskHandle handle = spawn(scheduler, controller->startCamera());
        while (!handle.isDone()) {
            pump();
            // Pumping can run out of work while the capture queue is still busy with the start.
            // Waiting for that queue lets the next round pick up what it posted; the check before
            // it avoids a wait once the start is done.
            if (!handle.isDone()) controller->camera()->waitForCaptureQueue();
        }
        pump();
    }

    // One camera frame: time moves a frame period, the camera delivers, the
    // lab analyses it on the pool and publishes.
    void playFrame() {
        // 33 ms is about one period of the 30 frames per second that the camera double offers.
        scheduler.advance(33ms);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(frames->step());
        pump();
    }

    std::vector<std::string> logMessages() const {
        std::vector<std::string> out;
        // The fixed logTime makes every prefix the same length, so "[12:00:00] Ready" becomes
        // "Ready". A line shorter than the prefix would make substr throw.
        for (const auto& line : controller->logLines.get())
            out.push_back(line.substr(std::string("[12:00:00] ").size()));
        return out;
    }
    std::string lastLog() const { return logMessages().empty() ? "" : logMessages().back(); }

    // Members are built in this order and destroyed in reverse, so the scheduler and the pool come
    // before everything that is handed a reference or a clock from them.
    ManualScheduler scheduler;
    ManualTaskPool pool;
    TempDir dir;
    NotificationCenter notifications;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> keychainStore = std::make_shared<platform::FakeKeychainStore>();
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(keychainStore, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<MacPasswordGuard> passwordGuard = std::make_shared<MacPasswordGuard>(
        defaults, std::make_shared<platform::FakePasswordDirectory>(), notifications);
    platform::FakeAppPaths paths{dir.path()};
    // The credentials get the path of the face file in the same directory that faceStore uses
    // below; the two must agree. Both clocks come from the scheduler, so time moves for them only
    // when a test advances it.
    std::shared_ptr<SecureCredentialManager> credentials = std::make_shared<SecureCredentialManager>(
        keychain, passwordGuard, notifications, scheduler.wallClock(),
        SecureFaceStore::fileIn(paths.applicationSupportDirectory()), scheduler.clock());
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, paths.applicationSupportDirectory(), scheduler.wallClock());
    std::shared_ptr<FaceEnrollmentStore> store =
        FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());

    std::shared_ptr<platform::FakeCameraDevices> devices =
        std::make_shared<platform::FakeCameraDevices>(std::vector<platform::CameraDeviceInfo>{[] {
            platform::CameraDeviceInfo device;
            device.uniqueID = "usb-Lab-video-index0";
            device.name = "Lab Camera";
            device.node = "/dev/video0";
            device.isBuiltIn = true;
            // The single format has the size of the frames that cameraImage() builds.
            device.formats = {{platform::fourCharacterCode("MJPG"), 1280, 960, 30}};
            return device;
        }()});
    std::shared_ptr<platform::FakeCameraFrameSource> frames = std::make_shared<platform::FakeCameraFrameSource>();
    std::shared_ptr<RecordingLabOverlay> overlay = std::make_shared<RecordingLabOverlay>();
    // A folder that nothing here fills with models, which is what leaves fallbackPipeline()
    // without ArcFace.
    platform::FakeAppPaths fallbackPaths{dir.path() / "no-models"};
    platform::FakeAppPaths contractPaths{dir.path() / "arc"};
    ContractRuntime contractRuntime;
    platform::OpenCvDnnRuntime fallbackRuntime;
    // Every image gets the same ten-number print, so the fallback pipeline cannot tell one face
    // from another.
    std::shared_ptr<platform::FakeFeaturePrinter> featurePrinter = std::make_shared<platform::FakeFeaturePrinter>(
        std::optional<platform::FeaturePrintObservation>{platform::FeaturePrintObservation::fromFloats(
            {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f})});
    double minimumFaceWidth = 0.19;
    // The settings window's one-prompt-at-a-time flag.
    Property<bool> unlockInFlight{false};
    int fullOnboardings = 0;
    int enrollments = 0;
    std::vector<std::string> reenrolled;
    std::shared_ptr<FaceLabController> controller;
};

}  // namespace tavi::test
