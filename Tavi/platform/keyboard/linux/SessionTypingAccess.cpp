/*
 * Judges the session from its environment first and asks the keyboard only when it is not Wayland.
 */
#include "Tavi/platform/keyboard/linux/SessionTypingAccess.hpp"

#include <cstdlib>

namespace tavi::platform {

namespace {
std::optional<std::string> processEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}
}  // namespace

SessionTypingAccess::SessionTypingAccess(std::shared_ptr<Keyboard> keyboard, Environment environment)
    : keyboard_(std::move(keyboard)), environment_(environment ? std::move(environment) : processEnvironment) {}

TypingPermission SessionTypingAccess::typingPermission() {
    const auto sessionType = environment_("XDG_SESSION_TYPE");
    const auto waylandDisplay = environment_("WAYLAND_DISPLAY");
    // A set XDG_SESSION_TYPE decides alone: "x11" means not Wayland even when WAYLAND_DISPLAY is
    // filled. Only when it is unset does a non-empty WAYLAND_DISPLAY count.
    const bool wayland = sessionType ? *sessionType == "wayland" : (waylandDisplay && !waylandDisplay->empty());
    if (wayland) return {false, std::string(waylandExplanation)};
    if (!keyboard_ || !keyboard_->isTrusted()) return {false, std::string(noXTestExplanation)};
    return {true, {}};
}

}  // namespace tavi::platform
