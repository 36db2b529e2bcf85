/*
 * Checks the image type that holds pixels as 8-bit RGBA: how it is built from OpenCV matrices or
 * encoded bytes, and how it is converted, cropped, scaled and warped. Small synthetic images with
 * known pixels let most results be compared exactly. Operations that can fail return a result that
 * tests false, so the tests assert on it before reading pixels. Tolerances appear only where
 * rounding or interpolation may shift a value by one.
 */
#include "Tavi/platform/image/Image.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

// OpenCV indexes by row and then column, so y goes first.
cv::Vec4b pixel(const platform::Image& image, int x, int y) { return image.rgba().at<cv::Vec4b>(y, x); }

// A black opaque image with one white square, for warps and crops.
platform::Image squareImage(int side, int squareX, int squareY, int squareSide) {
    cv::Mat bgr(side, side, CV_8UC3, cv::Scalar(0, 0, 0));
    bgr(cv::Rect(squareX, squareY, squareSide, squareSide)).setTo(cv::Scalar(255, 255, 255));
    return *platform::Image::fromMat(bgr);
}

TEST(ImageTest, FromMatTakesOpenCvChannelOrderAndCopies) {
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));  // blue 10, green 20, red 30
    auto image = platform::Image::fromMat(bgr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    // This is the last pixel of a 3 by 2 image, so swapped axes would show here.
    EXPECT_EQ(pixel(*image, 2, 1), cv::Vec4b(30, 20, 10, 255));
    bgr.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(pixel(*image, 0, 0), cv::Vec4b(30, 20, 10, 255)) << "an platform::Image must not follow later writes";

    cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(pixel(*platform::Image::fromMat(bgra), 0, 0), cv::Vec4b(3, 2, 1, 4));
    cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
    EXPECT_EQ(pixel(*platform::Image::fromMat(grey), 0, 0), cv::Vec4b(77, 77, 77, 255));

    // Refused inputs: an empty matrix, floating-point channels, and three channels where RGBA
    // needs four.
    EXPECT_FALSE(platform::Image::fromMat(cv::Mat()));
    EXPECT_FALSE(platform::Image::fromMat(cv::Mat(2, 2, CV_32FC3)));
    EXPECT_FALSE(platform::Image::fromRGBA(cv::Mat(2, 2, CV_8UC3)));
}

TEST(ImageTest, ConversionsDropAlphaAndKeepColours) {
    auto image = platform::Image::filled(4, 3, 200, 100, 50);
    ASSERT_TRUE(image);
    const cv::Mat bgr = image->bgr();
    EXPECT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.at<cv::Vec3b>(2, 3), cv::Vec3b(50, 100, 200));
    const cv::Mat grey = image->grey();
    EXPECT_EQ(grey.type(), CV_8UC1);
    // The weights give 59.8 + 58.7 + 5.7 = 124.2; the tolerance of 1 allows for rounding to a
    // whole grey level.
    EXPECT_NEAR(grey.at<std::uint8_t>(0, 0), 0.299 * 200 + 0.587 * 100 + 0.114 * 50, 1.0);
    EXPECT_FALSE(platform::Image::filled(0, 3, 0, 0, 0));
}

TEST(ImageTest, DecodeAndLoadReportBadInput) {
    const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
    auto bad = platform::Image::decode(garbage);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("cannot decode"), std::string::npos);
    EXPECT_FALSE(platform::Image::decode({}));

    test::TempDir dir;
    auto missing = platform::Image::load(dir / "nope.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("nope.png"), std::string::npos);

    // A round trip through a real PNG keeps the pixels.
    const platform::Image square = squareImage(8, 2, 2, 3);
    std::vector<std::uint8_t> png;
    // The encoder expects BGR order. Dropping alpha loses nothing here, because the square is
    // opaque and decoding fills alpha with 255 again.
    ASSERT_TRUE(cv::imencode(".png", square.bgr(), png));
    auto decoded = platform::Image::decode(png);
    ASSERT_TRUE(decoded) << decoded.error();
    // The infinity norm is the largest difference in any channel, so 0 means identical pixels.
    EXPECT_EQ(cv::norm(decoded->rgba(), square.rgba(), cv::NORM_INF), 0);
}

TEST(ImageTest, CroppedWidensToWholePixelsAndClips) {
    const platform::Image square = squareImage(20, 5, 5, 4);
    struct Case {
        Rect rect;
        std::optional<cv::Rect> expected;
    };
    // Edges move outward to whole pixels and are then clipped to the 20 by 20 image. For the
    // second case x runs from 5.5 to 8.6, giving 5 to 9, and y from 4.2 to 5.7, giving 4 to 6: a 4
    // by 2 crop. A rectangle with no area inside the image gives no crop.
    const Case cases[] = {
        {{5, 5, 4, 4}, cv::Rect(5, 5, 4, 4)},   {{5.5, 4.2, 3.1, 1.5}, cv::Rect(5, 4, 4, 2)},
        {{-3, -2, 6, 5}, cv::Rect(0, 0, 3, 3)}, {{18, 18, 10, 10}, cv::Rect(18, 18, 2, 2)},
        {{9, 9, -4, -4}, cv::Rect(5, 5, 4, 4)},                                   // negative extent is standardised
        {{25, 25, 5, 5}, std::nullopt},         {{-10, 0, 10, 5}, std::nullopt},  // touches the left edge only
        {{3, 3, 0, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto crop = square.cropped(c.rect);
        // Once both sides agree on having a value, the check below for a missing crop also covers
        // reading the expected rectangle.
        ASSERT_EQ(crop.has_value(), c.expected.has_value()) << c.rect.x << "," << c.rect.y;
        if (!crop) continue;
        EXPECT_EQ(crop->width(), c.expected->width);
        EXPECT_EQ(crop->height(), c.expected->height);
        EXPECT_EQ(cv::norm(crop->rgba(), square.rgba()(*c.expected), cv::NORM_INF), 0);
    }
}

TEST(ImageTest, ScaledAveragesAreasWhenShrinking) {
    cv::Mat grey(2, 2, CV_8UC1);
    grey.at<std::uint8_t>(0, 0) = 0;
    grey.at<std::uint8_t>(0, 1) = 100;
    grey.at<std::uint8_t>(1, 0) = 100;
    grey.at<std::uint8_t>(1, 1) = 200;
    auto one = platform::Image::fromMat(grey)->scaled(1, 1);
    ASSERT_TRUE(one);
    // The mean of 0, 100, 100 and 200 is 100; picking a single corner could give 0 or 200.
    EXPECT_EQ(pixel(*one, 0, 0)[0], 100);

    auto big = platform::Image::fromMat(grey)->scaled(5, 3);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 5);
    EXPECT_EQ(big->height(), 3);
    EXPECT_FALSE(platform::Image().scaled(2, 2));
    EXPECT_FALSE(platform::Image::fromMat(grey)->scaled(0, 2));
}

TEST(ImageTest, WarpedAffineMapsContinuousCoordinatesAndLeavesTransparentBlack) {
    const platform::Image square = squareImage(100, 40, 40, 10);  // white over [40, 50)

    // A shift by whole pixels moves the square exactly; what the source does
    // not cover is transparent black.
    auto shifted = square.warpedAffine({1, 0, 0, 1, 7, -3}, 100, 100);
    ASSERT_TRUE(shifted);
    // The last two numbers shift by 7 and -3, so the square's corner moves from (40, 40) to (47,
    // 37), and the pixel to its left is still black.
    EXPECT_EQ(pixel(*shifted, 47, 37), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(pixel(*shifted, 46, 37), cv::Vec4b(0, 0, 0, 255));
    // Row 99 would come from source row 102, which does not exist, so alpha is 0. The next check
    // reads source (92, 53), black but covered, so alpha is 255.
    EXPECT_EQ(pixel(*shifted, 2, 99), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(pixel(*shifted, 99, 50), cv::Vec4b(0, 0, 0, 255));

    // Doubling puts the square on [80, 100): the edges blur the same amount on
    // both sides only when pixel centres sit at half-pixel positions.
    auto doubled = square.warpedAffine({2, 0, 0, 2, 0, 0}, 120, 120);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(pixel(*doubled, 90, 90)[0], 255);
    // The centre of pixel 79 maps back to 39.75 and that of pixel 100 to 50.25, both 5.25 from the
    // square's centre at 45, so they must blend equally.
    EXPECT_NEAR(pixel(*doubled, 79, 90)[0], pixel(*doubled, 100, 90)[0], 1);
    EXPECT_NEAR(pixel(*doubled, 80, 90)[0], pixel(*doubled, 99, 90)[0], 1);
    EXPECT_GT(pixel(*doubled, 79, 90)[0], 0);

    // An all-zero matrix has no inverse, so no output pixel could be traced back to the source.
    EXPECT_FALSE(square.warpedAffine({0, 0, 0, 0, 1, 1}, 10, 10));
    EXPECT_FALSE(square.warpedAffine({}, 0, 10));
}

TEST(ImageTest, LoadsARealPhotograph) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    auto image = platform::Image::load(faces / "John_Salley" / "000179_02159509.jpg");
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), 150);
    EXPECT_EQ(image->height(), 150);
    // JPEG carries no alpha channel, so loading must fill in full opacity.
    EXPECT_EQ(pixel(*image, 75, 75)[3], 255);
}

}  // namespace
}  // namespace tavi
