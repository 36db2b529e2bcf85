#include "Tavi/liveness/GlareMeasure.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace tavi {
namespace {

// An RGBA image of one colour with rectangles of another drawn on it.
platform::Image drawn(int width, int height, cv::Scalar background,
                      std::initializer_list<std::pair<cv::Rect, cv::Scalar>> patches = {}) {
    cv::Mat rgba(height, width, CV_8UC4, background);
    for (const auto& [rect, colour] : patches) cv::rectangle(rgba, rect, colour, cv::FILLED);
    return *platform::Image::fromRGBA(rgba);
}

const cv::Scalar kBlack{0, 0, 0, 255};
const cv::Scalar kGlareWhite{255, 255, 255, 255};
const cv::Scalar kGlareSkin{200, 150, 120, 255};

TEST(GlareMeasure, PureWhiteIsAllSpecularAndSpreadEvenly) {
    auto sample = measureGlare(*platform::Image::filled(16, 16, 255, 255, 255));
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->cropPixelWidth, 16);
    EXPECT_FLOAT_EQ(sample->specularFraction, 1);
    EXPECT_FLOAT_EQ(sample->specularClusterRatio, 4.0f / 256.0f);
}

TEST(GlareMeasure, BlackImageAndSingleWhitePixel) {
    auto black = measureGlare(drawn(20, 10, kBlack));
    ASSERT_TRUE(black.has_value());
    EXPECT_EQ(black->specularFraction, 0);
    EXPECT_EQ(black->specularClusterRatio, 0);

    auto one = measureGlare(drawn(20, 10, kBlack, {{cv::Rect(7, 3, 1, 1), kGlareWhite}}));
    ASSERT_TRUE(one.has_value());
    EXPECT_FLOAT_EQ(one->specularFraction, 1.0f / 200.0f);
    EXPECT_FLOAT_EQ(one->specularClusterRatio, 1);
}

TEST(GlareMeasure, SpecularNeedsBrightAndColourless) {
    struct Case {
        int r, g, b, a;
        bool specular;
    };
    const Case cases[] = {
        {240, 240, 240, 255, true},   // light grey
        {230, 230, 230, 255, false},  // luma below 235
        {255, 255, 200, 255, false},  // bright cream: |Cb - 128| about 27.5
        {255, 245, 245, 255, true},   // slightly warm white, chroma within 10
        {255, 255, 255, 0, false},    // transparent reads as black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b << "," << c.a);
        auto sample = measureGlare(*platform::Image::filled(4, 4, c.r, c.g, c.b, c.a));
        ASSERT_TRUE(sample.has_value());
        EXPECT_FLOAT_EQ(sample->specularFraction, c.specular ? 1 : 0);
    }
}

TEST(GlareMeasure, OneLargeHighlightIsClusteredWhileScatteredShineIsNot) {
    // A printed face under a lamp: one 16 x 16 highlight in a 64 x 64 skin image.
    auto patch = measureGlare(drawn(64, 64, kGlareSkin, {{cv::Rect(8, 8, 8, 8), kGlareWhite}}));
    ASSERT_TRUE(patch.has_value());
    EXPECT_FLOAT_EQ(patch->specularFraction, 64.0f / 4096.0f);
    EXPECT_FLOAT_EQ(patch->specularClusterRatio, 1);

    // Skin: the same amount of shine as single pixels, one in each grid cell.
    cv::Mat skin(64, 64, CV_8UC4, kGlareSkin);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) skin.at<cv::Vec4b>(r * 8 + 3, c * 8 + 5) = cv::Vec4b(250, 250, 250, 255);
    auto scattered = measureGlare(*platform::Image::fromRGBA(skin));
    ASSERT_TRUE(scattered.has_value());
    EXPECT_FLOAT_EQ(scattered->specularFraction, 64.0f / 4096.0f);
    EXPECT_FLOAT_EQ(scattered->specularClusterRatio, 1.0f / 64.0f);

    auto plain = measureGlare(drawn(64, 64, kGlareSkin));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->specularFraction, 0);
}

TEST(GlareMeasure, ExcludedArea) {
    // 10 x 10, white top half, black bottom half.
    const platform::Image image = drawn(10, 10, kBlack, {{cv::Rect(0, 0, 10, 5), kGlareWhite}});
    struct Case {
        const char* name;
        std::optional<Rect> excluding;
        float fraction;
    };
    const Case cases[] = {
        {"nothing excluded", std::nullopt, 50.0f / 100.0f},
        {"top half skipped entirely", Rect{0, 0, 1, 0.5}, 0},
        {"given with negative extent", Rect{1, 0.5, -1, -0.5}, 0},
        // Left edge at 2.5 px starts at column 3: 7 columns of 5 rows skipped, 15 white left.
        {"half pixel goes away from zero", Rect{0.25, 0, 0.75, 0.5}, 15.0f / 65.0f},
        // A negative x starts at column 0: columns 0-4 of the top rows skipped.
        {"negative x clipped to column 0", Rect{-0.3, 0, 0.8, 0.5}, 25.0f / 75.0f},
        // Rows 0-4 have centres 0.5-4.5; an area from y = 0.06 to 0.44 (0.6 to 4.4 px) covers rows 1-3.
        {"rows by their centres", Rect{0, 0.06, 1, 0.38}, 20.0f / 70.0f},
        {"outside the image", Rect{1.5, 0, 0.5, 1}, 50.0f / 100.0f},
        {"covering no pixel centre", Rect{0, 0.01, 1, 0.03}, 50.0f / 100.0f},
        {"the whole image", Rect{0, 0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sample = measureGlare(image, c.excluding);
        ASSERT_TRUE(sample.has_value());
        EXPECT_FLOAT_EQ(sample->specularFraction, c.fraction);
    }
}

TEST(GlareMeasure, GridCellsAreSpansOfImageRowsNotOfCountedPixels) {
    // White everywhere; the excluded left half leaves the right half's 4 x 8 cells.
    auto sample = measureGlare(*platform::Image::filled(16, 16, 255, 255, 255), Rect{0, 0, 0.5, 1});
    ASSERT_TRUE(sample.has_value());
    EXPECT_FLOAT_EQ(sample->specularFraction, 1);
    EXPECT_FLOAT_EQ(sample->specularClusterRatio, 4.0f / 128.0f);
}

TEST(GlareMeasure, ImageWithoutPixelsGivesNone) { EXPECT_FALSE(measureGlare(platform::Image{}).has_value()); }

}  // namespace
}  // namespace tavi
