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

// The cameras the user can choose from: every enumerated camera, in order.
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

// The format rule: the largest format keeping the full field of view (the
// aspect of the largest format), at most 1920 pixels on its longer side,
// reaching 29.5 frames per second where any such format does.
struct CameraFormatChoice {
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
