/*
 * Wraps the RGBA rows in place by their stride, then returns a deep copy.
 */
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

QImage toQImage(const platform::Image& image) {
    const cv::Mat& rgba = image.rgba();
    return QImage(rgba.data, rgba.cols, rgba.rows, static_cast<qsizetype>(rgba.step), QImage::Format_RGBA8888).copy();
}

}  // namespace tavi
