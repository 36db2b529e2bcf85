#pragma once

#include <map>
#include <vector>

#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi::platform {

// Clips described by the test: a list of frames per file name (the last path
// component). A file without a description is missing. Counts what was opened.
class FakeClipPlayer final : public ClipPlayer {
public:
    struct Clip {
        std::vector<Image> frames;
        double framesPerSecond = 30;
    };

    std::expected<std::unique_ptr<ClipReader>, ClipError> open(const std::filesystem::path& file) override;

    std::map<std::string, Clip> clips;
    std::vector<std::string> opened;
    // Readers still alive (a reader dropped by its player is released).
    int liveReaders() const { return *live_; }

private:
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

}  // namespace tavi::platform
