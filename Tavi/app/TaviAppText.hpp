#pragma once

#include <string>
#include <string_view>

// The user-facing English texts of the application shell, in one place so
// they can be translated.
namespace tavi::appText {

inline constexpr std::string_view appName = "Tavi Unlock";

// Tray menu. The permission to type into the lock screen is called "Typing"
// everywhere, as in the onboarding.
inline constexpr std::string_view stalePasswordLine = "Login password rejected — update password";
inline constexpr std::string_view accessibilityLine = "Typing permission missing — open Settings";
inline constexpr std::string_view faceModelLine = "Face model not installed — face unlock is off";
inline constexpr std::string_view sessionUnlocked = "Session Unlocked";
inline constexpr std::string_view sessionPaused = "Face unlock paused — unlock session";
inline constexpr std::string_view sessionLocked = "Session Locked";
inline constexpr std::string_view tooltipAccessibility =
    "Tavi Unlock: your password can't be typed without the Typing permission.";
inline constexpr std::string_view tooltipStale =
    "Tavi Unlock: face unlock is paused because the stored password didn't unlock the computer. Save the current "
    "password again.";
inline constexpr std::string_view tooltipPaused =
    "Tavi Unlock: face unlock is paused until you unlock the session with your password.";
inline constexpr std::string_view tooltipFaceModel =
    "Tavi Unlock: face unlock is off because the face recognition model (ArcFace.onnx) isn't installed. The log "
    "names the folders it was looked for in.";
inline constexpr std::string_view tooltipPlain = "Tavi Unlock";
// "Update to Version " + version + "…"
std::string updateToVersion(std::string_view version);

// Password prompt of the presence check
inline constexpr std::string_view presenceTitle = "Tavi Unlock";
inline constexpr std::string_view presenceCancel = "Cancel";
inline constexpr std::string_view presenceConfirm = "OK";
inline constexpr std::string_view presenceWrongPassword = "Wrong password. Try again.";
// "Wrong password. Try again in N seconds." (a wait after wrong passwords)
std::string presenceWrongPasswordWait(long seconds);
// "Wrong passwords can lock your account. Try again in N seconds."
std::string presenceWait(long seconds);

}  // namespace tavi::appText
