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

// An opened camera delivering frames. read() is called on one capture thread
// only; interrupt() may be called from any thread. Destroying it closes the
// camera (and turns its light off).
class CameraStream {
public:
    virtual ~CameraStream() = default;
    // Blocks until the next frame. None once interrupted, or when the camera
    // stopped delivering (unplugged, failed); the stream is then finished.
    virtual std::optional<Image> read() = 0;
    // Makes a waiting and every later read() return none at once.
    virtual void interrupt() = 0;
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
