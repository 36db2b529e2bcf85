#pragma once

#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/RecognitionError.hpp"

#include <string>
#include <string_view>

// The user-facing English texts of the recognition layer, kept in one place
// so they can be translated: the camera texts below, and description() of
// RecognitionError, FaceSampleError and the face file codec's errors
// (declared beside each error, defined in RecognitionText.cpp).
namespace tavi::recognitionText {

// Camera capture
inline constexpr std::string_view noCameraDevice = "No camera device found.";
inline constexpr std::string_view formatSelectionFailed = "Couldn't select the camera's highest-resolution format: ";
inline constexpr std::string_view accessNotGrantedPrefix = "Camera access not granted (status: ";
inline constexpr std::string_view accessNotGrantedSuffix = "). ";

// A camera that is there but could not be started, with the reason the
// system gave: "Couldn't start the camera /dev/video0: Device or resource busy."
std::string cameraUnavailable(std::string_view node, std::string_view reason);

// The second half of the refusal text: which node could not be opened, why,
// and what helps. A policy ("restricted") is not something group membership fixes.
std::string restrictedAdvice(std::string_view node, std::string_view reason);
std::string deniedAdvice(std::string_view node, std::string_view reason);

}  // namespace tavi::recognitionText
