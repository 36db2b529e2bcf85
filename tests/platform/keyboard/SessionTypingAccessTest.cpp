/*
 * Checks when typing into other programs is permitted, judged from the session's environment
 * variables and whether the keyboard is trusted. Each case supplies both through a fake keyboard
 * and a lookup function, so the real session has no influence. A refusal must carry the
 * explanation that fits its cause.
 */
#include "Tavi/platform/keyboard/linux/SessionTypingAccess.hpp"

#include <gtest/gtest.h>

#include <map>

#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"

namespace tavi::platform {
namespace {

TEST(SessionTypingAccess, GrantedOnX11WithXTestAndExplainedElsewhere) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        bool trusted;
        bool granted;
        std::string_view explanation;
    };
    // Wayland refuses even a trusted keyboard with DISPLAY set. Without a session type,
    // WAYLAND_DISPLAY alone is enough to refuse, while a tty session with a trusted keyboard is
    // granted.
    const Case cases[] = {
        {"X11 with XTest", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, true, true, ""},
        {"X11 without XTest", {{"XDG_SESSION_TYPE", "x11"}}, false, false, SessionTypingAccess::noXTestExplanation},
        {"Wayland, even with XWayland's XTest",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         true,
         false,
         SessionTypingAccess::waylandExplanation},
        {"no session type, a Wayland display",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         true,
         false,
         SessionTypingAccess::waylandExplanation},
        {"a tty session under Xvfb", {{"XDG_SESSION_TYPE", "tty"}}, true, true, ""},
    };
    for (const Case& c : cases) {
        auto keyboard = std::make_shared<FakeKeyboard>();
        keyboard->trusted = c.trusted;
        SessionTypingAccess access(keyboard, [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            // An unset variable is reported as nullopt, distinct from one set to empty text.
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        });
        const TypingPermission permission = access.typingPermission();
        EXPECT_EQ(permission.granted, c.granted) << c.what;
        EXPECT_EQ(permission.explanation, c.explanation) << c.what;
    }
}

}  // namespace
}  // namespace tavi::platform
