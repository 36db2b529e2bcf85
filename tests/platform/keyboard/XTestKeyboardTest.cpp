// The XTest keyboard against a real X server (Xvfb, started by scripts/with-services).
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavi::platform {
namespace {

using namespace std::chrono_literals;

TEST(XTestKeyboard, RemappedKeysGoBackWhenTheKeyboardGoesAway) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X server: DISPLAY is not set (run under scripts/with-services)";
    const std::string display = name;
    test::ServiceTurn turn("x11" + display);
    const auto before = test::keyboardMapping(display);

    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    {
        XTestKeyboard keyboard(display, 1h);  // never by the timer in this test
        const std::u16string snowman = u"☃";
        ASSERT_TRUE(keyboard.postText(snowman, KeyDirection::down).has_value());
        ASSERT_TRUE(keyboard.postKey(Key::returnKey, KeyDirection::down, false).has_value());
        keyboard.finishTyping();  // releases Return; the map stays lent out for now
        EXPECT_EQ(locker.waitForEntry(5s), std::optional<std::string>("☃"));
        EXPECT_NE(test::keyboardMapping(display), before);
    }
    EXPECT_EQ(test::keyboardMapping(display), before);
}

}  // namespace
}  // namespace tavi::platform
