#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Tavi/platform/camera/CameraDevices.hpp"
#include "Tavi/platform/image/Image.hpp"

namespace tavi::platform {

// Why a camera could not be opened.
struct CameraOpenError {
    enum class Kind {
        accessDenied,  // the user may not open the node (EACCES)
        notPermitted,  // a policy forbids it whatever the file's permissions (EPERM)
        unavailable,   // busy, gone, or no frames: anything else
    };
    Kind kind = Kind::unavailable;
    std::filesystem::path node;
    std::string detail;  // the system's own reason, for example "Permission denied"

    friend bool operator==(const CameraOpenError&, const CameraOpenError&) = default;
};

// What one read gave: a frame; nothing, because wake() cut the wait short;
// a failure, when this one frame could not be read or decoded (the camera
// still runs); or the end, when the camera is gone.
struct CameraRead {
    std::optional<Image> frame;
    bool ended = false;
    std::optional<std::string> failure;  // why this frame was lost
};

// An opened camera delivering frames. read() is called on one capture thread
// only; wake() may be called from any thread. Destroying it closes the camera
// (and turns its light off).
class CameraStream {
public:
    virtual ~CameraStream() = default;
    // Blocks until the next frame.
    virtual CameraRead read() = 0;
    // Makes a waiting read() (or else the next one) return without a frame,
    // so other work of the capture thread can go first; the stream stays
    // open. A camera that cannot cut a wait short returns with its next frame.
    virtual void wake() = 0;
};

struct OpenedCamera {
    std::unique_ptr<CameraStream> stream;
    // Set when the requested format could not be selected; the camera then
    // runs at the format it had.
    std::optional<std::string> formatError;
};

// Opens cameras for capture. open() blocks, so it runs on a capture thread.
class CameraFrameSource {
public:
    virtual ~CameraFrameSource() = default;
    // `device` comes from CameraDevices::devices() and `format` from its
    // formats; without a format the camera keeps the one it has.
    virtual std::expected<OpenedCamera, CameraOpenError> open(const CameraDeviceInfo& device,
                                                              const std::optional<CameraFormat>& format) = 0;
};

}  // namespace tavi::platform
