#include "Tavi/platform/camera/linux/OpenCvCameraFrameSource.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <opencv2/videoio.hpp>

namespace tavi::platform {

namespace {

class OpenCvCameraStream final : public CameraStream {
public:
    explicit OpenCvCameraStream(std::unique_ptr<cv::VideoCapture> capture) : capture_(std::move(capture)) {}

    CameraRead read() override {
        cv::Mat frame;
        if (!capture_->read(frame) || frame.empty()) return {std::nullopt, true};
        auto image = Image::fromMat(frame);
        if (!image) return {std::nullopt, true};
        return {std::move(image), false};
    }

    // A V4L2 read waits at most one frame period; the next frame ends it.
    void wake() override {}

private:
    std::unique_ptr<cv::VideoCapture> capture_;
};

std::string errnoText(int error) {
    char buffer[256] = {};
    // The GNU variant returns the text, which may or may not be the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

std::expected<OpenedCamera, CameraOpenError> OpenCvCameraFrameSource::open(const CameraDeviceInfo& device,
                                                                           const std::optional<CameraFormat>& format) {
    // OpenCV only says that it failed; the system says why.
    const int fd = ::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const auto kind = error == EACCES  ? CameraOpenError::Kind::accessDenied
                          : error == EPERM ? CameraOpenError::Kind::notPermitted
                                           : CameraOpenError::Kind::unavailable;
        return std::unexpected(CameraOpenError{kind, device.node, errnoText(error)});
    }
    ::close(fd);

    auto capture = std::make_unique<cv::VideoCapture>();
    if (!capture->open(device.node.string(), cv::CAP_V4L2)) {
        return std::unexpected(
            CameraOpenError{CameraOpenError::Kind::unavailable, device.node, "the camera could not be started"});
    }
    OpenedCamera opened;
    if (format) {
        const std::uint32_t code = format->pixelFormat;
        capture->set(
            cv::CAP_PROP_FOURCC,
            cv::VideoWriter::fourcc(static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                                    static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF)));
        capture->set(cv::CAP_PROP_FRAME_WIDTH, format->width);
        capture->set(cv::CAP_PROP_FRAME_HEIGHT, format->height);
        const int width = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
        if (width != format->width || height != format->height) {
            opened.formatError = "the driver kept " + std::to_string(width) + " x " + std::to_string(height) +
                                 " instead of " + fourCharacterText(code) + " " + std::to_string(format->width) +
                                 " x " + std::to_string(format->height);
        }
    }
    opened.stream = std::make_unique<OpenCvCameraStream>(std::move(capture));
    return opened;
}

}  // namespace tavi::platform
