// libtavi_video.so: OpenCV's video capture and image decoding behind one
// table, loaded by the program when it first needs them.
#include "Tavi/platform/image/OpenCvVideo.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {

using tavi::platform::OpenCvVideoFunctions;

void* openCapture(const std::string& source, int api, std::string* error) {
    try {
        auto capture = std::make_unique<cv::VideoCapture>();
        if (!capture->open(source, api) || !capture->isOpened()) {
            // A source that merely fails to open leaves the error text empty; only a cv::Exception
            // fills it.
            if (error) error->clear();
            return nullptr;
        }
        // The caller owns the capture from here and must hand it to releaseCapture; on the earlier
        // exits the unique_ptr frees it.
        return capture.release();
    } catch (const cv::Exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

void releaseCapture(void* capture) { delete static_cast<cv::VideoCapture*>(capture); }

bool readFrame(void* capture, cv::Mat* frame, std::string* error) {
    try {
        // A plain false, as at the end of a file, leaves the error text untouched.
        return static_cast<cv::VideoCapture*>(capture)->read(*frame);
    } catch (const cv::Exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

double getProperty(void* capture, int property) {
    try {
        return static_cast<cv::VideoCapture*>(capture)->get(property);
    } catch (const cv::Exception&) {
        // A failed query looks the same as a property whose value is 0.
        return 0;
    }
}

bool setProperty(void* capture, int property, double value) {
    try {
        return static_cast<cv::VideoCapture*>(capture)->set(property, value);
    } catch (const cv::Exception&) {
        return false;
    }
}

bool decodeImage(const cv::Mat* buffer, int flags, cv::Mat* decoded, std::string* error) {
    try {
        *decoded = cv::imdecode(*buffer, flags);
        // True means only that nothing was thrown: imdecode gives an empty Mat for data it cannot
        // decode.
        return true;
    } catch (const cv::Exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// The initialisers are positional, so their order must follow the table's fields.
constexpr OpenCvVideoFunctions functions{
    tavi::platform::openCvVideoFunctionsVersion,
    openCapture,
    releaseCapture,
    readFrame,
    getProperty,
    setProperty,
    decodeImage,
};

}  // namespace

// C linkage keeps the name unmangled for lookup by name; the table lives as long as the library
// stays loaded.
extern "C" __attribute__((visibility("default"))) const OpenCvVideoFunctions* tavi_opencv_video_functions() {
    return &functions;
}
