/*
 * Converts pixel format codes to readable text and checks them against the list of colour formats
 * that can be decoded.
 */
#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi::platform {

std::string fourCharacterText(std::uint32_t code) {
    std::string text(4, ' ');
    // The first character sits in the lowest byte, matching fourCharacterCode().
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        // Unprintable bytes become '?', so such a text does not convert back to its code.
        text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

bool isDecodableColourFormat(std::uint32_t pixelFormat) {
    static constexpr std::uint32_t kColour[] = {
        fourCharacterCode("MJPG"), fourCharacterCode("JPEG"), fourCharacterCode("YUYV"),
        fourCharacterCode("UYVY"), fourCharacterCode("NV12"), fourCharacterCode("NV21"),
        fourCharacterCode("YU12"), fourCharacterCode("YV12"), fourCharacterCode("RGB3"),
        fourCharacterCode("BGR3"),
    };
    for (std::uint32_t code : kColour) {
        if (code == pixelFormat) return true;
    }
    return false;
}

}  // namespace tavi::platform
