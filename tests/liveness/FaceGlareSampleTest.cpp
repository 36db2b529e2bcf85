#include "Tavi/liveness/FaceGlareSample.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "Tavi/recognition/CameraFrame.hpp"
#include "tests/support/FailingMatAllocator.hpp"

namespace tavi {
namespace {

const cv::Scalar kSkin{200, 150, 120, 255};
const cv::Scalar kWhite{255, 255, 255, 255};

// A frame whose source is `scale` times the analysis image, with white
// rectangles (given in source pixels) on skin.
CameraFrame frame(int width, int height, int scale, std::initializer_list<cv::Rect> highlights = {}) {
    cv::Mat source(height * scale, width * scale, CV_8UC4, kSkin);
    for (const cv::Rect& r : highlights) cv::rectangle(source, r, kWhite, cv::FILLED);
    cv::Mat analysis;
    cv::resize(source, analysis, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    CameraFrame f;
    f.id = 1;
    f.image = *platform::Image::fromRGBA(analysis);
    f.source = *platform::Image::fromRGBA(source);
    f.sourceSize = f.source.size();
    return f;
}

// Landmark regions written in pixels of the analysis image, stored normalised
// with a bottom-left origin as the vision layer hands them out.
platform::FaceLandmarkRegion2D region(std::vector<Point> pixels, Size image) {
    for (Point& p : pixels) p = {p.x / image.width, (image.height - p.y) / image.height};
    return platform::FaceLandmarkRegion2D(std::move(pixels));
}

DetectedFace faceIn(const CameraFrame& f, Rect box, bool withEyeBand) {
    DetectedFace face;
    face.boundingBox = box;
    face.imageSize = f.image.size();
    if (withEyeBand) {
        // Brows at y = 100, eyes down to y = 118: the band runs from 94.6 to 136.
        const Size s = face.imageSize;
        platform::FaceLandmarks2D::Regions r;
        r.leftEyebrow = region({{120, 102}, {130, 100}, {140, 102}}, s);
        r.rightEyebrow = region({{180, 102}, {190, 100}, {200, 102}}, s);
        r.leftEye = region({{122, 110}, {130, 106}, {138, 110}, {130, 118}}, s);
        r.rightEye = region({{182, 110}, {190, 106}, {198, 110}, {190, 118}}, s);
        face.landmarks = std::make_shared<platform::FaceLandmarks2D>(r);
    }
    return face;
}

TEST(FaceGlareSample, MeasuresTheFaceCropOfTheFullResolutionSource) {
    // Face (100, 60, 120, 150) in a 320 x 240 image: 480 x 600 source pixels,
    // scaled by 448 / 600 to 358 x 448. A 120 x 80 highlight on the cheek.
    const CameraFrame f = frame(320, 240, 4, {cv::Rect(480, 600, 120, 80)});
    const auto sample = faceGlareSample(f.image, f.source, faceIn(f, {100, 60, 120, 150}, true), f.sourceSize);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->cropPixelWidth, 358);
    // About 120 * 80 * (448 / 600)^2 highlight pixels of 358 * 448 less the eye band.
    const double band = 358 * (41.4 / 150 * 448);
    EXPECT_NEAR(sample->specularFraction, 120 * 80 * (448.0 / 600) * (448.0 / 600) / (358 * 448 - band), 0.004);
    EXPECT_GT(sample->specularClusterRatio, 0.25f);  // one patch over a few grid cells
}

TEST(FaceGlareSample, LeavesTheEyeBandOut) {
    // A highlight across the eyes (y 100-125 in the analysis image).
    const CameraFrame f = frame(320, 240, 4, {cv::Rect(420, 400, 400, 100)});
    const Rect box{100, 60, 120, 150};
    const auto withBand = faceGlareSample(f.image, f.source, faceIn(f, box, true), f.sourceSize);
    const auto withoutLandmarks = faceGlareSample(f.image, f.source, faceIn(f, box, false), f.sourceSize);
    ASSERT_TRUE(withBand && withoutLandmarks);
    EXPECT_EQ(withBand->specularFraction, 0);
    EXPECT_GT(withoutLandmarks->specularFraction, 0.05f);
}

TEST(FaceGlareSample, LongerSideIsKeptAt448) {
    struct Case {
        Rect box;  // source and analysis image are the same size here
        double width;
    };
    const Case cases[] = {
        {{10, 10, 900, 600}, 448},  // scaled by 448 / 900
        {{10, 10, 600, 900}, 299},  // 600 * 448 / 900 = 298.7
        {{10, 10, 400, 300}, 400},  // small enough as it is
        {{10, 10, 448, 300}, 448},  // the limit is strict: not scaled
    };
    const CameraFrame f = frame(1000, 1000, 1, {cv::Rect(0, 0, 1000, 1000)});  // white everywhere
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box.width);
        const auto sample = faceGlareSample(f.image, f.source, faceIn(f, c.box, false), f.sourceSize);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->cropPixelWidth, c.width);
        EXPECT_FLOAT_EQ(sample->specularFraction, 1);
    }
}

TEST(FaceGlareSample, BoxIsClippedToTheImage) {
    // Half the box hangs off the left edge: only (0, 60, 50, 150) is measured.
    const CameraFrame f = frame(320, 240, 2, {cv::Rect(0, 120, 100, 300)});
    const auto sample = faceGlareSample(f.image, f.source, faceIn(f, {-50, 60, 100, 150}, false), f.sourceSize);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->cropPixelWidth, 100);
    EXPECT_FLOAT_EQ(sample->specularFraction, 1);
}

TEST(FaceGlareSample, NothingToMeasure) {
    const CameraFrame f = frame(320, 240, 2);
    struct Case {
        const char* name;
        platform::Image image;
        Rect box;
    };
    const Case cases[] = {
        {"empty image", platform::Image{}, {10, 10, 50, 50}},
        {"box outside the image", f.image, {400, 10, 50, 50}},
        {"box without width", f.image, {10, 10, 0, 50}},
        {"box touching the edge only", f.image, {320, 10, 30, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(faceGlareSample(c.image, f.source, faceIn(f, c.box, false), f.sourceSize).has_value());
    }
    EXPECT_FALSE(
        faceGlareSample(f.image, platform::Image{}, faceIn(f, {10, 10, 50, 50}, false), f.sourceSize).has_value());
    EXPECT_FALSE(faceGlareSample(f.image, f.source, faceIn(f, {10, 10, 50, 50}, false), Size{}).has_value());
}

// Scaling the crop goes through OpenCV: a failure there is no sample for that
// frame, never an exception out of the frame's analysis.
TEST(FaceGlareSample, LibraryFailuresGiveNoSample) {
    const CameraFrame f = frame(1000, 1000, 1, {cv::Rect(0, 0, 1000, 1000)});
    const DetectedFace face = faceIn(f, {10, 10, 900, 600}, false);
    std::size_t missing = 0;
    const std::size_t injected = test::sweepAllocationFailures(
        [&] {
            std::optional<GlareSample> sample;
            EXPECT_NO_THROW(sample = faceGlareSample(f.image, f.source, face, f.sourceSize));
            if (!sample) ++missing;
        },
        test::FailingMatAllocator::Failure::badAlloc);
    EXPECT_GT(injected, 0u);
    EXPECT_EQ(missing, injected);
    EXPECT_TRUE(faceGlareSample(f.image, f.source, face, f.sourceSize));
}

}  // namespace
}  // namespace tavi
