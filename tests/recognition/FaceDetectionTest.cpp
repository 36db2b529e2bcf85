/*
 * Checks that detectFaces turns the analyzer's observations into DetectedFace values in the same
 * order and hands its error on untouched. Boxes arrive as fractions with the origin at the bottom
 * left and leave as pixels counted from the top left. The other measurements are carried over, and
 * those not measured stay empty.
 */
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/platform/vision/fake/FakeFaceAnalyzer.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

using platform::FaceObservation;
using platform::FakeFaceAnalyzer;
using platform::VisionError;

// The tolerance absorbs rounding from scaling fractions such as 0.1, which have no exact binary
// form.
void expectRect(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(FaceDetectionTest, PixelBoxesFollowTheNormalisedBoxesWithTheOriginFlipped) {
    struct Case {
        Rect normalized;
        Rect pixels;
    };
    const Size size{400, 200};
    const Case cases[] = {
        {{0.25, 0.5, 0.5, 0.25}, {100, 50, 200, 50}},
        {{0.1, 0.0, 0.2, 0.3}, {40, 140, 80, 60}},    // touching the bottom edge: y = H - n.height·H
        {{0.0, 0.7, 0.2, 0.3}, {0, 0, 80, 60}},       // touching the top edge
        {{-0.1, 0.9, 0.3, 0.3}, {-40, -40, 120, 60}}  // reaching outside stays outside
    };
    // At 400x200 the first box gives y = 200 * (1 - 0.5 - 0.25) = 50. The last gives 200 * (1 -
    // 0.9 - 0.3) = -40, so nothing may be clamped to the image.
    for (const Case& c : cases) expectRect(pixelBoundingBox(c.normalized, size), c.pixels);
}

TEST(FaceDetectionTest, ReportsEveryFaceInOrderWithWhatTheVisionLayerGave) {
    auto landmarks = std::make_shared<const platform::FaceLandmarks2D>();
    std::vector<FaceObservation> observations{
        {.boundingBox = {0.5, 0.5, 0.25, 0.25},
         .captureQuality = 0.7f,
         .yaw = 0.1f,
         .roll = -0.2f,
         .pitch = 0.05f,
         .landmarks = landmarks},
        {.boundingBox = {0.0, 0.0, 0.1, 0.1}},  // nothing measured
    };
    const FakeFaceAnalyzer analyzer(observations);
    const platform::Image image = *platform::Image::filled(200, 100, 1, 2, 3);
    auto faces = detectFaces(analyzer, image);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 2u);
    const DetectedFace& first = (*faces)[0];
    expectRect(first.boundingBox, {100, 25, 50, 25});
    // The normalised box is kept as given, with y still counted from the bottom.
    EXPECT_EQ(first.normalizedBoundingBox, (Rect{0.5, 0.5, 0.25, 0.25}));
    EXPECT_EQ(first.quality, 0.7f);
    EXPECT_EQ(first.yaw, 0.1f);
    EXPECT_EQ(first.roll, -0.2f);
    EXPECT_EQ(first.pitch, 0.05f);
    EXPECT_EQ(first.landmarks, landmarks) << "copies share the landmarks";
    EXPECT_EQ(first.imageSize, (Size{200, 100}));

    const DetectedFace& second = (*faces)[1];
    expectRect(second.boundingBox, {0, 90, 20, 10});
    // Empty, not 0: a measured angle of 0 and no measurement must stay distinguishable.
    EXPECT_FALSE(second.quality);
    EXPECT_FALSE(second.yaw);
    EXPECT_FALSE(second.roll);
    EXPECT_FALSE(second.pitch);
    EXPECT_FALSE(second.landmarks);
}

TEST(FaceDetectionTest, NoFacesIsAnEmptyListAndFailuresPassUnchanged) {
    const platform::Image image = *platform::Image::filled(112, 112, 128, 128, 128);
    const FakeFaceAnalyzer none(std::vector<FaceObservation>{});
    auto empty = detectFaces(none, image);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Finding no face is a success, and the analyzer is asked once, with no second try.
    EXPECT_EQ(none.calls(), 1);

    const FakeFaceAnalyzer failing(std::unexpected(VisionError{"detector exploded"}));
    auto failed = detectFaces(failing, image);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), VisionError{"detector exploded"});
}

}  // namespace
}  // namespace tavi
