#pragma once

#include <string_view>

// The user-facing English texts of the security layer, kept in one place so
// they can be translated. Presence is proved with the user's password
// (through PAM), and the texts say so.
namespace tavi::securityText {

// Keychain items
inline constexpr std::string_view keychainAccessControlFailed = "Couldn't create Keychain access control: ";
inline constexpr std::string_view keychainAccessControlUnknown = "unknown";
inline constexpr std::string_view keychainOsStatus = "Keychain error: ";
inline constexpr std::string_view osStatusFallback = "OSStatus ";
inline constexpr std::string_view keychainItemNotFound = "Keychain item not found.";
inline constexpr std::string_view keychainUnexpectedData = "Keychain item had an unexpected format.";
inline constexpr std::string_view keychainAuthenticationFailed =
    "Authentication failed: the password was not accepted.";
inline constexpr std::string_view keychainAuthenticationCancelled = "Authentication was cancelled.";

// Session key and sealing
inline constexpr std::string_view credentialEmptyPassword = "Password cannot be empty.";
inline constexpr std::string_view credentialSessionLocked =
    "Session is locked. Authenticate with your password before storing or using the password.";
inline constexpr std::string_view credentialEncryptionFailed = "Encryption failed.";
inline constexpr std::string_view credentialDecryptionFailed =
    "Decryption failed. The stored credential may be corrupted.";
inline constexpr std::string_view credentialSessionKeyUnavailable =
    "The session key is missing, but encrypted data still exists that only it could read. Nothing has been "
    "deleted. Remove the stored password on the Password tab to clear both and start fresh.";

// Encrypted face file
inline constexpr std::string_view faceStoreUnreadablePrefix =
    "The file with your enrolled faces is on disk but couldn't be opened (";
inline constexpr std::string_view faceStoreUnreadableSuffix = "). Nothing was deleted.";
inline constexpr std::string_view faceStoreBackupFailedPrefix = "Your enrolled faces couldn't be copied to a backup (";
inline constexpr std::string_view faceStoreBackupFailedSuffix = "), so nothing was saved over them.";
inline constexpr std::string_view faceStoreSessionLocked =
    "Session is locked. Authenticate with your password to access enrolled faces.";

// Face enrollment store
inline constexpr std::string_view enrollmentStoreUnreadable =
    "Your enrolled faces couldn't be read, so nothing was saved — writing now would overwrite them.";

// Settings display names
inline constexpr std::string_view autoLockSevenDays = "7 days";
inline constexpr std::string_view autoLockFourteenDays = "14 days";
inline constexpr std::string_view autoLockThirtyDays = "30 days";
inline constexpr std::string_view autoLockNever = "Never";
inline constexpr std::string_view animationNone = "None";
inline constexpr std::string_view animationMinimal = "Minimal";
inline constexpr std::string_view animationOriginal = "Original";
inline constexpr std::string_view triggerOnWake = "On wake";
inline constexpr std::string_view triggerOnLock = "On lock";

// Keystroke typing. Posting key events needs an X11 display with the XTest
// extension; that stands where other desktops ask for an accessibility grant.
inline constexpr std::string_view keystrokeAccessibilityNotGranted =
    "Typing permission required. Tavi Unlock types through the X server's XTest extension, which this "
    "session does not offer.";
inline constexpr std::string_view keystrokeEventCreationFailed = "Couldn't create key event for keystroke.";
inline constexpr std::string_view keystrokeAborted =
    "The screen was unlocked before the password finished typing, so typing stopped.";

// Credential service: status of the latest injection (plain English, not translated)
inline constexpr std::string_view injectionStatusIdle = "Idle";
inline constexpr std::string_view injectionStatusAccessibility =
    "Typing not granted — Tavi Unlock needs an X11 session with the XTest extension.";
inline constexpr std::string_view injectionStatusSessionLocked =
    "Session locked — authenticate with your password first.";
inline constexpr std::string_view injectionStatusStale =
    "Paused: the stored password didn't unlock the computer. Save the current password again.";
inline constexpr std::string_view injectionStatusNotLocked =
    "Skipped: the login session reports screen is not actually locked.";
inline constexpr std::string_view injectionStatusFieldNotUp = "Skipped: the lock screen's password field isn't up.";
inline constexpr std::string_view injectionStatusInjecting = "Injecting…";
inline constexpr std::string_view injectionStatusInjectedAt = "Injected stored password + Return at ";
inline constexpr std::string_view injectionStatusAborted = "Stopped typing: the screen unlocked mid-injection.";
inline constexpr std::string_view injectionStatusFailed = "Injection failed: ";
inline constexpr std::string_view unlockSessionReason = "Authenticate to set up or use Tavi Unlock";

}  // namespace tavi::securityText
