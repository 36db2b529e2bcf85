/*
 * Squashes a grey copy of the image to a fixed square and returns its gradient histogram as the
 * print, turning exceptions into error values.
 */
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"

#include "Tavi/base/ExceptionText.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tavi::platform {

std::expected<std::optional<FeaturePrintObservation>, VisionError> HogFeaturePrinter::featurePrint(
    const Image& image) const {
    if (image.isEmpty()) return std::unexpected(VisionError{"feature print failed: empty image"});
    try {
        const cv::Mat grey = image.grey();
        cv::Mat window;
        // Area averaging limits aliasing, but only when neither side grows: 200 x 50 goes
        // bilinear. Aspect ratio is not kept.
        const bool shrinking = grey.cols >= 64 && grey.rows >= 64;
        cv::resize(grey, window, cv::Size(64, 64), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        // HOGDescriptor::compute is const and keeps no state between calls.
        static const cv::HOGDescriptor hog(cv::Size(64, 64), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9);
        // 7 x 7 block positions, 4 cells each, 9 bins: 1764 floats.
        std::vector<float> descriptor;
        hog.compute(window, descriptor);
        // Success without a print, distinct from the error returns.
        if (descriptor.empty()) return std::optional<FeaturePrintObservation>();
        return std::optional(FeaturePrintObservation::fromFloats(descriptor));
    } catch (...) {  // OpenCV's own errors, and running out of memory
        return std::unexpected(VisionError{"feature print failed: " + describeCurrentException()});
    }
}

}  // namespace tavi::platform
