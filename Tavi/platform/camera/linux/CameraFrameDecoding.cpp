/*
 * Turns one raw camera frame into a colour image, or into an error text that names the format and
 * what did not fit. decodeCameraFrame checks the size and that there are bytes, then picks the
 * JPEG or the packed path by pixel format, and both compare the frame with the negotiated size
 * before giving an image. Nothing is kept between frames. The capture stream asks
 * decodesCameraFormat first, as any other format ends in an error here.
 */
#include "Tavi/platform/camera/linux/CameraFrameDecoding.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/platform/camera/CameraDevices.hpp"
#include "Tavi/platform/image/OpenCvVideo.hpp"

namespace tavi::platform {

namespace {

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// A JPEG starts with its start-of-image marker and ends with its end-of-image
// marker; cameras may pad the buffer with zeros after it.
bool isWholeJpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    std::size_t end = bytes.size();
    while (end > 2 && bytes[end - 1] == 0) --end;
    // At least four bytes must remain after the padding, so the end marker cannot overlap the
    // start marker. FF D8 FF D9 00 00 shrinks to end = 4 and passes; FF D8 00 00 shrinks to 2 and
    // fails.
    return end >= 4 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

std::expected<Image, std::string> decodeJpeg(const RawCameraFrame& frame, const std::string& name) {
    if (!isWholeJpeg(frame.bytes)) {
        return std::unexpected("the " + name + " frame is cut short or not a JPEG image (" +
                               std::to_string(frame.bytes.size()) + " bytes)");
    }
    // A one-row view of the driver's bytes, not a copy, so they must stay valid until decoding
    // ends. cv::Mat takes a non-const pointer, hence the cast.
    const cv::Mat buffer(1, static_cast<int>(frame.bytes.size()), CV_8UC1,
                         const_cast<std::uint8_t*>(frame.bytes.data()));
    auto result = decodeWithOpenCv(buffer, cv::IMREAD_COLOR);
    if (!result) return std::unexpected("the " + name + " frame could not be decoded: " + result.error());
    const cv::Mat decoded = std::move(*result);
    if (decoded.empty()) return std::unexpected("the " + name + " frame could not be decoded");
    // A JPEG carries its own size, which can differ from the negotiated one.
    if (decoded.cols != frame.width || decoded.rows != frame.height) {
        return std::unexpected("the " + name + " frame is " + sizeText(decoded.cols, decoded.rows) + ", not the " +
                               sizeText(frame.width, frame.height) + " the camera was set to");
    }
    auto image = Image::fromMat(decoded);
    if (!image) return std::unexpected("the " + name + " frame could not be decoded");
    return *image;
}

// Two pixels in four bytes, luma and chroma interleaved.
std::expected<Image, std::string> decodePacked(const RawCameraFrame& frame, const std::string& name, int code) {
    // Two neighbouring pixels share their chroma samples, so an odd width would leave half a pair.
    if (frame.width % 2 != 0) {
        return std::unexpected("a " + name + " frame " + std::to_string(frame.width) + " pixels wide is not possible");
    }
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 2;
    const std::size_t stride = frame.bytesPerLine == 0 ? rowBytes : static_cast<std::size_t>(frame.bytesPerLine);
    // A negative bytesPerLine turns into a huge stride in the cast above, so the sign is tested on
    // the original value.
    if (frame.bytesPerLine < 0 || stride < rowBytes || stride % 4 != 0) {
        return std::unexpected("the " + name + " rows of " + std::to_string(frame.bytesPerLine) +
                               " bytes do not hold pixel pairs of a frame " + std::to_string(frame.width) +
                               " pixels wide");
    }
    // The last row needs no padding behind it: 640 x 480 with a stride of 1344 needs 1344 * 479 +
    // 1280 = 645056 bytes. decodeCameraFrame has made sure the height is at least 1, so height - 1
    // cannot wrap.
    const std::size_t needed = stride * static_cast<std::size_t>(frame.height - 1) + rowBytes;
    if (frame.bytes.size() < needed) {
        return std::unexpected("the " + name + " frame holds " + std::to_string(frame.bytes.size()) + " bytes; " +
                               sizeText(frame.width, frame.height) + " needs " + std::to_string(needed));
    }
    cv::Mat bgr;
    try {
        const cv::Mat packed(frame.height, frame.width, CV_8UC2, const_cast<std::uint8_t*>(frame.bytes.data()), stride);
        cv::cvtColor(packed, bgr, code);
    } catch (const cv::Exception& e) {
        return std::unexpected("the " + name + " frame could not be converted: " + e.what());
    }
    auto image = Image::fromMat(bgr);
    if (!image) return std::unexpected("the " + name + " frame could not be converted");
    return *image;
}

}  // namespace

// Keep this list in step with the branches of decodeCameraFrame: a code named here but not handled
// there would make each of its frames fail.
bool decodesCameraFormat(std::uint32_t pixelFormat) {
    return pixelFormat == fourCharacterCode("MJPG") || pixelFormat == fourCharacterCode("JPEG") ||
           pixelFormat == fourCharacterCode("YUYV") || pixelFormat == fourCharacterCode("UYVY");
}

std::expected<Image, std::string> decodeCameraFrame(const RawCameraFrame& frame) {
    const std::string name = fourCharacterText(frame.pixelFormat);
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 1 << 16 || frame.height > 1 << 16) {
        return std::unexpected("a " + name + " frame of " + sizeText(frame.width, frame.height) +
                               " pixels is not possible");
    }
    if (frame.bytes.empty()) return std::unexpected("the " + name + " frame is empty");
    if (frame.pixelFormat == fourCharacterCode("MJPG") || frame.pixelFormat == fourCharacterCode("JPEG")) {
        return decodeJpeg(frame, name);
    }
    if (frame.pixelFormat == fourCharacterCode("YUYV")) return decodePacked(frame, name, cv::COLOR_YUV2BGR_YUYV);
    if (frame.pixelFormat == fourCharacterCode("UYVY")) return decodePacked(frame, name, cv::COLOR_YUV2BGR_UYVY);
    return std::unexpected("frames of the pixel format " + name + " are not decoded here");
}

}  // namespace tavi::platform
