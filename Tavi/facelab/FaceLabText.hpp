/*
 * Holds the lab's wording in one place as UTF-8 string views, grouped by the part of the page that
 * shows it. The views point at string literals, so they stay valid for the whole run and cost no
 * allocation. The page turns them into QString through faceLabStyle::text, which must read them as
 * UTF-8 because of the dashes, ellipses and check marks.
 */
#pragma once

#include <string_view>

namespace tavi {

// The Face Lab's fixed texts. Texts with values are built where they are used.
namespace faceLabText {

// Refusals the lab adds to keep the face file sound.
inline constexpr std::string_view fallbackCaptureRefused =
    "Can't capture while ArcFace is unavailable — a Vision Feature Print sample would replace the enrolled "
    "samples.";
inline constexpr std::string_view deleteWhileLocked = "Unlock the session before deleting an identity.";
inline constexpr std::string_view calibrationAllStale =
    "Nothing to record — no identity is enrolled under the current model.";

// Page frame.
inline constexpr std::string_view pageTitle = "Face Lab — On-Device Face Recognition (Debug)";
inline constexpr std::string_view previewSuccess = "Preview ✓";
inline constexpr std::string_view previewFailure = "Preview ✗";
inline constexpr std::string_view startOnboarding = "Start Onboarding";
// The trailing space is part of the text: the embedder's name is appended directly.
inline constexpr std::string_view embedderPrefix = "Embedder: ";
// Follows the embedder's name, in orange, when the pipeline reports its fallback embedder.
inline constexpr std::string_view fallbackRemark = "(ArcFace unavailable — see log)";
// Stays up with the Unlock button for as long as the store is locked.
inline constexpr std::string_view sessionLocked =
    "Session locked — enrolled faces are encrypted and can't be read or saved yet.";
inline constexpr std::string_view unlock = "Unlock";
inline constexpr std::string_view loading = "Loading Face Lab…";
// Stands in for a value that does not exist, such as the capture quality when there is none to
// show.
inline constexpr std::string_view absent = "—";

// Sections.
inline constexpr std::string_view cameraPreview = "Camera Preview";
inline constexpr std::string_view detection = "Detection";
inline constexpr std::string_view liveness = "Liveness";
inline constexpr std::string_view enroll = "Enroll";
inline constexpr std::string_view identities = "Identities";
inline constexpr std::string_view recognize = "Recognize";
inline constexpr std::string_view calibration = "Threshold Calibration";
inline constexpr std::string_view logTitle = "Log";

// Camera and detection.
inline constexpr std::string_view running = "Running";
inline constexpr std::string_view stopped = "Stopped";
// The button names the action, not the state: "Running" goes with "Stop", and "Stopped" with
// "Start".
inline constexpr std::string_view start = "Start";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view alignedInput = "Aligned input";
inline constexpr std::string_view noFace = "No face";
inline constexpr std::string_view alignedFace = "Aligned face";

// Liveness.
inline constexpr std::string_view mode = "Mode";
inline constexpr std::string_view heavyExplanation =
    "Heavy: a deny cue fails the scan; at least one confirm cue must fire before it can pass.";
// The modes differ when no cue fires: Light then counts the face as live, while Heavy keeps
// looking for a confirm cue.
inline constexpr std::string_view lightExplanation =
    "Light: only the deny cues run. Anything not actively rejected is treated as live.";
inline constexpr std::string_view denyTitle = "Deny — evidence of a spoof";
inline constexpr std::string_view denyExplanation =
    "Either one firing fails face unlock outright, and overrides any confirmation.";
inline constexpr std::string_view confirmTitle = "Confirm — evidence of a real face";
inline constexpr std::string_view confirmExplanation =
    "Any one firing passes liveness. None firing is not a failure — the scan just keeps looking.";
inline constexpr std::string_view fired = "FIRED";
inline constexpr std::string_view noLivenessFrame = "No liveness frame yet.";
inline constexpr std::string_view noGlare = "Specular: — (no native-resolution crop this frame)";
inline constexpr std::string_view geometryTitle = "Flat vs 3D diagnostics";
inline constexpr std::string_view abstaining =
    "Abstaining — not enough head rotation to tell a plane from a still 3D face.";
inline constexpr std::string_view resetCues = "Reset cues";
inline constexpr std::string_view resetExplanation = "Cue firing latches for the whole scan — reset to re-test.";
inline constexpr std::string_view autoConfirmed = "Live — auto-confirmed (Light mode)";
inline constexpr std::string_view pending = "Pending — nothing decided yet";

// Identities.
inline constexpr std::string_view name = "Name";
inline constexpr std::string_view captureSample = "Capture Sample";
// Tags identities and recognition results alike, so both lists use the same word.
inline constexpr std::string_view stale = "stale";
// Shown in both the Enroll and the Identities section while locked, whether or not anything is
// enrolled, since the page does not list identities then.
inline constexpr std::string_view unlockToView = "Unlock the session to view enrolled identities.";
// The short form for the Enroll section; the guided one below goes to Identities, next to the
// button it names.
inline constexpr std::string_view noIdentities = "No identities enrolled yet.";
inline constexpr std::string_view noIdentitiesGuided =
    "No identities enrolled yet — run the guided nine-pose capture with Add Identity.";
inline constexpr std::string_view addIdentity = "Add Identity";
inline constexpr std::string_view recapture = "Recapture";
// Stands in the pose column for a sample that carries no pose.
inline constexpr std::string_view untagged = "untagged";

// Recognize, calibration.
inline constexpr std::string_view identify = "Identify";
// The verdict follows whether there is a best match, not whether the result list has entries.
inline constexpr std::string_view match = "MATCH";
inline constexpr std::string_view noMatch = "NO MATCH";
inline constexpr std::string_view calibrationExplanation =
    "Run Identify, then tag whether that was really you or someone else — do this across lighting, angle, and "
    "expression, and again with a different person, to see where the two score distributions actually fall.";
inline constexpr std::string_view markGenuine = "Mark Genuine (this is me)";
inline constexpr std::string_view markImpostor = "Mark Impostor (not me)";
inline constexpr std::string_view clear = "Clear";
inline constexpr std::string_view useIt = "Use it";
// Appears beside the suggestion and does not replace it; the suggested value can still be used.
inline constexpr std::string_view overlapWarning =
    "Distributions overlap — no single cutoff perfectly separates these samples yet.";
// Takes the place of the suggestion when samples exist but no threshold can be suggested from
// them.
inline constexpr std::string_view needBoth = "Record at least one genuine and one impostor sample to get a suggestion.";
inline constexpr std::string_view genuine = "Genuine";
inline constexpr std::string_view impostor = "Impostor";

}  // namespace faceLabText
}  // namespace tavi
