/*
 * Holds the settings window's fixed texts as compile-time constants and declares the functions for
 * texts with a value in them. The constants view string literals, so they stay valid for the whole
 * run and can be kept without copying; the functions return strings of their own, so a view of
 * such a result must not outlive it. Some constants are used in several places or repeat a name,
 * number or label from elsewhere, and those have to be changed together.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every text the settings window shows of its own, in English, in one place.
// Texts that name the other platform are worded for a Linux desktop.
namespace tavi::settingsText {

// Session
inline constexpr std::string_view sessionRowTitle = "Settings session";
inline constexpr std::string_view sessionRowSubtitle = "Changes need your password.";
// The lock button's label is chosen from this text, authenticating and sessionLocked, in the order
// unlocked, unlocking, locked.
inline constexpr std::string_view sessionUnlocked = "Session unlocked";
// Used twice: as the lock button's label and as the title of a locked page's placeholder. New
// wording appears in both.
inline constexpr std::string_view sessionLocked = "Session locked";
// Replaces the label of the lock button and the title of a locked page's button while their own
// unlock runs. The lock button measures its label, so a longer text makes it wider.
inline constexpr std::string_view authenticating = "Authenticating\u2026";
// Both the first title of the locked page's button and the one it returns to after an attempt.
inline constexpr std::string_view unlockSessionButton = "Unlock session";
inline constexpr std::string_view moreInformation = "More information";
inline constexpr std::string_view unlockToViewReason = "Authenticate to view your enrolled face";

// Tabs
inline constexpr std::string_view tabGeneral = "General";
// A title is separate from the tab's raw value: this one belongs to "yourFace". Titles can be
// reworded without affecting fromRawValue. They must stay constexpr, because the table of tabs is
// built from them at compile time.
inline constexpr std::string_view tabFace = "Face";
inline constexpr std::string_view tabPassword = "Password";
inline constexpr std::string_view tabCamera = "Camera";
inline constexpr std::string_view tabRecognition = "Recognition";
inline constexpr std::string_view tabAbout = "About";
// Seen only when visibleTabs is told both that the debug section is revealed and that a page
// exists for it.
inline constexpr std::string_view tabFaceLab = "Face Lab";
// Longer texts below spell this name out instead of using the constant, so a new name has to be
// changed there as well.
inline constexpr std::string_view appName = "Tavi Unlock";

// Pickers
inline constexpr std::string_view styleTitle = "Style";
inline constexpr std::string_view styleSubtitle = "The animation that appears when unlocking your computer";
inline constexpr std::string_view strengthTitle = "Strength";
// Describes two levels in one text, so it must follow any change in what either level requires.
inline constexpr std::string_view strengthSubtitle =
    "Light includes basic protection. Heavy requires you to blink or slightly move your head.";
inline constexpr std::string_view triggersTitle = "Triggers";
inline constexpr std::string_view triggersSubtitle = "Select multiple";

// Identity card
inline constexpr std::string_view recapture = "Recapture";
inline constexpr std::string_view noSamples = "No samples captured";
// Starts with the same words and bullet as qualityLine, so the line looks alike with and without a
// number. Keep the two in step.
inline constexpr std::string_view qualityNotRecorded = "Capture quality \u2022 not recorded";
inline constexpr std::string_view staleNotice =
    "Captured with a different recognition model \u2014 recapture before this face can unlock your computer.";
// In the notes on this and the following functions, %@ and %lld only mark where the argument goes.
// The functions join strings and read no format, so a percent sign in a name is kept as it is.
std::string newEnrolledLine(std::string_view date);  // "New • enrolled %@. Didn't add it? Delete it."
std::string enrolledLine(std::string_view date);     // "Enrolled %@"
// The function adds the percent sign itself; pass 87 for "87%".
std::string qualityLine(std::int64_t percent);       // "Capture quality • %lld%"
std::string deleteTooltip(std::string_view name);    // "Delete %@"
std::string tickStripLabel(std::int64_t count);      // "Capture quality for %lld samples"

// Face page
inline constexpr std::string_view facesUnreadableTitle = "Enrolled faces couldn't be read";
inline constexpr std::string_view facesUnreadableFallback =
    "The stored data couldn't be decrypted with this session key.";
// Adjacent literals are joined without a separator, so each piece except the last ends in a space.
// The text also names the Password tab and must follow a change of tabPassword.
inline constexpr std::string_view facesUnreadableRecovery =
    "Nothing has been deleted, and Tavi Unlock will not overwrite it \u2014 enrolling is blocked until this resolves. "
    "Quit and reopen Tavi Unlock to retry. If it keeps failing, the session key no longer matches this data: remove "
    "the stored password on the Password tab to clear both, then set up again.";
inline constexpr std::string_view faceEnrollment = "Face enrollment";
inline constexpr std::string_view setUpFaceUnlock = "Set up Face Unlock";
inline constexpr std::string_view faceEncrypted = "Face encrypted";
// The pieces break in the middle of a sentence; the space at the end of each keeps the words apart
// once they are joined.
inline constexpr std::string_view faceExplanation =
    "Enroll separate identities to use Tavi Unlock with multiple people, accessories (ex. glasses), facial "
    "expressions, or new lighting environments. This improves recognition quality.";
inline constexpr std::string_view identities = "Identities";
inline constexpr std::string_view enrollAnotherFace = "Enroll another face";
inline constexpr std::string_view noIdentityEnabled =
    "No identities are enabled \u2014 face unlock won't recognize anyone until you switch one back on.";
inline constexpr std::string_view deleteConfirmTitle = "Delete this enrolled face?";
inline constexpr std::string_view deleteButton = "Delete";
inline constexpr std::string_view cancelButton = "Cancel";
// The quotation marks are added by the function, so the name is passed without them.
std::string deleteConfirmMessage(std::string_view name);  // "\"%@\" will stop being recognized ..."

// Password page
inline constexpr std::string_view setUpPassword = "Set up a password";
inline constexpr std::string_view setPassword = "Set password";
inline constexpr std::string_view passwordEncrypted = "Password encrypted";
inline constexpr std::string_view autoLockSession = "Auto lock session";
inline constexpr std::string_view lockAfterLongSleep = "Lock session after a long sleep";
inline constexpr std::string_view changePassword = "Change password";
inline constexpr std::string_view change = "Change";
inline constexpr std::string_view removePassword = "Remove password";
// Shares its name with a C library function. Write it with its namespace: after a using directive
// for settingsText the plain name could be ambiguous. The same holds for close and send.
inline constexpr std::string_view remove = "Remove";
// The number of rejected attempts is written out in the text, so a different limit needs new
// wording here.
inline constexpr std::string_view passwordUnverified =
    "The system didn't answer when this password was saved, so it wasn't checked against your login password. If "
    "face unlock doesn't unlock your session, change it here; after two rejected attempts, face unlock pauses on "
    "its own.";
inline constexpr std::string_view passwordAndFacesRemoved = "Password and face enrollment removed.";
std::string couldNotRemove(std::string_view error);  // "Couldn't remove: " + error

// General page
inline constexpr std::string_view launchAtLogin = "Launch at login";
// The tray is what this desktop has for a menu bar item.
inline constexpr std::string_view showInMenuBar = "Show in system tray";
inline constexpr std::string_view enableFaceUnlock = "Enable Face Unlock";
inline constexpr std::string_view displayOn = "Display on";
inline constexpr std::string_view mainDisplay = "Main display";
// Ends like displayDisconnected but needs no display name.
inline constexpr std::string_view selectedDisplayDisconnected = "Selected display (disconnected)";
std::string displayDisconnected(std::string_view name);  // "%@ (disconnected)"
inline constexpr std::string_view behaviour = "Behaviour";
inline constexpr std::string_view retryOnHover = "Retry on notch hover";
// The limit of 5 is part of the text and does not follow a changed number of attempts by itself.
inline constexpr std::string_view retryAutomatically = "Retry automatically (up to 5 attempts)";
inline constexpr std::string_view hapticFeedback = "Haptic feedback";
inline constexpr std::string_view faceDetectionDuration = "Face detection duration";
inline constexpr std::string_view animation = "Animation";
inline constexpr std::string_view showAnimation = "Show animation";

// Recognition page
inline constexpr std::string_view securityReset =
    "Security settings were changed outside Tavi Unlock, so they were reset to the strictest values. Adjust them "
    "here if needed.";
inline constexpr std::string_view matchConfidence = "Match confidence";
inline constexpr std::string_view lessStrict = "Less strict";
inline constexpr std::string_view defaultStop = "Default";
inline constexpr std::string_view moreStrict = "More strict";
inline constexpr std::string_view detectionDistance = "Detection distance";
inline constexpr std::string_view close = "Close";
inline constexpr std::string_view far = "Far";
inline constexpr std::string_view liveness = "Liveness";
inline constexpr std::string_view livenessDetection = "Liveness detection";
// Explains the switch labelled livenessDetection, and warns of its cost in time as well as its
// benefit.
inline constexpr std::string_view livenessDetectionSubtitle =
    "Checks that you're a live person, not a photo. May increase unlock time.";
inline constexpr std::string_view learning = "Learning";
inline constexpr std::string_view learnFromUnlock = "Learn from each unlock";
// The last sentence states a dependency on liveness detection, so it has to change if learning no
// longer needs that setting.
inline constexpr std::string_view learnFromUnlockSubtitle =
    "After a confident unlock, keeps how your face looks today, so a beard, glasses or new light still match. Only "
    "with liveness detection on.";
inline constexpr std::string_view whatWasLearned = "What was learned";
inline constexpr std::string_view forget = "Forget";
// A text of its own for the empty case, because learnedSamples does not treat zero specially: 0
// would read "0 learned samples, on top of the enrolled ones."
inline constexpr std::string_view nothingLearned = "Nothing yet: only the enrolled samples are used.";
std::string learnedSamples(std::int64_t count);  // "%lld learned samples, on top of the enrolled ones."

// Camera page
inline constexpr std::string_view cameraDefault = "Default";
inline constexpr std::string_view builtInDisplay = "Built-in display";
inline constexpr std::string_view externalDisplay = "External display";
inline constexpr std::string_view refreshCameraList = "Refresh camera list";
// Refers to the action by the word on its button, so it should change together with refresh.
inline constexpr std::string_view refreshCameraListSubtitle = "Plugged in a camera? Refresh to see it here.";
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view preview = "Preview";
inline constexpr std::string_view showPreview = "Show preview";
inline constexpr std::string_view systemDefault = "System default";

// About page
inline constexpr std::string_view tagline = "Face unlock for your desktop";
// Adds the word before the version and the note after it, so pass the bare number: "2.1" gives
// "Version 2.1 · free".
std::string versionLine(std::string_view version);  // "Version %@ · free"
inline constexpr std::string_view checkForUpdates = "Check for Updates";
inline constexpr std::string_view check = "Check";
inline constexpr std::string_view updatesComeWithPackage = "Updates come with the installed package.";
inline constexpr std::string_view automaticallyCheck = "Automatically check for updates";
inline constexpr std::string_view sendFeedback = "Send Feedback";
inline constexpr std::string_view send = "Send";
inline constexpr std::string_view website = "Website";
inline constexpr std::string_view support = "Support";
inline constexpr std::string_view privacy = "Privacy";
inline constexpr std::string_view termsOfUse = "Terms of use";
inline constexpr std::string_view creditLine = "Tavi Unlock, an original work of its developer.";
inline constexpr std::string_view signatureLine = "Developed by Corvane";

}  // namespace tavi::settingsText
