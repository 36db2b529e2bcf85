#pragma once

#include <expected>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace tavi::platform {

// OpenCV's video capture and image decoding sit in a module of their own,
// libtavi_video.so, loaded on first use (or by preloadOpenCvVideo()) rather
// than with the program: the libraries behind them (FFmpeg, GStreamer, GDAL
// and some two hundred more) take most of a second to map and relocate, and
// nothing of theirs is needed before the program is ready. An installed
// program loads the module from lib/tavi under its own prefix only; a program
// that runs from its build tree loads that tree's module.

// The one table the module exports. No exception crosses it: a failure is a
// false or empty answer with its text in `error`.
struct OpenCvVideoFunctions {
    int version;
    void* (*open)(const std::string& source, int api, std::string* error);
    void (*release)(void* capture);
    bool (*read)(void* capture, cv::Mat* frame, std::string* error);
    double (*get)(void* capture, int property);
    bool (*set)(void* capture, int property, double value);
    bool (*decode)(const cv::Mat* buffer, int flags, cv::Mat* decoded, std::string* error);
};
inline constexpr int openCvVideoFunctionsVersion = 1;
inline constexpr const char* openCvVideoEntryPoint = "tavi_opencv_video_functions";

// A capture opened through the module, released when it goes.
class OpenCvVideoCapture {
public:
    OpenCvVideoCapture(OpenCvVideoCapture&&) noexcept;
    OpenCvVideoCapture& operator=(OpenCvVideoCapture&&) noexcept;
    ~OpenCvVideoCapture();

    // The next frame; false at the end or on a failure (its text in `error`
    // when OpenCV raised one).
    bool read(cv::Mat& frame, std::string* error = nullptr);
    double get(int property) const;
    bool set(int property, double value);

private:
    friend std::expected<OpenCvVideoCapture, std::string> openOpenCvVideo(const std::string&, int);
    OpenCvVideoCapture(const OpenCvVideoFunctions* functions, void* capture)
        : functions_(functions), capture_(capture) {}
    const OpenCvVideoFunctions* functions_ = nullptr;
    void* capture_ = nullptr;
};

// Loads the module once, from any thread: empty when it is there, else why not.
std::string preloadOpenCvVideo();

// cv::VideoCapture::open(source, api) through the module.
std::expected<OpenCvVideoCapture, std::string> openOpenCvVideo(const std::string& source, int api);

// cv::imdecode through the module; an empty Mat with no error text when the
// bytes are no image it knows.
std::expected<cv::Mat, std::string> decodeWithOpenCv(const cv::Mat& buffer, int flags);

}  // namespace tavi::platform
