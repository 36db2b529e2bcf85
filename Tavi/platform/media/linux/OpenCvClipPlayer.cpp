#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"

#include <cmath>
#include <system_error>

#include <opencv2/videoio.hpp>

namespace tavi::platform {
namespace {

class OpenCvClipReader final : public ClipReader {
public:
    explicit OpenCvClipReader(std::unique_ptr<cv::VideoCapture> capture) : capture_(std::move(capture)) {
        const double fps = capture_->get(cv::CAP_PROP_FPS);
        if (std::isfinite(fps) && fps >= 1 && fps <= 240) fps_ = fps;
    }

    std::optional<Image> nextFrame() override {
        if (!capture_) return std::nullopt;
        cv::Mat frame;
        bool read = false;
        try {
            read = capture_->read(frame);
        } catch (const cv::Exception&) {
            read = false;
        }
        if (!read || frame.empty()) {
            capture_.reset();  // the end: release the decoder at once
            return std::nullopt;
        }
        return Image::fromMat(frame);
    }

    double framesPerSecond() const override { return fps_; }

private:
    std::unique_ptr<cv::VideoCapture> capture_;
    double fps_ = 30;
};

}  // namespace

std::expected<std::unique_ptr<ClipReader>, ClipError> OpenCvClipPlayer::open(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::unexpected(ClipError{ClipError::Kind::missing, file.string()});
    }
    auto capture = std::make_unique<cv::VideoCapture>();
    try {
        // FFmpeg reads a name as a protocol URL ("pipe:", "concat:", "http:"):
        // the "file:" prefix on the absolute path keeps it a plain file.
        const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
        if (ec || !capture->open(url, cv::CAP_FFMPEG) || !capture->isOpened()) {
            return std::unexpected(ClipError{ClipError::Kind::unreadable, file.string()});
        }
    } catch (const cv::Exception& e) {
        return std::unexpected(ClipError{ClipError::Kind::unreadable, e.what()});
    }
    return std::make_unique<OpenCvClipReader>(std::move(capture));
}

}  // namespace tavi::platform
