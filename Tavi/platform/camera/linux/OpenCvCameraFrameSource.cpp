#include "Tavi/platform/camera/linux/OpenCvCameraFrameSource.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <opencv2/videoio.hpp>

#include "Tavi/platform/camera/linux/CameraFrameDecoding.hpp"
#include "Tavi/platform/image/OpenCvVideo.hpp"

namespace tavi::platform {

namespace {

std::string errnoText(int error) {
    char buffer[256] = {};
    // The GNU variant returns the text, which may or may not be the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? errno : 0;
}

// The format the driver runs at, read on a node of our own (the capture's
// descriptor is OpenCV's): pixel format, size and the length of a row.
std::optional<v4l2_pix_format> activeFormat(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const int error = ioctlRetrying(fd, VIDIOC_G_FMT, &format);
    ::close(fd);
    if (error != 0) return std::nullopt;
    return format.fmt.pix;
}

// Why a camera that opens would not start: another program holding its
// buffers answers a buffer request with EBUSY. Nothing is started here.
std::optional<std::string> busyReason(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_requestbuffers request{};
    request.count = 0;  // asks for none, so nothing is held afterwards
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    const int error = ioctlRetrying(fd, VIDIOC_REQBUFS, &request);
    ::close(fd);
    if (error == EBUSY) return errnoText(error);
    return std::nullopt;
}

class OpenCvCameraStream final : public CameraStream {
public:
    OpenCvCameraStream(OpenCvVideoCapture capture, std::filesystem::path node, std::optional<v4l2_pix_format> raw)
        : capture_(std::move(capture)), node_(std::move(node)), raw_(raw) {}

    CameraRead read() override {
        cv::Mat frame;
        std::string error;
        const bool read = capture_.read(frame, &error);
        if (!error.empty()) return failed("the frame could not be read: " + error);
        if (!read || frame.empty()) return failed("the frame could not be read");
        if (!raw_) {
            auto image = Image::fromMat(frame);
            if (!image) return failed("the frame has an unknown layout");
            return {std::move(image), false, std::nullopt};
        }
        // Undecoded: the driver's bytes as one row (or rows of the packed pixels).
        if (!frame.isContinuous() || frame.depth() != CV_8U) return failed("the frame has an unknown layout");
        RawCameraFrame rawFrame;
        rawFrame.pixelFormat = raw_->pixelformat;
        rawFrame.width = static_cast<int>(raw_->width);
        rawFrame.height = static_cast<int>(raw_->height);
        rawFrame.bytesPerLine = static_cast<int>(raw_->bytesperline);
        rawFrame.bytes = {frame.data, frame.total() * frame.elemSize()};
        auto image = decodeCameraFrame(rawFrame);
        if (!image) return failed(image.error());
        return {std::move(*image), false, std::nullopt};
    }

    // A V4L2 read waits at most one frame period; the next frame ends it.
    void wake() override {}

private:
    // A failed read of a camera that is still there loses this frame only.
    CameraRead failed(std::string why) const {
        std::error_code error;
        if (!std::filesystem::exists(node_, error)) return {std::nullopt, true, "the camera is gone"};
        return {std::nullopt, false, std::move(why)};
    }

    OpenCvVideoCapture capture_;
    std::filesystem::path node_;
    std::optional<v4l2_pix_format> raw_;  // set when frames come undecoded and are decoded here
};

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

    auto opening = openOpenCvVideo(device.node.string(), cv::CAP_V4L2);
    if (!opening) {
        return std::unexpected(CameraOpenError{CameraOpenError::Kind::unavailable, device.node,
                                               opening.error().empty()
                                                   ? busyReason(device.node).value_or("the camera could not be started")
                                                   : opening.error()});
    }
    OpenCvVideoCapture* capture = &*opening;
    OpenedCamera opened;
    if (format) {
        const std::uint32_t code = format->pixelFormat;
        // A V4L2 pixel format is already the four characters OpenCV's fourcc packs.
        capture->set(cv::CAP_PROP_FOURCC, static_cast<double>(static_cast<std::int32_t>(code)));
        capture->set(cv::CAP_PROP_FRAME_WIDTH, format->width);
        capture->set(cv::CAP_PROP_FRAME_HEIGHT, format->height);
        if (format->maxFrameRate > 0) capture->set(cv::CAP_PROP_FPS, format->maxFrameRate);
        const int width = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
        if (width != format->width || height != format->height) {
            opened.formatError = "the driver kept " + std::to_string(width) + " x " + std::to_string(height) +
                                 " instead of " + fourCharacterText(code) + " " + std::to_string(format->width) +
                                 " x " + std::to_string(format->height);
        }
    }
    // Frames of the formats we decode ourselves come undecoded, so that a bad
    // one is told apart from a camera that stopped; others OpenCV converts.
    std::optional<v4l2_pix_format> raw = activeFormat(device.node);
    if (raw && decodesCameraFormat(raw->pixelformat)) {
        capture->set(cv::CAP_PROP_CONVERT_RGB, 0);
        if (capture->get(cv::CAP_PROP_CONVERT_RGB) != 0) raw.reset();
    } else {
        raw.reset();
    }
    opened.stream = std::make_unique<OpenCvCameraStream>(std::move(*opening), device.node, raw);
    return opened;
}

}  // namespace tavi::platform
