#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Tavi/platform/image/Image.hpp"

namespace tavi::platform {

// Why a clip cannot be played.
struct ClipError {
    enum class Kind { missing, unreadable };
    Kind kind;
    std::string detail;  // the decoder's own words, when it has any
};
std::string description(const ClipError& error);

// One opened clip, read frame by frame from the start. Clips have no sound
// track we play: the frames are all there is.
class ClipReader {
public:
    virtual ~ClipReader() = default;
    // The next frame, or none at the end of the clip (or when it cannot be decoded further).
    virtual std::optional<Image> nextFrame() = 0;
    // Frames per second as the file states it; 30 when it states nothing usable.
    virtual double framesPerSecond() const = 0;
};

// Opens clips of the application's own media for playing.
class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    virtual std::expected<std::unique_ptr<ClipReader>, ClipError> open(const std::filesystem::path& file) = 0;
};

}  // namespace tavi::platform
