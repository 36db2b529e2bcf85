/*
 * Drives CameraManager through starting, delivering frames, switching cameras, refusals and
 * stopping, with fake cameras and a clock moved by hand. The manager opens the camera on a capture
 * thread and publishes its state on the main executor, so the fixture's start(), play() and stop()
 * let both sides run until they settle, and the tests read the published values afterwards. Where
 * a test calls the manager or the scheduler directly, it does so to act between those steps. One
 * table replaces the fake camera list with recorded V4L2 answers.
 */
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"
#include "Tavi/recognition/CameraManager.hpp"
#include "tests/platform/camera/V4l2Fixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace tavi {
namespace {

using namespace std::chrono_literals;
using platform::CameraDeviceInfo;
using platform::CameraFormat;
using platform::CameraOpenError;
using platform::CameraTransport;

// Both codes stand above the camera constants because camera() reads them while those are
// initialised, and initialisation within a file runs from top to bottom.
const std::uint32_t kMJPG = platform::fourCharacterCode("MJPG");
const std::uint32_t kYUYV = platform::fourCharacterCode("YUYV");

CameraDeviceInfo camera(std::string id, std::string node, CameraTransport transport, bool builtIn) {
    CameraDeviceInfo device;
    device.uniqueID = std::move(id);
    device.name = device.uniqueID;
    device.node = std::move(node);
    device.transport = transport;
    device.isBuiltIn = builtIn;
    // The first format is the one the tests expect to be chosen. The second has the same size but
    // is too slow, and the third is fast enough but smaller.
    device.formats = {{kMJPG, 1920, 1080, 30}, {kYUYV, 1920, 1080, 5}, {kMJPG, 1280, 720, 30}};
    return device;
}

// Index 0 and node /dev/video0 belong to the built-in camera; the refusal cases name this node,
// since it is the one opened by default.
const CameraDeviceInfo kBuiltIn = camera("usb-Built_In-video-index0", "/dev/video0", CameraTransport::usb, true);
const CameraDeviceInfo kUsb = camera("usb-External-video-index0", "/dev/video2", CameraTransport::usb, false);
const CameraDeviceInfo kLoopback =
    camera("v4l2:platform:v4l2loopback-000:Dummy", "/dev/video10", CameraTransport::virtualDevice, false);

// A generated clip: a bright square moving across a dark frame.
std::vector<platform::Image> clip(int width, int height, int frames) {
    std::vector<platform::Image> images;
    for (int i = 0; i < frames; ++i) {
        // A new Mat in each round gives every image its own pixels, whether or not fromMat copies
        // them.
        cv::Mat mat(height, width, CV_8UC3, cv::Scalar(30, 40, 50));
        // With 4 frames of 1920 the left edge stands at 0, 384, 768 and 1152 and the shape is 240
        // wide, so the images differ and it stays inside all of them.
        cv::rectangle(mat, cv::Rect(i * width / (frames + 1), height / 3, width / 8, height / 4),
                      cv::Scalar(220, 200, 180), cv::FILLED);
        images.push_back(*platform::Image::fromMat(mat));
    }
    return images;
}

class CameraManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<CameraManager> make(bool forUnlock = false) {
        // Settings and screen are handed over as callbacks on the fixture, so a test can change
        // them after make() and the next start sees the new values.
        auto manager = CameraManager::make(
            forUnlock, {devices, frames, [this] { return settings; }, [this] { return builtInScreen; }}, scheduler);
        // Counts every write, including the one with which stop() clears the frame. Observing adds
        // nothing by itself: after three frames the count is 3.
        frameObservers = manager->currentFrame.observe([this](const std::optional<CameraFrame>&) { ++frameWrites; });
        return manager;
    }

    // Runs a start to its end: the main executor and the capture thread take
    // turns until the task is done.
    void start(CameraManager& manager) {
        TaskHandle handle = spawn(scheduler, manager.start());
        // start() waits for work on the capture thread, whose answer comes back through the main
        // executor. Running just one of the two would never finish the task, so they alternate;
        // the last run after the loop handles what was posted as the task ended.
        while (!handle.isDone()) {
            scheduler.runUntilIdle();
            if (!handle.isDone()) manager.waitForCaptureQueue();
        }
        scheduler.runUntilIdle();
    }

    // Plays `count` frames at `fps`: the clock moves one frame period, the
    // camera delivers, the main executor runs.
    void play(int count, double fps = 30) {
        // The cast cuts off fractions: 1/30 s becomes 33333333 ns and 1/15 s becomes 66666666 ns,
        // the exact values the tests compare with.
        const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / fps));
        for (int i = 0; i < count; ++i) {
            scheduler.advance(period);
            // step() also returns true for a bad frame that is skipped. It returns false when no
            // camera is open or when the read ends the capture, so play() cannot be used for that
            // last read.
            ASSERT_TRUE(frames->step()) << "frame " << i;
            scheduler.runUntilIdle();
        }
    }

    void stop(CameraManager& manager) {
        // The order matters: the request first, then the capture thread closes the camera, then
        // the main executor runs whatever is left over. After this helper both sides are at rest.
        manager.stop();
        manager.waitForCaptureQueue();
        scheduler.runUntilIdle();
    }

    // Declared first and therefore destroyed last, after the other members of the fixture.
    ManualScheduler scheduler;
    // The external camera is listed first, so opening the built-in one shows a choice and not just
    // the first entry.
    std::shared_ptr<platform::FakeCameraDevices> devices =
        std::make_shared<platform::FakeCameraDevices>(std::vector<CameraDeviceInfo>{kUsb, kBuiltIn});
    std::shared_ptr<platform::FakeCameraFrameSource> frames =
        std::make_shared<platform::FakeCameraFrameSource>(clip(1920, 1080, 4));
    CameraChoiceSettings settings;
    bool builtInScreen = true;
    int frameWrites = 0;
    Subscription frameObservers;
};

TEST_F(CameraManagerTest, DeliversScaledFramesWithIdsThatNeverRestart) {
    auto manager = make();
    EXPECT_EQ(manager->permission.get(), CameraPermission::notDetermined);
    EXPECT_EQ(frames->openCount(), 0u);  // making it touches nothing

    start(*manager);
    EXPECT_EQ(manager->permission.get(), CameraPermission::granted);
    EXPECT_TRUE(manager->isRunning.get());
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
    ASSERT_EQ(frames->opens().size(), 1u);
    EXPECT_EQ(frames->opens()[0].device.uniqueID, kBuiltIn.uniqueID);
    EXPECT_EQ(frames->opens()[0].format, (CameraFormat{kMJPG, 1920, 1080, 30}));
    // A finished start means the camera is open, not that a picture has come; the frame stays
    // empty until the first delivery.
    EXPECT_FALSE(manager->currentFrame->has_value());

    play(3);
    ASSERT_TRUE(manager->currentFrame->has_value());
    // This reference points into currentFrame, so it must not be used once another frame or a stop
    // has written there.
    const CameraFrame& frame = **manager->currentFrame;
    EXPECT_EQ(frame.id, 3u);
    EXPECT_EQ(frameWrites, 3);
    // The analysis image is 640 wide and keeps the shape: 1080 x 640 / 1920 = 360. The source
    // beside it keeps its full size.
    EXPECT_EQ(frame.image.width(), 640);
    EXPECT_EQ(frame.image.height(), 360);
    EXPECT_EQ(frame.sourceSize, (Size{1920, 1080}));
    EXPECT_EQ(frame.source.width(), 1920);
    // The first frame came one frame period after the request.
    EXPECT_EQ(manager->timeToFirstFrame.get(), std::optional<Duration>(33'333'333ns));

    stop(*manager);
    EXPECT_FALSE(manager->isRunning.get());
    EXPECT_FALSE(manager->currentFrame->has_value());
    // Three frames plus the write that clears the last one.
    EXPECT_EQ(frameWrites, 4);
    EXPECT_FALSE(frames->isOpen());  // the light is off

    // A small camera image is delivered at its own size; ids go on.
    frames->setFrames(clip(640, 480, 2));
    // A second passes with the camera off. It must not count: the time to the first frame below is
    // one period of 1/15 s, measured from the second start.
    scheduler.advance(1s);
    start(*manager);
    EXPECT_EQ(frames->openCount(), 2u);
    play(2, 15);
    EXPECT_EQ((*manager->currentFrame)->id, 5u);
    EXPECT_EQ((*manager->currentFrame)->image.width(), 640);
    EXPECT_EQ((*manager->currentFrame)->image.height(), 480);
    EXPECT_EQ(manager->timeToFirstFrame.get(), std::optional<Duration>(66'666'666ns));
    stop(*manager);
}

TEST_F(CameraManagerTest, PlaysRealFacePhotosComposedIntoWebcamFrames) {
    TAVI_REQUIRE_SHARED_FACES(facesDir);
    std::vector<platform::Image> photos;
    for (const auto& person : std::filesystem::directory_iterator(facesDir)) {
        if (!person.is_directory()) continue;
        // Takes the first file in a person's directory that loads and passes over the others. The
        // directory order is not fixed, so the checks below rest on the number of photos and on
        // the last one, not on certain people.
        for (const auto& file : std::filesystem::directory_iterator(person.path())) {
            auto photo = platform::Image::load(file.path());
            if (!photo) continue;
            // A face about 35 % of a 1280 x 720 frame's width, as a webcam sees it.
            cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 100, 110));
            cv::Mat face;
            cv::resize(photo->bgr(), face, cv::Size(448, 448), 0, 0, cv::INTER_CUBIC);
            // Centred: (1280 - 448) / 2 = 416 and (720 - 448) / 2 = 136.
            face.copyTo(frame(cv::Rect(416, 136, 448, 448)));
            photos.push_back(*platform::Image::fromMat(frame));
            break;
        }
    }
    ASSERT_FALSE(photos.empty());
    frames->setFrames(photos);
    auto manager = make();
    start(*manager);
    // Plays the list twice. The source starts over after its last picture, so the final frame is
    // photos.back() again, which the comparison below relies on.
    play(static_cast<int>(photos.size()) * 2, 15);
    const CameraFrame& frame = **manager->currentFrame;
    EXPECT_EQ(frame.id, photos.size() * 2);
    EXPECT_EQ(frame.image.width(), 640);
    EXPECT_EQ(frame.image.height(), 360);
    EXPECT_EQ(frame.sourceSize, (Size{1280, 720}));
    // The analysis image is the source scaled down, not another picture.
    cv::Mat expected;
    cv::resize(photos.back().rgba(), expected, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
    // NORM_INF is the largest difference in any channel of any pixel; one level is allowed for
    // rounding.
    EXPECT_LE(cv::norm(frame.image.rgba(), expected, cv::NORM_INF), 1.0);
    stop(*manager);
}

TEST_F(CameraManagerTest, RefusalsNameTheNodeAndWhy) {
    // A refused permission ends the run, while a camera that is busy or fails to start leaves
    // isRunning true and the permission granted, because access itself was not the obstacle.
    struct Case {
        const char* name;
        CameraOpenError error;
        CameraPermission permission;
        bool running;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no access",
         {CameraOpenError::Kind::accessDenied, "/dev/video0", "Permission denied"},
         CameraPermission::denied,
         false,
         "Camera access not granted (status: denied). Enable it by giving your user access to "
         "/dev/video0 "
         "(Permission denied): add yourself to the \"video\" group with `sudo usermod -aG video "
         "$USER`, then log "
         "out and back in so the new group takes effect."},
        {"a policy forbids it",
         {CameraOpenError::Kind::notPermitted, "/dev/video0", "Operation not permitted"},
         CameraPermission::denied,
         false,
         "Camera access not granted (status: restricted). Linux reports this as *restricted* — not "
         "a simple "
         "user denial. A sandbox or device policy (a container, a Flatpak permission or a cgroup "
         "device rule) is "
         "blocking /dev/video0 (Operation not permitted); changing the device's permissions or "
         "your groups "
         "won't help until that restriction is lifted."},
        {"busy: the node and the system's reason",
         {CameraOpenError::Kind::unavailable, "/dev/video0", "Device or resource busy"},
         CameraPermission::granted,
         true,
         "Couldn't start the camera /dev/video0: Device or resource busy."},
        {"failed to start",
         {CameraOpenError::Kind::unavailable, "/dev/video0", "the camera could not be started"},
         CameraPermission::granted,
         true,
         "Couldn't start the camera /dev/video0: the camera could not be started."},
    };
    for (const auto& c : cases) {
        frames->setOpenError("/dev/video0", c.error);
        // A new manager for each case, so no permission or message carries over from the one
        // before.
        auto manager = make();
        start(*manager);
        EXPECT_EQ(manager->permission.get(), c.permission) << c.name;
        EXPECT_EQ(manager->isRunning.get(), c.running) << c.name;
        EXPECT_EQ(manager->errorMessage.get(), c.message) << c.name;
        EXPECT_FALSE(frames->isOpen()) << c.name;
        EXPECT_FALSE(frames->step()) << c.name;
        manager->stop();
    }
    EXPECT_EQ(authorizationStatusName(0), "notDetermined");
    EXPECT_EQ(authorizationStatusName(3), "authorized");
    // A number without a name of its own is shown as it is, in brackets.
    EXPECT_EQ(authorizationStatusName(7), "unknown(7)");

    // Once the node opens, a later start clears the refusal.
    frames->setOpenError("/dev/video0", std::nullopt);
    auto manager = make();
    start(*manager);
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
    EXPECT_EQ(manager->permission.get(), CameraPermission::granted);
    stop(*manager);
}

TEST_F(CameraManagerTest, WithoutACameraItSaysSoAndNeverOpensAnything) {
    devices->setDevices({});
    auto manager = make();
    EXPECT_TRUE(manager->availableDevices().empty());
    start(*manager);
    EXPECT_EQ(manager->errorMessage.get(), "No camera device found.");
    // The request stands even without a camera. The permission stays undetermined because no node
    // was tried, so nothing was learned about access.
    EXPECT_TRUE(manager->isRunning.get());
    EXPECT_EQ(manager->permission.get(), CameraPermission::notDetermined);
    EXPECT_EQ(frames->openCount(), 0u);

    // The unlock camera is never a virtual one.
    devices->setDevices({kLoopback});
    auto unlockCamera = make(true);
    start(*unlockCamera);
    EXPECT_EQ(unlockCamera->errorMessage.get(), "No camera device found.");
    EXPECT_EQ(frames->openCount(), 0u);
    // The list for the pickers is the same for an unlock manager: the virtual camera appears in it
    // although it is not opened.
    EXPECT_EQ(unlockCamera->availableDevices(), (std::vector<CameraDevice>{{kLoopback.uniqueID, kLoopback.name}}));
}

TEST_F(CameraManagerTest, TheUnlockCameraIsTheBuiltInOneWhateverTheChoice) {
    settings.defaultCameraID = kUsb.uniqueID;
    auto ordinary = make();
    start(*ordinary);
    EXPECT_EQ(frames->opens().back().device.uniqueID, kUsb.uniqueID);
    stop(*ordinary);

    // The settings still name the external camera; forUnlock alone makes the difference.
    auto unlockCamera = make(true);
    start(*unlockCamera);
    EXPECT_EQ(frames->opens().back().device.uniqueID, kBuiltIn.uniqueID);
    stop(*unlockCamera);

    // A stored id that looks like a path is only an unknown id.
    settings.defaultCameraID = "/dev/video2";
    start(*ordinary);
    // "/dev/video2" is the node of the external camera, so opening it by path would show here. As
    // an unknown id it leads back to the built-in one.
    EXPECT_EQ(frames->opens().back().device.node, kBuiltIn.node);
    stop(*ordinary);
}

TEST_F(CameraManagerTest, RepeatedStartsMeasureFromTheFirstAndSwitchOnlyForAnotherCamera) {
    auto manager = make();
    start(*manager);
    scheduler.advance(100ms);
    start(*manager);
    EXPECT_EQ(frames->openCount(), 1u);  // the same camera stays open with its format
    play(1);
    // 100 ms between the two starts plus one frame period of 33333333 ns: the second start did not
    // reset the measurement.
    EXPECT_EQ(manager->timeToFirstFrame.get(), std::optional<Duration>(133'333'333ns));

    // The choice changed: the next start switches camera and format.
    CameraDeviceInfo other = kUsb;
    other.formats = {{kYUYV, 1280, 720, 30}};
    devices->setDevices({other, kBuiltIn});
    // builtInScreen is true, so this choice is the one that applies.
    settings.builtInDisplayCameraID = other.uniqueID;
    start(*manager);
    ASSERT_EQ(frames->opens().size(), 2u);
    EXPECT_EQ(frames->opens()[1].device.uniqueID, other.uniqueID);
    EXPECT_EQ(frames->opens()[1].format, (CameraFormat{kYUYV, 1280, 720, 30}));
    EXPECT_EQ(frames->closeCount(), 1u);
    play(1);
    // Ids run on across a change of camera, so the first frame of the new one is 2.
    EXPECT_EQ((*manager->currentFrame)->id, 2u);
    EXPECT_EQ(manager->timeToFirstFrame.get(),
              std::optional<Duration>(133'333'333ns));  // still the first run's

    // Set before a switch back to the built-in camera, because the format is set when a camera
    // opens; starting the same camera again would keep it open as it is.
    frames->setFormatError("the driver kept 640 x 480 instead of YUYV 1280 x 720");
    settings.builtInDisplayCameraID = kBuiltIn.uniqueID;
    start(*manager);
    EXPECT_EQ(manager->errorMessage.get(),
              "Couldn't select the camera's highest-resolution format: the driver kept 640 x 480 "
              "instead of YUYV "
              "1280 x 720");
    // A format that could not be set is reported, but the run goes on.
    EXPECT_TRUE(manager->isRunning.get());
    stop(*manager);
}

// A stop while the start still waits for the camera to open wins: the camera
// ends closed, with its light off, and the start does nothing more.
TEST_F(CameraManagerTest, StopWhileStartWaitsLeavesTheCameraClosed) {
    auto manager = make();
    frames->holdOpens(true);
    TaskHandle handle = spawn(scheduler, manager->start());
    scheduler.runUntilIdle();
    // Waits until the capture thread is really inside the open, so that the stop below overlaps it
    // every time and not by luck.
    frames->waitForHeldOpen();
    manager->stop();
    // The open must be released before the wait for the capture queue, or that wait would never
    // end.
    frames->holdOpens(false);
    manager->waitForCaptureQueue();
    scheduler.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(manager->isRunning.get());
    // The open itself went through, but the overtaken start publishes nothing, so the permission
    // is still undetermined. Equal counts of opens and closes show that the camera was closed
    // again.
    EXPECT_EQ(manager->permission.get(), CameraPermission::notDetermined);
    EXPECT_FALSE(frames->isOpen());
    EXPECT_EQ(frames->closeCount(), frames->openCount());
    EXPECT_FALSE(manager->currentFrame->has_value());

    // A stop right after start(), before its task ran, wins too.
    handle = spawn(scheduler, manager->start());
    manager->stop();
    scheduler.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(manager->isRunning.get());
    // Still the one open from the first part: a start stopped this early never reaches the camera.
    EXPECT_EQ(frames->openCount(), 1u);

    // The next start works as ever.
    start(*manager);
    play(1);
    EXPECT_EQ((*manager->currentFrame)->id, 1u);
    stop(*manager);
}

TEST_F(CameraManagerTest, FramesOnTheirWayWhenStoppedAreDropped) {
    auto manager = make();
    start(*manager);
    ASSERT_TRUE(frames->step());  // delivered to the main executor, not yet run
    manager->stop();
    scheduler.runUntilIdle();
    EXPECT_FALSE(manager->currentFrame->has_value());
    EXPECT_EQ(frameWrites, 1);  // only the stop's write
    // The dropped frame does not count as the first one either, so no time is recorded.
    EXPECT_EQ(manager->timeToFirstFrame.get(), std::nullopt);

    // A delivery for a manager that is gone does nothing.
    start(*manager);
    ASSERT_TRUE(frames->step());
    // The delivery is still queued when the last owner lets go. The camera must close at once,
    // which it could not if the queued work kept the manager alive, and running that work
    // afterwards must not touch the destroyed manager.
    manager.reset();
    EXPECT_FALSE(frames->isOpen());
    scheduler.runUntilIdle();
}

// A bad frame is skipped and the frames after it come; only a run of failed
// reads ends the capture.
TEST_F(CameraManagerTest, ABadFrameIsSkippedAndOnlyARunOfThemEndsTheCapture) {
    auto good = clip(1280, 720, 2);
    // An empty Image stands for a read that failed.
    frames->setFrames({good[0], platform::Image(), good[1]});
    auto manager = make();
    start(*manager);
    play(3);
    ASSERT_TRUE(manager->currentFrame->has_value());
    EXPECT_EQ((*manager->currentFrame)->id, 2u);  // the bad one took no id
    play(6);  // two more bad frames, each after good ones: never a run
    // Six more steps go through the list of three twice and add four good frames: 2 + 4 = 6.
    EXPECT_EQ((*manager->currentFrame)->id, 6u);
    EXPECT_TRUE(frames->isOpen());

    frames->setFrames({platform::Image()});
    // The frame before this was good, so the run starts from zero and stops one short of the
    // limit.
    play(CameraManager::maxFailedReadsInARow - 1);
    EXPECT_TRUE(frames->isOpen());
    frames->setFrames({good[0]});
    // One good frame sets the count back. Without that, the next failure would reach the limit and
    // the second run below could not last as long as the first.
    play(1);
    EXPECT_EQ((*manager->currentFrame)->id, 7u);
    frames->setFrames({platform::Image()});
    play(CameraManager::maxFailedReadsInARow - 1);
    EXPECT_TRUE(frames->isOpen());
    scheduler.advance(33ms);
    EXPECT_FALSE(frames->step());  // the last failure in the run closes the camera
    EXPECT_FALSE(frames->isOpen());
    EXPECT_TRUE(manager->isRunning.get());  // the request stands until stop()
    stop(*manager);
}

// The format is the one of the camera that opened: a camera first listed
// without formats (its node refused) gets its own choice once it can be read.
TEST_F(CameraManagerTest, TheFormatIsChosenAgainWhileTheCameraHadNone) {
    CameraDeviceInfo unreadable = kBuiltIn;
    unreadable.formats.clear();
    devices->setDevices({unreadable});
    frames->setOpenError(kBuiltIn.node, CameraOpenError{CameraOpenError::Kind::accessDenied, kBuiltIn.node,
                                                        "Permission denied"});
    auto manager = make();
    start(*manager);
    EXPECT_EQ(manager->permission.get(), CameraPermission::denied);

    // Access granted: the camera lists its formats and opens with its choice.
    frames->setOpenError(kBuiltIn.node, std::nullopt);
    devices->setDevices({kBuiltIn});
    start(*manager);
    EXPECT_EQ(manager->permission.get(), CameraPermission::granted);
    // The refused attempt is not among the opens, so this is the first entry.
    ASSERT_EQ(frames->opens().size(), 1u);
    EXPECT_EQ(frames->opens()[0].format, (CameraFormat{kMJPG, 1920, 1080, 30}));
    stop(*manager);

    // Opened once without a format (access came between the listing and the
    // open): the next start chooses one.
    auto another = make();
    devices->setDevices({unreadable});
    start(*another);
    EXPECT_EQ(frames->opens().back().format, std::nullopt);
    devices->setDevices({kBuiltIn});
    // The same camera is already open, which would normally leave it alone. It is opened again
    // because it has no format yet, so the count is 3: one open from the first manager and two
    // from this one.
    start(*another);
    ASSERT_EQ(frames->opens().size(), 3u);
    EXPECT_EQ(frames->opens()[2].format, (CameraFormat{kMJPG, 1920, 1080, 30}));
    stop(*another);
}

// Recorded answers of real machines: the colour camera, at a rate that can
// unlock, in the pickers and for both rules.
TEST_F(CameraManagerTest, RecordedMachinesOpenTheirColourCameraAtThirtyFramesASecond) {
    struct Case {
        const char* name;
        // An empty function selects the infrared laptop recording and any other the general one.
        // That is why the last case passes a lambda that does nothing instead of nullptr.
        std::function<void(nlohmann::json&)> change;
        std::vector<std::string> choosable;
        std::filesystem::path node;
        CameraFormat format;
    };
    const std::string colourID = "usb-SunplusIT_Inc_Integrated_RGB_IR_Camera_01.00.00-video-index0";
    const std::string c920 = "usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0";
    const std::string loopback = "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)";
    auto keepNodes = [](std::vector<int> kept) {
        // Captures the list by value, because the returned function is called after keepNodes()
        // has ended. Indices refer to the recorded nodes; the kept ones are then numbered from 0.
        return [kept](nlohmann::json& d) {
            nlohmann::json nodes = nlohmann::json::array();
            for (int i : kept) nodes.push_back(d["nodes"][i]);
            d["nodes"] = nodes;
        };
    };
    const std::vector<Case> cases = {
        {"laptop with its infrared node listed first", nullptr, {colourID}, "/dev/video2", {kMJPG, 1280, 720, 30}},
        {"C920 alone", keepNodes({2, 3}), {c920}, "/dev/video2", {kMJPG, 1920, 1080, 30}},
        {"C920 offering H264 first",
         [&](nlohmann::json& d) {
             keepNodes({2, 3})(d);
             // Node 0 is the former node 2 here. H264 goes in front with the size and rate of the
             // expected MJPG format, so if it counted as usable it would win the tie by coming
             // first.
             auto& formats = d["nodes"][0]["formats"];
             formats.insert(formats.begin(), nlohmann::json{{"fourcc", "H264"},
                                                            {"sizes", {{{"width", 1920},
                                                                        {"height", 1080},
                                                                        {"intervals", {{1, 30}}}}}}});
         },
         {c920},
         "/dev/video2",
         {kMJPG, 1920, 1080, 30}},
        {"laptop, C920 and loopback: the laptop's own",
         [](nlohmann::json&) {},
         {"usb-Chicony_Electronics_Co._Ltd._Integrated_Camera_0001-video-index0", c920, loopback},
         "/dev/video0",
         {kMJPG, 1280, 720, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = std::make_shared<test::RecordedV4l2System>(
            test::RecordedV4l2System::load(c.change ? "v4l2-cameras.json" : "v4l2-ir-laptop.json"));
        if (c.change) c.change(system->description());
        auto recorded = std::make_shared<platform::V4l2CameraDevices>(system);
        for (bool forUnlock : {false, true}) {
            // Listing and choice work on the recording, while frames still come from the fake
            // source. Without callbacks there are no stored choices, so the default rules decide.
            auto manager = CameraManager::make(forUnlock, {recorded, frames, {}, {}}, scheduler);
            std::vector<std::string> ids;
            for (const CameraDevice& device : manager->availableDevices()) ids.push_back(device.id);
            EXPECT_EQ(ids, c.choosable);
            start(*manager);
            EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
            // opens() grows over all cases, so back() is the open just made; the check keeps
            // back() from being called on an empty list.
            ASSERT_FALSE(frames->opens().empty());
            EXPECT_EQ(frames->opens().back().device.node, c.node) << forUnlock;
            EXPECT_EQ(frames->opens().back().format, c.format) << forUnlock;
            stop(*manager);
        }
    }
}

TEST_F(CameraManagerTest, StopOnANeverStartedManagerNotifiesAndChangesNothing) {
    auto manager = make();
    stop(*manager);
    EXPECT_FALSE(manager->isRunning.get());
    // Stopping writes the empty frame even when nothing ran, so observers hear of it once.
    EXPECT_EQ(frameWrites, 1);
    EXPECT_EQ(frames->openCount(), 0u);
}

}  // namespace
}  // namespace tavi
