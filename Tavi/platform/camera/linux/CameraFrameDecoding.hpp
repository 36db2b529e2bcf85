#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "Tavi/platform/image/Image.hpp"

namespace tavi::platform {

// One frame as the driver hands it over, before any conversion.
struct RawCameraFrame {
    std::uint32_t pixelFormat = 0;  // the negotiated four-character code
    int width = 0;                  // the negotiated size
    int height = 0;
    int bytesPerLine = 0;  // of an uncompressed format; 0: rows packed without padding
    std::span<const std::uint8_t> bytes;
};

// Whether decodeCameraFrame handles this pixel format (MJPG, JPEG, YUYV, UYVY).
bool decodesCameraFormat(std::uint32_t pixelFormat);

// The frame as a colour image. A frame that cannot be right (cut short,
// another size than negotiated, rows that do not fit, another pixel format)
// gives an error saying so; nothing is read outside `bytes`.
std::expected<Image, std::string> decodeCameraFrame(const RawCameraFrame& frame);

}  // namespace tavi::platform
