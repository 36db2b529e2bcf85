/*
 * Checks how the overlay picks its screen and how large its closed panel is there. A screen
 * description yields a geometry, either a real notch or the default 80 by 24 pill, and a display
 * id that can be stored as a preference. That stored id is later matched against the connected
 * screens to find the target.
 */
#include "Tavi/overlay/NotchGeometry.hpp"
#include "tests/overlay/OverlayDoubles.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

TEST(NotchGeometryTest, ClosedSizeOfNotchAndPillScreens) {
    struct Case {
        const char* name;
        OverlayScreen screen;
        NotchGeometry expected;
    };
    // The notch is what the two top strips leave free: 1000 - 400 - 400 = 200 wide, and as high as
    // the inset. A missing strip counts as 0, so one strip leaves 600 and none leaves the full
    // 1000.
    const std::vector<Case> cases = {
        {"no inset, any size", pillScreen("HDMI-1", {0, 0, 3840, 2160}), {{80, 24}, false}},
        {"a notch between two strips", notchScreen("eDP-1", {0, 0, 1000, 700}, 30, 400, 400), {{200, 30}, true}},
        {"a notch without a right strip",
         notchScreen("eDP-1", {0, 0, 1000, 700}, 30, 400, std::nullopt),
         {{600, 30}, true}},
        {"a notch without strips",
         notchScreen("eDP-1", {0, 0, 1000, 700}, 32, std::nullopt, std::nullopt),
         {{1000, 32}, true}},
        {"a negative inset is none", notchScreen("eDP-1", {0, 0, 1000, 700}, -3, 400, 400), {{80, 24}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotchGeometry::forScreen(c.screen), c.expected);
    }
    EXPECT_EQ(NotchGeometry{}, (NotchGeometry{{80, 24}, false}));
}

TEST(NotchGeometryTest, DisplayIdsNameTheMonitorAndFallBackToTheOutput) {
    OverlayScreen screen = pillScreen("HDMI-1", {});
    EXPECT_EQ(displayID(screen), "output:HDMI-1");
    screen.manufacturer = "DEL";
    screen.model = "U2720Q";
    screen.serialNumber = "7XJ3";
    EXPECT_EQ(displayID(screen), "edid:DEL:U2720Q:7XJ3");
    screen.name = "DP-2";  // the same monitor on another connector
    EXPECT_EQ(displayID(screen), "edid:DEL:U2720Q:7XJ3");
    // Without a serial number the connector name stands in for it, with an @ in front, so this id
    // changes when the cable moves to another output.
    screen.serialNumber.clear();  // two such monitors must still differ
    EXPECT_EQ(displayID(screen), "edid:DEL:U2720Q:@DP-2");
    EXPECT_EQ(displayID(OverlayScreen{}), std::nullopt);
}

TEST(NotchGeometryTest, TargetScreenByPreferenceNotchOrMainScreen) {
    DescribedScreens screens;
    const OverlayScreen left = pillScreen("HDMI-1", {0, 0, 1920, 1080});
    const OverlayScreen notchA = notchScreen("eDP-1", {1920, 0, 1512, 982}, 32, 600, 600);
    const OverlayScreen notchB = notchScreen("eDP-2", {3432, 0, 1512, 982}, 32, 600, 600);
    struct Case {
        const char* name;
        std::vector<OverlayScreen> list;
        // Index into the row's list, not a screen id.
        std::size_t main;
        std::optional<std::string> preference;
        std::optional<std::string> expected;
    };
    // A preference that matches nothing goes straight to the main screen, without looking for a
    // notch: the disconnected row has eDP-1 with a notch in its list and still expects HDMI-1.
    const std::vector<Case> cases = {
        {"no preference: the first notch screen", {left, notchA, notchB}, 0, std::nullopt, "eDP-1"},
        {"no preference, no notch: the main screen",
         {left, pillScreen("DP-1", {1920, 0, 800, 600})},
         1,
         std::nullopt,
         "DP-1"},
        {"a preference beats a notch", {left, notchA}, 1, "output:HDMI-1", "HDMI-1"},
        {"a disconnected preference: the main screen", {left, notchA}, 0, "output:DP-9", "HDMI-1"},
        {"ids compare as exact text", {left, notchA}, 0, "output:eDP-1 ", "HDMI-1"},
        {"an empty preference matches nothing", {left, notchA}, 0, "", "HDMI-1"},
        {"no screen at all", {}, 0, "output:HDMI-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screens.list = c.list;
        screens.mainIndex = c.main;
        const auto target = notchTargetScreen(screens, c.preference);
        // Screens are compared by name, and a missing target becomes nullopt, so the row without
        // screens fits the same check.
        EXPECT_EQ(target ? std::optional<std::string>(target->name) : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace tavi::test
