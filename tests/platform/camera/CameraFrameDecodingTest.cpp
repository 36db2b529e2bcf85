/*
 * Round-trips frames through decodeCameraFrame. A synthetic scene is encoded in memory as JPEG or
 * as YUYV, decoded again and compared with the original by mean colour difference. A second test
 * passes malformed frames and compares the start of each error message with the expected text. The
 * YUYV packer is written out by hand here, so the decoder is checked against independent
 * arithmetic.
 */
#include "Tavi/platform/camera/linux/CameraFrameDecoding.hpp"
#include "Tavi/platform/camera/CameraDevices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tavi::platform {
namespace {

const std::uint32_t kMJPG = fourCharacterCode("MJPG");
const std::uint32_t kYUYV = fourCharacterCode("YUYV");

// A frame with colour in it: a gradient with a red, a green and a blue block.
cv::Mat scene(int width, int height) {
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Channels are in OpenCV's blue, green, red order. Multiplying before dividing keeps
            // the integer gradient: at width 640 blue runs from 60 to 179, whereas x / width on
            // its own would be 0 throughout.
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + 120 * x / width),
                                                static_cast<uchar>(80 + 100 * y / height), 120);
        }
    }
    // At 640 x 480 this red block covers columns 80 to 185 and rows 120 to 279; the decoding test
    // samples a pixel inside it, so moving it means moving that sample.
    cv::rectangle(bgr, cv::Rect(width / 8, height / 4, width / 6, height / 3), cv::Scalar(30, 30, 220), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(width / 3, height / 4, width / 6, height / 3), cv::Scalar(30, 200, 30), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(width / 2 + width / 12, height / 4, width / 6, height / 3), cv::Scalar(210, 40, 30),
                  cv::FILLED);
    return bgr;
}

// JPEG is lossy, so a decoded frame comes close to the scene but does not equal it.
std::vector<std::uint8_t> mjpgOf(const cv::Mat& bgr) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return bytes;
}

// YUYV as a camera packs it (BT.601, studio range), rows `stride` bytes apart.
std::vector<std::uint8_t> yuyvOf(const cv::Mat& bgr, int stride) {
    // The filler is non-zero so that padding read as pixels changes the picture and shows up in
    // the comparison.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * bgr.rows, 0xAB);
    auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < bgr.rows; ++y) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * stride;
        // Two pixels are handled at a time and x + 1 is read without a check, so the width must be
        // even.
        for (int x = 0; x < bgr.cols; x += 2) {
            double u = 0;
            double v = 0;
            for (int k = 0; k < 2; ++k) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x + k);
                const double b = p[0], g = p[1], r = p[2];
                // The byte order is Y0 U Y1 V: brightness goes to the even bytes, one per pixel,
                // and the pair shares the averaged U and V. For two pixels of the red block (blue
                // 30, green 30, red 220) this gives Y 91, U 100 and V 211, stored as 91 100 91
                // 211.
                row[2 * (x + k)] = clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
                u += (128 - 0.148 * r - 0.291 * g + 0.439 * b) / 2;
                v += (128 + 0.439 * r - 0.368 * g - 0.071 * b) / 2;
            }
            row[2 * x + 1] = clamp(u);
            row[2 * x + 3] = clamp(v);
        }
    }
    return bytes;
}

// Averages the absolute difference over all pixels and the three channels, in levels of 0 to 255.
// Both pictures must have the same size and type, or absdiff throws.
double meanDifference(const Image& image, const cv::Mat& bgr) {
    cv::Mat difference;
    cv::absdiff(image.bgr(), bgr, difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3;
}

TEST(CameraFrameDecodingTest, DecodesRecordedMjpgAndYuyvFramesToTheirColours) {
    const cv::Mat original = scene(640, 480);
    const auto mjpg = mjpgOf(original);
    // 640 pixels at two bytes each make 1280 bytes; the padded variant below adds 64 filler bytes
    // to every row.
    const auto packed = yuyvOf(original, 1280);
    const auto padded = yuyvOf(original, 1344);  // rows padded to a 64-byte line
    auto withPadding = mjpg;
    // Zeros after the end of the JPEG data must not make the frame count as damaged.
    withPadding.resize(mjpg.size() + 4096, 0);
    struct Case {
        const char* name;
        RawCameraFrame frame;
    };
    // A stride of 0 stands for tightly packed rows, so the same bytes must decode alike with 0 and
    // with 1280.
    const std::vector<Case> cases = {
        {"MJPG", {kMJPG, 640, 480, 0, mjpg}},
        {"MJPG padded with zeros after its end", {kMJPG, 640, 480, 0, withPadding}},
        {"YUYV, rows packed", {kYUYV, 640, 480, 0, packed}},
        {"YUYV, rows packed, stride given", {kYUYV, 640, 480, 1280, packed}},
        {"YUYV, padded rows", {kYUYV, 640, 480, 1344, padded}},
    };
    for (const auto& c : cases) {
        auto image = decodeCameraFrame(c.frame);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        EXPECT_EQ(image->width(), 640) << c.name;
        EXPECT_EQ(image->height(), 480) << c.name;
        // Four levels leave room for JPEG loss, shared chroma and rounding, while a shifted row or
        // swapped channels would alter the scene far more.
        EXPECT_LT(meanDifference(*image, original), 4.0) << c.name;
        // The red block stays red: the channels are not swapped.
        const cv::Vec3b red = image->bgr().at<cv::Vec3b>(480 / 4 + 40, 640 / 8 + 40);
        EXPECT_GT(red[2], 180) << c.name;
        EXPECT_LT(red[0], 80) << c.name;
    }
    EXPECT_TRUE(decodesCameraFormat(kMJPG) && decodesCameraFormat(kYUYV));
    EXPECT_FALSE(decodesCameraFormat(fourCharacterCode("GREY")) || decodesCameraFormat(fourCharacterCode("H264")));
}

// Whatever arrives, a frame that cannot be right is an error that says why,
// and nothing is read outside the buffer (the sanitizers watch).
TEST(CameraFrameDecodingTest, BadFramesGiveAClearErrorAndNoCrash) {
    const cv::Mat original = scene(640, 480);
    const auto mjpg = mjpgOf(original);
    const auto small = mjpgOf(scene(320, 240));
    const auto packed = yuyvOf(original, 1280);
    const std::vector<std::uint8_t> truncated(mjpg.begin(), mjpg.begin() + static_cast<long>(mjpg.size() / 2));
    std::vector<std::uint8_t> scrambled = mjpg;
    // The first 200 bytes and the last two stay as they were, so the frame still begins and ends
    // like a JPEG while the data between is corrupted.
    for (std::size_t i = 200; i + 2 < scrambled.size(); i += 7) scrambled[i] = 0xFF;
    const std::vector<std::uint8_t> noise(4096, 0x5A);
    struct Case {
        const char* name;
        RawCameraFrame frame;
        // Compared as a prefix, so some entries below leave out the end of the message.
        std::string error;
    };
    // The byte counts follow from two bytes per pixel: 640 x 480 needs 614400, one row less leaves
    // 613120, and 1280 x 720 needs 1843200. A usable stride is even and at least twice the width,
    // which rules out 1281, 640 and -1280.
    const std::vector<Case> cases = {
        {"a truncated MJPG frame", {kMJPG, 640, 480, 0, truncated}, "the MJPG frame is cut short or not a JPEG image"},
        {"bytes that are no JPEG", {kMJPG, 640, 480, 0, noise}, "the MJPG frame is cut short or not a JPEG image"},
        {"an MJPG frame of another size", {kMJPG, 640, 480, 0, small},
         "the MJPG frame is 320 x 240, not the 640 x 480 the camera was set to"},
        {"a YUYV frame too short for its size", {kYUYV, 640, 480, 0, std::span(packed).first(packed.size() - 1280)},
         "the YUYV frame holds 613120 bytes; 640 x 480 needs 614400"},
        {"a YUYV frame of a larger size than it holds", {kYUYV, 1280, 720, 0, packed},
         "the YUYV frame holds 614400 bytes; 1280 x 720 needs 1843200"},
        {"an odd stride", {kYUYV, 640, 480, 1281, packed}, "the YUYV rows of 1281 bytes do not hold pixel pairs"},
        {"a stride shorter than a row", {kYUYV, 640, 480, 640, packed}, "the YUYV rows of 640 bytes do not hold"},
        {"a negative stride", {kYUYV, 640, 480, -1280, packed}, "the YUYV rows of -1280 bytes do not hold"},
        {"an odd width", {kYUYV, 639, 480, 0, packed}, "a YUYV frame 639 pixels wide is not possible"},
        {"no size", {kYUYV, 0, 480, 0, packed}, "a YUYV frame of 0 x 480 pixels is not possible"},
        {"no bytes", {kMJPG, 640, 480, 0, {}}, "the MJPG frame is empty"},
        {"a format decoded elsewhere", {fourCharacterCode("GREY"), 640, 480, 0, packed},
         "frames of the pixel format GREY are not decoded here"},
    };
    for (const auto& c : cases) {
        auto image = decodeCameraFrame(c.frame);
        ASSERT_FALSE(image) << c.name;
        EXPECT_TRUE(image.error().starts_with(c.error)) << c.name << ": " << image.error();
    }
    // A whole JPEG whose data is damaged decodes to something or fails; it never crashes.
    auto damaged = decodeCameraFrame({kMJPG, 640, 480, 0, scrambled});
    // Either outcome is accepted, since a JPEG decoder may conceal damage; a failure just has to
    // carry a message.
    if (!damaged) {
        EXPECT_FALSE(damaged.error().empty());
    }
}

}  // namespace
}  // namespace tavi::platform
