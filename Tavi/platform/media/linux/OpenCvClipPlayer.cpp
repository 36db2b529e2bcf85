/*
 * Opens a video file through OpenCV's FFmpeg backend and hands its frames out one at a time.
 * Opening checks that the path is a regular file, turns it into an absolute file URL and moves the
 * resulting capture into a reader. The reader takes the frame rate once, at construction, and owns
 * the capture until the first failed or empty read.
 */
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"

#include <cmath>
#include <system_error>

#include <opencv2/videoio.hpp>

#include "Tavi/platform/image/OpenCvVideo.hpp"

namespace tavi::platform {
namespace {

class OpenCvClipReader final : public ClipReader {
public:
    explicit OpenCvClipReader(std::unique_ptr<OpenCvVideoCapture> capture) : capture_(std::move(capture)) {
        const double fps = capture_->get(cv::CAP_PROP_FPS);
        // NaN, infinities and rates outside 1 to 240 leave the default in place: a reported 0
        // gives 30, while 23.976 is kept.
        if (std::isfinite(fps) && fps >= 1 && fps <= 240) fps_ = fps;
    }

    std::optional<Image> nextFrame() override {
        // Once the capture is released, later calls end here and return none again.
        if (!capture_) return std::nullopt;
        cv::Mat frame;
        if (!capture_->read(frame) || frame.empty()) {
            capture_.reset();  // the end: release the decoder at once
            return std::nullopt;
        }
        return Image::fromMat(frame);
    }

    double framesPerSecond() const override { return fps_; }

private:
    std::unique_ptr<OpenCvVideoCapture> capture_;
    double fps_ = 30;
};

}  // namespace

std::expected<std::unique_ptr<ClipReader>, ClipError> OpenCvClipPlayer::open(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::unexpected(ClipError{ClipError::Kind::missing, file.string()});
    }
    // FFmpeg reads a name as a protocol URL ("pipe:", "concat:", "http:"):
    // the "file:" prefix on the absolute path keeps it a plain file.
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
    if (ec) return std::unexpected(ClipError{ClipError::Kind::unreadable, file.string()});
    auto capture = openOpenCvVideo(url, cv::CAP_FFMPEG);
    if (!capture) {
        return std::unexpected(
            ClipError{ClipError::Kind::unreadable, capture.error().empty() ? file.string() : capture.error()});
    }
    return std::make_unique<OpenCvClipReader>(std::make_unique<OpenCvVideoCapture>(std::move(*capture)));
}

}  // namespace tavi::platform
