#pragma once

#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi::platform {

// Decodes clips with OpenCV's VideoCapture (FFmpeg underneath).
class OpenCvClipPlayer final : public ClipPlayer {
public:
    std::expected<std::unique_ptr<ClipReader>, ClipError> open(const std::filesystem::path& file) override;
};

}  // namespace tavi::platform
