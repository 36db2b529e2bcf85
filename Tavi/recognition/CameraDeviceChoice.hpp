#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi {

// One camera as the user sees it, for camera menus.
struct CameraDevice {
    std::string id;  // the camera's unique id, what the camera settings store
    std::string name;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// The user's camera choices (the three camera settings), each an optional
// camera unique id.
struct CameraChoiceSettings {
    std::optional<std::string> defaultCameraID;
    std::optional<std::string> builtInDisplayCameraID;
    std::optional<std::string> externalDisplayCameraID;
};

// The cameras that can deliver colour frames, in order: a node listing only
// grey formats (the infrared or depth node beside a laptop's colour camera)
// is left out, a node whose formats could not be read stays in.
std::vector<platform::CameraDeviceInfo> colourCameras(std::span<const platform::CameraDeviceInfo> devices);

// The cameras the user can choose from: every enumerated camera that can
// deliver colour frames (colourCameras), in order. Both rules below choose
// among those only.
std::vector<CameraDevice> cameraDevicesFrom(std::span<const platform::CameraDeviceInfo> devices);

// The camera for ordinary use (onboarding, the settings preview, Face Lab):
// the choice for the current kind of main display, else the default choice
// when that one is unset; a chosen id is only matched against `devices`.
// Without a match, the first built-in camera, else the first camera.
std::optional<platform::CameraDeviceInfo> preferredCameraDevice(std::span<const platform::CameraDeviceInfo> devices,
                                                                const CameraChoiceSettings& settings,
                                                                bool mainScreenBuiltIn);

// The camera for unlocking: only built-in cameras and USB cameras count
// (never a loopback or other virtual device). The first built-in camera wins;
// else the USB camera matching the ordinary-use choice; else the first USB one.
std::optional<platform::CameraDeviceInfo> unlockCameraDevice(std::span<const platform::CameraDeviceInfo> devices,
                                                             const CameraChoiceSettings& settings,
                                                             bool mainScreenBuiltIn);

// The format rule. The frame rate first: only formats reaching 29.5 frames per
// second where any does, else those reaching 14.5, else the fastest. Among
// those, the largest format keeping the full field of view (the aspect of
// their largest), at most 1920 pixels on its longer side; none of that shape
// that small: the largest of any shape that is; none at all: their largest. Formats the frame source cannot decode into colour are never
// candidates.
struct CameraFormatChoice {
    static constexpr double minimumFrameRate = 29.5;
    static constexpr double acceptableFrameRate = 14.5;
    struct Candidate {
        int width = 0;
        int height = 0;
        double maxFrameRate = 0;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };
    // Index into `candidates`; none for an empty list.
    static std::optional<std::size_t> pick(std::span<const Candidate> candidates);
    // The chosen format of a camera; none when it lists no format.
    static std::optional<platform::CameraFormat> preferredFormat(const platform::CameraDeviceInfo& device);
};

}  // namespace tavi
