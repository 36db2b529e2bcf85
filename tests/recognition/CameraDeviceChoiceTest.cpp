/*
 * Checks, on plain data and without opening a device, which capture format is picked, which camera
 * serves ordinary use and which one unlocking, and which cameras are listed. Tables of cases feed
 * the choice functions, and small helpers build the cameras and settings in them. An empty
 * optional means "nothing suitable" in a result and "not set" in a setting.
 */
#include "Tavi/recognition/CameraDeviceChoice.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

using platform::CameraDeviceInfo;
using platform::CameraTransport;
using Candidate = CameraFormatChoice::Candidate;

// The expected value is an index into candidates, not a format, so that the winner among equal
// formats can be told from its twin.
struct PickCase {
    const char* name;
    std::vector<Candidate> candidates;
    std::optional<std::size_t> expected;
};

TEST(CameraFormatChoiceTest, PicksTheLargestFullViewFormatThatKeepsUp) {
    // Candidates are width, height and rate. In the first case 4032 x 3024 sets the 4:3 view but
    // is too long; 1920 x 1080 shows another view even at 60; of the two 4:3 formats left, 1920 x
    // 1440 is the larger, so the answer is 1. In the C920 case the 2304 x 1536 format at 2 a
    // second must not set the view, or the 1920 x 1080 one at 30 would lose.
    const std::vector<PickCase> cases = {
        {"full view at most 1920 wide, at 30",
         {{4032, 3024, 30}, {1920, 1440, 30}, {1920, 1080, 60}, {1280, 960, 30}},
         1},
        {"only the smaller one reaches 29.5", {{1920, 1080, 15}, {1280, 720, 30}}, 1},
        {"none reaches 29.5: the largest", {{1920, 1080, 15}, {1280, 720, 25}}, 0},
        {"29.5 itself counts", {{1920, 1080, 29.5}, {1280, 720, 60}}, 0},
        {"all longer than 1920: the reference", {{3840, 2160, 30}, {2560, 1440, 30}}, 0},
        {"1920 itself qualifies", {{1920, 1080, 30}, {1280, 720, 30}}, 0},
        {"equal formats: the first", {{1280, 720, 30}, {1280, 720, 30}}, 0},
        {"equal area: the higher rate", {{1280, 720, 15}, {1280, 720, 30}}, 1},
        {"portrait camera", {{1080, 1920, 30}, {720, 1280, 30}}, 0},
        {"a single format", {{640, 480, 0}}, 0},
        {"zero height never matches a real aspect", {{0, 0, 30}, {640, 480, 30}}, 1},
        {"empty list", {}, std::nullopt},
        {"the C920: its largest runs at 2 a second, its MJPG 1920 x 1080 at 30",
         {{640, 480, 30}, {2304, 1536, 2}, {1920, 1080, 5}, {1920, 1080, 30}, {1280, 720, 30}},
         3},
        {"nothing at 30: the largest at 15 or more", {{2304, 1536, 2}, {1280, 720, 10}, {800, 600, 15}}, 2},
        {"nothing at 15: the fastest", {{2304, 1536, 2}, {1920, 1080, 5}, {640, 480, 10}}, 2},
        {"no format of the full view small enough: the largest that is",
         {{4096, 4096, 30}, {1920, 1440, 30}, {1920, 1080, 30}, {640, 480, 30}},
         1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CameraFormatChoice::pick(c.candidates), c.expected) << c.name;
    }
}

// Formats stay empty here. The cases below still choose such a camera, whereas kInfrared, which
// lists nothing but grey formats, is passed over.
CameraDeviceInfo camera(std::string id, CameraTransport transport, bool builtIn) {
    CameraDeviceInfo device;
    device.uniqueID = id;
    device.name = "Camera " + id;
    device.node = "/dev/video-" + id;
    device.transport = transport;
    device.isBuiltIn = builtIn;
    return device;
}

// The built-in camera has USB transport too: being built in is a flag of its own, not a transport.
const CameraDeviceInfo kBuiltIn = camera("builtin", CameraTransport::usb, true);
const CameraDeviceInfo kUsbA = camera("usb-a", CameraTransport::usb, false);
const CameraDeviceInfo kUsbB = camera("usb-b", CameraTransport::usb, false);
// This camera and kOther can be listed and used in the ordinary way, but neither may unlock.
const CameraDeviceInfo kLoopback = camera("loopback", CameraTransport::virtualDevice, false);
const CameraDeviceInfo kOther = camera("pci-external", CameraTransport::unknown, false);
// The infrared node beside a laptop's colour camera: grey formats only.
const CameraDeviceInfo kInfrared = [] {
    // Marked as USB and built in, so it meets the other conditions for unlocking and its formats
    // alone rule it out.
    CameraDeviceInfo device = camera("infrared", CameraTransport::usb, true);
    device.formats = {{platform::fourCharacterCode("GREY"), 640, 360, 15},
                      {platform::fourCharacterCode("Y16 "), 640, 360, 15}};
    return device;
}();

// Comparing ids keeps "no camera" as an empty value and makes a failed case readable.
std::optional<std::string> idOf(const std::optional<CameraDeviceInfo>& device) {
    if (!device) return std::nullopt;
    return device->uniqueID;
}

// The order of the arguments matters in the table: the default camera, then the choice for the
// built-in display, then the one for an external display.
CameraChoiceSettings choice(std::optional<std::string> defaultID, std::optional<std::string> builtInID,
                            std::optional<std::string> externalID) {
    CameraChoiceSettings settings;
    settings.defaultCameraID = std::move(defaultID);
    settings.builtInDisplayCameraID = std::move(builtInID);
    settings.externalDisplayCameraID = std::move(externalID);
    return settings;
}

// One set of inputs with two expected ids, one for ordinary use and one for unlocking.
// builtInScreen says which of the two display choices applies.
struct RuleCase {
    const char* name;
    std::vector<CameraDeviceInfo> devices;
    CameraChoiceSettings settings;
    bool builtInScreen;
    std::optional<std::string> preferred;
    std::optional<std::string> unlock;
};

TEST(CameraDeviceChoiceTest, OrdinaryAndUnlockRules) {
    // Taken together, the unlock column shows an order: the built-in camera first, then the chosen
    // USB camera, then the first USB camera, else none. The ordinary column follows the choice for
    // the current display; defaultCameraID counts when that choice is unset, but not when it names
    // a camera that is not connected.
    const std::vector<RuleCase> cases = {
        {"no camera", {}, choice(std::nullopt, std::nullopt, std::nullopt), true, std::nullopt, std::nullopt},
        {"display choice not connected: the default camera, not defaultCameraID",
         {kUsbA, kBuiltIn},
         choice("usb-a", "gone", std::nullopt),
         true,
         "builtin",
         "builtin"},
        {"external screen without its own choice: defaultCameraID decides",
         {kBuiltIn, kUsbA},
         choice("usb-a", "builtin", std::nullopt),
         false,
         "usb-a",
         "builtin"},
        {"built-in screen follows its own choice",
         {kBuiltIn, kUsbA},
         choice(std::nullopt, "usb-a", "builtin"),
         true,
         "usb-a",
         "builtin"},
        {"two USB cameras: the chosen one unlocks",
         {kUsbA, kUsbB},
         choice("usb-b", std::nullopt, std::nullopt),
         true,
         "usb-b",
         "usb-b"},
        {"two USB cameras, a loopback chosen: the first USB one unlocks",
         {kLoopback, kUsbA, kUsbB},
         choice("loopback", std::nullopt, std::nullopt),
         true,
         "loopback",
         "usb-a"},
        {"only virtual and other transports: listed, never unlocking",
         {kLoopback, kOther},
         choice(std::nullopt, std::nullopt, std::nullopt),
         true,
         "loopback",
         std::nullopt},
        {"an infrared node listed first is never chosen",
         {kInfrared, kBuiltIn},
         choice(std::nullopt, std::nullopt, std::nullopt),
         true,
         "builtin",
         "builtin"},
        {"an infrared node chosen by id is not used either",
         {kInfrared, kUsbA},
         choice("infrared", "infrared", "infrared"),
         true,
         "usb-a",
         "usb-a"},
        {"only an infrared node: no camera", {kInfrared}, choice(std::nullopt, std::nullopt, std::nullopt), true,
         std::nullopt, std::nullopt},
        {"a stored path is an unknown id, not a node to open",
         {kUsbA},
         choice("/dev/video-usb-a", std::nullopt, std::nullopt),
         true,
         "usb-a",
         "usb-a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idOf(preferredCameraDevice(c.devices, c.settings, c.builtInScreen)), c.preferred) << c.name;
        EXPECT_EQ(idOf(unlockCameraDevice(c.devices, c.settings, c.builtInScreen)), c.unlock) << c.name;
    }
}

TEST(CameraDeviceChoiceTest, EveryCameraIsListedInOrder) {
    const std::vector<CameraDeviceInfo> devices = {kInfrared, kBuiltIn, kLoopback, kOther};
    // Four devices go in and three come out: the infrared node is left out, and the others keep
    // their order although they list no formats.
    EXPECT_EQ(cameraDevicesFrom(devices), (std::vector<CameraDevice>{{"builtin", "Camera builtin"},
                                                                     {"loopback", "Camera loopback"},
                                                                     {"pci-external", "Camera pci-external"}}));
}

TEST(CameraDeviceChoiceTest, PreferredFormatPicksAmongTheCamerasFormats) {
    CameraDeviceInfo device = kUsbA;
    // A camera that lists no formats gives an empty answer, which is not an error.
    EXPECT_EQ(CameraFormatChoice::preferredFormat(device), std::nullopt);
    const auto mjpg = platform::fourCharacterCode("MJPG");
    const auto yuyv = platform::fourCharacterCode("YUYV");
    // The first two are equally large, so the rate decides: 30 beats 10. The third also runs at 30
    // but is smaller.
    device.formats = {{mjpg, 1280, 720, 30}, {yuyv, 1280, 720, 10}, {yuyv, 640, 480, 30}};
    EXPECT_EQ(CameraFormatChoice::preferredFormat(device), device.formats[0]);

    // Formats the frame source cannot decode into colour are never chosen.
    device.formats = {{platform::fourCharacterCode("H264"), 1920, 1080, 30},
                      {platform::fourCharacterCode("GREY"), 1280, 720, 30},
                      {yuyv, 640, 480, 30},
                      {platform::fourCharacterCode("HEVC"), 1280, 720, 30}};
    // The one usable format is entry 2 of the camera's own list. Mixing up a position among the
    // usable formats, here 0, with one in the full list would return H264.
    EXPECT_EQ(CameraFormatChoice::preferredFormat(device), device.formats[2]);
    EXPECT_EQ(CameraFormatChoice::preferredFormat(kInfrared), std::nullopt);
}

}  // namespace
}  // namespace tavi
