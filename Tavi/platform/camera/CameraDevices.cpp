#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi::platform {

std::string fourCharacterText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace tavi::platform
