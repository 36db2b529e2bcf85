/*
 * Checks how V4L2 nodes become a camera list, mostly against recorded systems described in JSON. A
 * test can edit that description to simulate refused, missing or renamed nodes, and must do so
 * before asking for the devices. The results are compared by id, order and formats, where each
 * size carries its highest frame rate. Two further tests leave the recordings: one lists the real
 * machine's cameras, and one opens paths that are no camera through OpenCvCameraFrameSource.
 */
#include "Tavi/platform/camera/linux/OpenCvCameraFrameSource.hpp"
#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"
#include "tests/platform/camera/V4l2Fixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace tavi::platform {
namespace {

const std::uint32_t kMJPG = fourCharacterCode("MJPG");
const std::uint32_t kYUYV = fourCharacterCode("YUYV");

TEST(V4l2CameraDevicesTest, RecordedCamerasAreListedWithTheirFormats) {
    V4l2CameraDevices devices(std::make_shared<test::RecordedV4l2System>());
    const auto cameras = devices.devices();
    // The metadata nodes video1 and video3 capture no video; video10 sorts after video2.
    ASSERT_EQ(cameras.size(), 3u);

    // The tests rely on list positions: 0 is video0, 1 is video2 and 2 is video10. Nodes go by
    // number, since as plain text video10 would come before video2.
    const CameraDeviceInfo& builtIn = cameras[0];
    EXPECT_EQ(builtIn.uniqueID, "usb-Chicony_Electronics_Co._Ltd._Integrated_Camera_0001-video-index0");
    EXPECT_EQ(builtIn.name, "Integrated Camera: Integrated C");
    EXPECT_EQ(builtIn.node, "/dev/video0");
    EXPECT_EQ(builtIn.transport, CameraTransport::usb);
    // The external camera below is on USB as well, so the transport alone cannot tell a built-in
    // camera.
    EXPECT_TRUE(builtIn.isBuiltIn);
    // One entry per pixel format and size: several frame rates for one size collapse into the
    // fastest, as entry 8 shows.
    ASSERT_EQ(builtIn.formats.size(), 16u);
    EXPECT_EQ(builtIn.formats[0], (CameraFormat{kMJPG, 1280, 720, 30}));
    EXPECT_EQ(builtIn.formats[8], (CameraFormat{kYUYV, 640, 480, 30}));  // the fastest of 30 and 15
    EXPECT_EQ(builtIn.formats[15], (CameraFormat{kYUYV, 1280, 720, 10}));

    const CameraDeviceInfo& external = cameras[1];
    EXPECT_EQ(external.uniqueID, "usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0");
    EXPECT_EQ(external.transport, CameraTransport::usb);
    EXPECT_FALSE(external.isBuiltIn);
    ASSERT_EQ(external.formats.size(), 13u);
    EXPECT_EQ(external.formats[3], (CameraFormat{kYUYV, 800, 600, 24}));
    EXPECT_EQ(external.formats[7], (CameraFormat{kYUYV, 2304, 1536, 2}));
    EXPECT_EQ(external.formats[12], (CameraFormat{kMJPG, 1920, 1080, 30}));

    const CameraDeviceInfo& loopback = cameras[2];
    // This node has no udev name to use, so its id is put together from the prefix v4l2, the
    // driver's bus information and the card name.
    EXPECT_EQ(loopback.uniqueID, "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)");
    EXPECT_EQ(loopback.transport, CameraTransport::virtualDevice);
    EXPECT_FALSE(loopback.isBuiltIn);
    // A continuous range of intervals: its shortest is the highest rate.
    EXPECT_EQ(loopback.formats, (std::vector<CameraFormat>{{kYUYV, 1280, 720, 1000}}));
}

TEST(V4l2CameraDevicesTest, NodesThatCannotBeOpenedOrQueried) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        // The ids expected in list order, so a case also fails when cameras swap places.
        std::vector<std::string> ids;
    };
    // The explicit return type matters: plain `auto` would return a copy and the cases would edit
    // that copy instead of the system's description. Indices 0 to 3 are video0 to video3, and 4 is
    // the loopback node.
    auto node = [](nlohmann::json& d, int i) -> nlohmann::json& { return d["nodes"][i]; };
    const std::vector<Case> cases = {
        {"no access to the external camera: still listed, without formats",
         [&](nlohmann::json& d) { node(d, 2)["openErrno"] = EACCES; },
         {"usb-Chicony_Electronics_Co._Ltd._Integrated_Camera_0001-video-index0",
          "usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0",
          "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)"}},
        {"no access to a metadata node: not a camera's first node",
         [&](nlohmann::json& d) { node(d, 1)["openErrno"] = EACCES; },
         {"usb-Chicony_Electronics_Co._Ltd._Integrated_Camera_0001-video-index0",
          "usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0",
          "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)"}},
        {"a node gone between the listing and the open",
         [&](nlohmann::json& d) {
             // Both edits are needed to make the node vanish. With the sysfs entry still there, a
             // node that fails to open can be listed from it, as the case without access to the
             // external camera shows.
             node(d, 0)["openErrno"] = ENOENT;
             node(d, 0).erase("sysfs");
         },
         {"usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0",
          "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)"}},
        {"without by-id names the by-path names serve",
         [&](nlohmann::json& d) { d["links"].erase("/dev/v4l/by-id"); },
         {"pci-0000:00:14.0-usb-0:8:1.0-video-index0", "pci-0000:00:14.0-usb-0:2:1.0-video-index0",
          "v4l2:platform:v4l2loopback-000:Dummy video device (0x0000)"}},
        {"nodes outside the video<N> names are ignored",
         [&](nlohmann::json& d) { node(d, 4)["node"] = "/dev/videox"; },
         {"usb-Chicony_Electronics_Co._Ltd._Integrated_Camera_0001-video-index0",
          "usb-046d_HD_Pro_Webcam_C920_8A3F2B1E-video-index0"}},
    };
    for (const auto& c : cases) {
        // A fresh recording for each case keeps one case's edits from leaking into the next.
        auto system = std::make_shared<test::RecordedV4l2System>();
        c.change(system->description());
        std::vector<std::string> ids;
        for (const auto& camera : V4l2CameraDevices(system).devices()) ids.push_back(camera.uniqueID);
        EXPECT_EQ(ids, c.ids) << c.name;
    }

    // Repeats the refused-access case to look at the fields, where the table compared just the
    // ids.
    auto system = std::make_shared<test::RecordedV4l2System>();
    system->description()["nodes"][2]["openErrno"] = EACCES;
    const auto cameras = V4l2CameraDevices(system).devices();
    ASSERT_EQ(cameras.size(), 3u);
    // The card name normally comes from querying the open node; without access the name in sysfs
    // takes its place.
    EXPECT_EQ(cameras[1].name, "HD Pro Webcam C920");  // from sysfs
    EXPECT_EQ(cameras[1].node, "/dev/video2");
    EXPECT_EQ(cameras[1].transport, CameraTransport::usb);
    EXPECT_FALSE(cameras[1].isBuiltIn);
    // Formats can be read from an open node alone, so an empty list here means unknown and not
    // that the camera offers nothing.
    EXPECT_TRUE(cameras[1].formats.empty());
}

// A laptop whose infrared node comes first: both nodes are listed, each with
// its own id (udev's by-id names only one of them), the infrared one with
// its grey formats, which is what keeps it from being chosen.
TEST(V4l2CameraDevicesTest, RecordedLaptopWithAnInfraredNode) {
    V4l2CameraDevices devices(
        std::make_shared<test::RecordedV4l2System>(test::RecordedV4l2System::load("v4l2-ir-laptop.json")));
    const auto cameras = devices.devices();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].node, "/dev/video0");
    // The by-path name serves as a fallback for this one node even though by-id names exist for
    // the other, so the choice is made per node and not for the whole system.
    EXPECT_EQ(cameras[0].uniqueID, "pci-0000:00:14.0-usb-0:5:1.2-video-index0");
    EXPECT_EQ(cameras[0].formats, (std::vector<CameraFormat>{{fourCharacterCode("GREY"), 640, 360, 15},
                                                             {fourCharacterCode("GREY"), 340, 340, 15}}));
    EXPECT_EQ(cameras[1].node, "/dev/video2");
    EXPECT_EQ(cameras[1].uniqueID, "usb-SunplusIT_Inc_Integrated_RGB_IR_Camera_01.00.00-video-index0");
    EXPECT_TRUE(cameras[0].isBuiltIn && cameras[1].isBuiltIn);
    EXPECT_EQ(cameras[1].formats.front(), (CameraFormat{kMJPG, 1280, 720, 30}));
}

// A range of sizes is read as the usual sizes it allows (each with its own
// rate) and its largest, not as its two ends.
TEST(V4l2CameraDevicesTest, ASizeRangeGivesTheSizesItAllows) {
    struct Case {
        const char* name;
        nlohmann::json stepwise;
        std::vector<std::pair<int, int>> sizes;
    };
    // A usual size is kept if both sides lie in range and on the step grid counted from the
    // minimum. With steps of 16 from 320 x 240, 848 x 480 fits (33 and 15 steps), but 800 x 600
    // does not, as 360 / 16 is 22.5. The largest size is added even if it is not a usual one, such
    // as 4096 x 4096, and is not repeated if it is, as the single size shows.
    const std::vector<Case> cases = {
        {"continuous 64 x 64 to 4096 x 4096",
         {{"min_width", 64}, {"max_width", 4096}, {"step_width", 1},
          {"min_height", 64}, {"max_height", 4096}, {"step_height", 1}},
         {{160, 120}, {320, 240}, {424, 240}, {640, 360}, {640, 480}, {800, 600}, {848, 480}, {960, 540},
          {960, 720}, {1024, 768}, {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080},
          {1920, 1440}, {2560, 1440}, {3840, 2160}, {4096, 4096}}},
        {"steps of 16 up to 1280 x 720",
         {{"min_width", 320}, {"max_width", 1280}, {"step_width", 16},
          {"min_height", 240}, {"max_height", 720}, {"step_height", 16}},
         {{320, 240}, {640, 480}, {848, 480}, {960, 720}, {1280, 720}}},
        {"a single size", {{"min_width", 640}, {"max_width", 640}, {"step_width", 1},
                           {"min_height", 480}, {"max_height", 480}, {"step_height", 1}},
         {{640, 480}}},
    };
    for (const auto& c : cases) {
        auto system = std::make_shared<test::RecordedV4l2System>();
        auto& loopback = system->description()["nodes"][4];
        // The explicit array call keeps the outer list an array, because nlohmann::json may read
        // nested braces as an object. Intervals are fractions of a second: the shortest, 1/30,
        // gives the rate of 30 expected for every size below, and the longest, 1/1, would be one
        // frame per second.
        loopback["formats"] = nlohmann::json::array(
            {{{"fourcc", "YUYV"}, {"stepwise", c.stepwise},
              {"stepwiseIntervals", {{"min", {1, 30}}, {"max", {1, 1}}}}}});
        const auto cameras = V4l2CameraDevices(system).devices();
        ASSERT_EQ(cameras.size(), 3u);
        std::vector<std::pair<int, int>> sizes;
        for (const CameraFormat& format : cameras[2].formats) {
            sizes.emplace_back(format.width, format.height);
            EXPECT_EQ(format.maxFrameRate, 30) << c.name;
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

// This machine's own cameras: whatever is attached, the listing never fails,
// and a machine without one has an empty list.
TEST(V4l2CameraDevicesTest, RealSystemListsWhatIsThere) {
    // Without an argument the class asks the real system, so the result depends on the machine and
    // just general properties can be checked.
    const auto cameras = V4l2CameraDevices().devices();
    std::error_code error;
    bool anyNode = false;
    // The error_code overload yields an empty iteration instead of throwing if /dev cannot be
    // read.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        if (entry.path().filename().string().starts_with("video")) anyNode = true;
    }
    // The check goes one way: a video node may be a metadata node, so having nodes does not prove
    // that a camera must be listed.
    if (!anyNode) {
        EXPECT_TRUE(cameras.empty());
    }
    for (const auto& camera : cameras) {
        EXPECT_FALSE(camera.uniqueID.empty());
        EXPECT_TRUE(camera.node.string().starts_with("/dev/video"));
    }
}

// Two failures share the kind `unavailable` and differ in their detail: the path cannot be opened
// at all, or it opens but does not behave as a camera.
TEST(OpenCvCameraFrameSourceTest, OpeningWhatIsNoCameraSaysWhy) {
    OpenCvCameraFrameSource source;
    CameraDeviceInfo missing;
    missing.uniqueID = "usb-Gone";
    missing.node = "/dev/video-tavi-missing";
    auto opened = source.open(missing, std::nullopt);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, CameraOpenError::Kind::unavailable);
    EXPECT_EQ(opened.error().node, missing.node);
    // This is the system's text for ENOENT, so the cause of the failed open reaches the caller.
    EXPECT_EQ(opened.error().detail, "No such file or directory");

    // A plain file opens but is no camera.
    test::TempDir dir;
    std::ofstream(dir / "video0") << "not a camera";
    // Copies the earlier description and changes the node alone, so the different detail below
    // comes from the file and the requested format.
    CameraDeviceInfo file = missing;
    file.node = dir / "video0";
    opened = source.open(file, CameraFormat{kMJPG, 640, 480, 30});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, CameraOpenError::Kind::unavailable);
    EXPECT_EQ(opened.error().detail, "the camera could not be started");
}

}  // namespace
}  // namespace tavi::platform
