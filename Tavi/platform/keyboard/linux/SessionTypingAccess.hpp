#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/keyboard/TypingAccess.hpp"

namespace tavi::platform {

// Typing works in an X11 session whose server has XTest. A Wayland session
// never lets a client type into its lock screen (an X connection there only
// reaches XWayland windows), so it is refused with an explanation whatever the
// keyboard says.
class SessionTypingAccess final : public TypingAccess {
public:
    using Environment = std::function<std::optional<std::string>(std::string_view)>;

    static constexpr std::string_view waylandExplanation =
        "Wayland doesn't let apps type into the lock screen. Log in with an X11 session to use face unlock.";
    static constexpr std::string_view noXTestExplanation =
        "No X11 display with the XTest extension is available, so Tavi Unlock can't type your password.";

    // `environment` reads a variable; by default the process environment.
    explicit SessionTypingAccess(std::shared_ptr<Keyboard> keyboard, Environment environment = {});

    TypingPermission typingPermission() override;

private:
    std::shared_ptr<Keyboard> keyboard_;
    Environment environment_;
};

}  // namespace tavi::platform
