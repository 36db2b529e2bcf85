#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavi::platform {

// How a camera is attached.
enum class CameraTransport {
    usb,
    pci,            // including cameras on an image-processing unit
    platform,       // a system-on-chip camera
    virtualDevice,  // a loopback or other software device: never a real camera
    unknown,
};

// One way a camera can deliver frames.
struct CameraFormat {
    std::uint32_t pixelFormat = 0;  // the four-character code, for example "MJPG" or "YUYV"
    int width = 0;
    int height = 0;
    double maxFrameRate = 0;  // the highest frame rate the format offers, 0 when it names none

    friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// A four-character code from its text ("MJPG"), and back.
constexpr std::uint32_t fourCharacterCode(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}
std::string fourCharacterText(std::uint32_t code);

// Whether the frame source turns frames of this pixel format into colour
// images: MJPG (and plain JPEG) and the common uncompressed colour formats.
// Grey, infrared and depth formats (GREY, Y10, Y16, Z16, ...), raw sensor data
// and other compressed formats (H264, HEVC, ...) are not.
bool isDecodableColourFormat(std::uint32_t pixelFormat);

// One camera as the system reports it.
struct CameraDeviceInfo {
    std::string uniqueID;        // stable across reboots and re-plugging; what settings store
    std::string name;            // the name the camera gives itself
    std::filesystem::path node;  // where it is opened; only ever taken from an enumeration
    CameraTransport transport = CameraTransport::unknown;
    bool isBuiltIn = false;             // part of the machine, not plugged in
    std::vector<CameraFormat> formats;  // in the order the camera lists them

    friend bool operator==(const CameraDeviceInfo&, const CameraDeviceInfo&) = default;
};

// The cameras attached now. Called on the main thread; quick (no frames are read).
class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    // Every camera that can capture video, in a stable order; empty when there is none.
    virtual std::vector<CameraDeviceInfo> devices() = 0;
};

}  // namespace tavi::platform
