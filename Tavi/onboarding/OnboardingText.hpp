#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/onboarding/PoseGate.hpp"

namespace tavi {

// Every text the onboarding shows, in one place.
namespace OnboardingText {

std::string_view excessiveTurn(ExcessiveTurn turn);

inline constexpr std::string_view faceCaptured = "Face captured";
inline constexpr std::string_view bringCloser = "Bring your face closer";
inline constexpr std::string_view positionFace = "Position your face in the circle";
inline constexpr std::string_view lookStraight = "Look straight at the camera";
inline constexpr std::string_view almostThere = "Almost there — finish the circle";
inline constexpr std::string_view moveInCircle = "Move your head slowly in a circle";

inline constexpr std::string_view save = "Save";
inline constexpr std::string_view continueTitle = "Continue";

inline constexpr std::string_view enterName = "Enter a name.";
// "A face named "<name>" is already enrolled."
std::string nameTaken(std::string_view name);
inline constexpr std::string_view enterPassword = "Enter a password.";
inline constexpr std::string_view wrongPassword = "That isn't this computer's login password.";
// Said after a wrong password: every wrong try is a failed login of the account.
std::string wrongPasswordWait(long seconds);
// Said when a password comes in before the wait is over.
std::string passwordWait(long seconds);
inline constexpr std::string_view setUpReason = "Set up Tavi Unlock";
inline constexpr std::string_view nothingSaved =
    "Nothing was saved: the face needs a name and at least one captured sample.";
inline constexpr std::string_view storedUnverified =
    "Your password was saved, but it couldn't be checked against your login password. If face unlock "
    "doesn't unlock, save it again in Settings.";

// "<base> (other look)"
std::string otherLook(std::string_view base);
inline constexpr std::string_view owner = "Owner";

inline constexpr std::string_view reenrollYourFace = "Authenticate to re-enroll your face";
inline constexpr std::string_view enrollAnotherFace = "Authenticate to enroll another face";
inline constexpr std::string_view reenrollThisFace = "Authenticate to re-enroll this face";

// "<name> (Default)"
std::string defaultCamera(std::string_view name);
inline constexpr std::string_view systemDefault = "System default";

inline constexpr std::string_view noCamera = "No camera is connected.";
// Why the camera cannot be opened, with the system's reason, and how to get access.
std::string cameraDenied(std::string_view reason);
inline constexpr std::string_view fallbackEmbedder =
    "Face capture needs the face recognition model, which isn't installed. See the README for how to add "
    "it, then try again.";
// The capture's error when no face model file is in the model folders: the
// files and the folders.
std::string faceModelMissing(const std::vector<std::filesystem::path>& folders);
// The capture's error when the face model is there but cannot be used.
std::string faceModelUnusable(std::string_view reason);

// The step screens.
inline constexpr std::string_view productName = "Tavi Unlock";
inline constexpr std::string_view tagline = "Face Unlock for Linux";
inline constexpr std::string_view next = "Next";
inline constexpr std::string_view back = "Back";
inline constexpr std::string_view permissionsTitle = "Permissions";
// Typing the password into the lock screen (on X11), the other platform's Accessibility.
inline constexpr std::string_view typingPermission = "Typing";
inline constexpr std::string_view typingPermissionDetail = "Allow Tavi Unlock to unlock the screen";
inline constexpr std::string_view cameraPermission = "Camera";
inline constexpr std::string_view cameraPermissionDetail = "Allow Tavi Unlock to recognize your face";
inline constexpr std::string_view noticeTitle = "Tavi Unlock is not as secure as a password.";
inline constexpr std::string_view noticeDetail =
    "It uses a standard webcam and is designed for convenience, not high-security authentication.";
inline constexpr std::string_view noThanks = "No thanks";
inline constexpr std::string_view understand = "I understand";
inline constexpr std::string_view preSetupTitle = "Set up Face\nRecognition";
inline constexpr std::string_view preSetupDetail = "Follow the directions\nshown on the screen";
inline constexpr std::string_view selectCameraTitle = "Select camera";
inline constexpr std::string_view selectCameraDetail = "Used for Face enrollment and for unlocking this computer";
inline constexpr std::string_view close = "Close";
inline constexpr std::string_view nameTitle = "Name this face";
inline constexpr std::string_view nameDetail =
    "Used to tell enrolled faces apart when more than one person is set up on this computer.";
inline constexpr std::string_view namePlaceholder = "Enter a name...";
inline constexpr std::string_view passwordTitle = "Enter your password";
inline constexpr std::string_view passwordDetail =
    "Your password is required to unlock this computer. It is encrypted and securely stored on your device. Tavi "
    "Unlock works entirely offline, so your password never leaves this computer.";
inline constexpr std::string_view passwordPlaceholder = "Enter password...";
inline constexpr std::string_view confirm = "Confirm";
inline constexpr std::string_view saving = "Saving…";
inline constexpr std::string_view alternateTitle = "Do you sometimes wear glasses?";
inline constexpr std::string_view alternateDetail =
    "Enroll your other look too, with or without glasses, and Tavi Unlock will recognize both.";
inline constexpr std::string_view notNow = "Not now";
inline constexpr std::string_view enrollOtherLook = "Enroll other look";
inline constexpr std::string_view allSet = "You're all set";

}  // namespace OnboardingText

}  // namespace tavi
