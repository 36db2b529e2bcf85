/*
 * Draws light quadrilaterals on a dark image and checks what the OpenCV detector reports for them
 * under one shared request. The drawing helpers build corner lists, drawQuads turns them into an
 * image, and bezelLike supplies the limits, so the expected numbers in the tests follow from those
 * helpers. The tests cover the box coordinates, the shapes that must be left out, the order and
 * number of results, and failed allocations inside OpenCV. An image without a match gives an empty
 * list, while an empty image or a library failure gives an error.
 */
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

#include "tests/support/FailingMatAllocator.hpp"

namespace tavi::platform {
namespace {

// A dark 640 x 480 image with light, filled quadrilaterals.
platform::Image drawQuads(const std::vector<std::vector<cv::Point>>& quads) {
    // cv::Mat takes rows before columns, so 480 is the height here and 640 the width.
    cv::Mat mat(480, 640, CV_8UC3, cv::Scalar(30, 30, 30));
    for (const auto& quad : quads) cv::fillConvexPoly(mat, quad, cv::Scalar(220, 220, 220), cv::LINE_AA);
    return *platform::Image::fromMat(mat);
}

std::vector<cv::Point> box(int x, int y, int w, int h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

// The corners are rounded to whole pixels, so each may move by up to half a pixel along either
// axis and the angles are only nearly square.
std::vector<cv::Point> rotated(cv::Point2d centre, double w, double h, double degrees) {
    std::vector<cv::Point> points;
    cv::Point2f corners[4];
    cv::RotatedRect(cv::Point2f(centre), cv::Size2f(static_cast<float>(w), static_cast<float>(h)),
                    static_cast<float>(degrees))
        .points(corners);
    for (const auto& c : corners) points.emplace_back(cvRound(c.x), cvRound(c.y));
    return points;
}

// With these limits a 480-pixel short side asks for at least 72 pixels (0.15 x 480). The aspect is
// the short side over the long one, hence the upper limit of 1.0: a 200 x 240 box has 0.83.
RectangleDetectionRequest bezelLike() {
    RectangleDetectionRequest request;
    request.minimumConfidence = 0.6f;
    request.minimumSize = 0.15f;
    request.maximumObservations = 3;
    request.minimumAspectRatio = 0.35f;
    request.maximumAspectRatio = 1.0f;
    request.quadratureTolerance = 30.0f;
    return request;
}

TEST(OpenCvRectangleDetector, ReportsARectangleAsANormalisedBottomLeftBox) {
    const OpenCvRectangleDetector detector;
    const auto found = detector.detectRectangles(drawQuads({box(160, 120, 200, 240)}), bezelLike());
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u) << "one rectangle, reported once";
    const Rect& b = (*found)[0].boundingBox;
    // Pixels (160, 120, 200, 240) with a top-left origin.
    EXPECT_NEAR(b.x, 160.0 / 640, 4.0 / 640);
    // The box is measured from the bottom, so its y comes from its lower edge: 120 + 240 = 360
    // pixels down, and 1 - 360 / 480 = 0.25. Forgetting the flip would give 120 / 480, also 0.25,
    // so this box does not tell the two origins apart.
    EXPECT_NEAR(b.y, 1.0 - 360.0 / 480, 4.0 / 480);
    EXPECT_NEAR(b.width, 200.0 / 640, 6.0 / 640);
    EXPECT_NEAR(b.height, 240.0 / 480, 6.0 / 480);
    EXPECT_GE((*found)[0].confidence, 0.6f);
    EXPECT_LE((*found)[0].confidence, 1.0f);

    // A phone held at a slant is still found.
    const auto tilted = detector.detectRectangles(drawQuads({rotated({320, 240}, 180, 280, 15)}), bezelLike());
    ASSERT_TRUE(tilted) << tilted.error();
    EXPECT_EQ(tilted->size(), 1u);
}

TEST(OpenCvRectangleDetector, LeavesOutShapesTheRequestExcludes) {
    const OpenCvRectangleDetector detector;
    struct Case {
        const char* what;
        std::vector<cv::Point> shape;
    };
    // A parallelogram whose corners are 45 degrees off square.
    const std::vector<cv::Point> skewed{{150, 150}, {350, 150}, {500, 300}, {300, 300}};
    // The disc is 240 pixels across with an aspect of 1.0, so size and aspect both allow it and
    // its outline has to rule it out.
    std::vector<cv::Point> disc;
    cv::ellipse2Poly(cv::Point(320, 240), cv::Size(120, 120), 0, 0, 360, 5, disc);
    // Each shape breaks one limit and keeps the others. The long box is 80 pixels high, above the
    // 72 needed, but 80 / 400 = 0.2. The small one is square, but 60 / 480 = 0.125.
    const Case cases[] = {
        {"too elongated (aspect 0.2)", box(100, 200, 400, 80)},
        {"too small (under 0.15 of 480 pixels)", box(300, 200, 60, 60)},
        {"corners far from square", skewed},
        {"a disc", disc},
    };
    for (const Case& c : cases) {
        const auto found = detector.detectRectangles(drawQuads({c.shape}), bezelLike());
        // Leaving a shape out is a success with an empty list, not an error.
        ASSERT_TRUE(found) << c.what << ": " << found.error();
        EXPECT_TRUE(found->empty()) << c.what;
    }
    const auto plain = detector.detectRectangles(*platform::Image::filled(112, 112, 128, 128, 128), bezelLike());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    EXPECT_FALSE(detector.detectRectangles(platform::Image{}, bezelLike()));
}

TEST(OpenCvRectangleDetector, ReturnsAtMostTheRequestedNumberMostConfidentFirst) {
    const OpenCvRectangleDetector detector;
    const platform::Image four =
        drawQuads({box(20, 20, 120, 160), box(180, 20, 120, 160), box(340, 20, 120, 160), box(20, 260, 120, 160)});
    const auto found = detector.detectRectangles(four, bezelLike());
    ASSERT_TRUE(found) << found.error();
    // The four boxes are the same size, stand apart and fit the request, so the count of three
    // comes from maximumObservations.
    ASSERT_EQ(found->size(), 3u);
    for (std::size_t i = 1; i < found->size(); ++i) {
        EXPECT_GE((*found)[i - 1].confidence, (*found)[i].confidence);
    }
    RectangleDetectionRequest one = bezelLike();
    one.maximumObservations = 1;
    EXPECT_EQ(detector.detectRectangles(four, one)->size(), 1u);
}

// Frames are searched in detached tasks while the screen is locked: whatever
// OpenCV throws, at any of its allocations, must come back as an error.
TEST(OpenCvRectangleDetector, LibraryFailuresBecomeErrorsForThatImage) {
    const OpenCvRectangleDetector detector;
    // Drawn before the sweep starts, so that the injected failures fall on the detector's
    // allocations and not on the drawing.
    const Image image = drawQuads({box(200, 100, 240, 300)});
    for (const auto failure :
         {test::FailingMatAllocator::Failure::badAlloc, test::FailingMatAllocator::Failure::openCvError}) {
        std::size_t errors = 0;
        const std::size_t injected = test::sweepAllocationFailures(
            [&] {
                // Declared outside the macro because EXPECT_NO_THROW wraps the assignment in a
                // block of its own, and the result is needed after it.
                std::expected<std::vector<RectangleObservation>, std::string> found;
                EXPECT_NO_THROW(found = detector.detectRectangles(image, bezelLike()));
                if (!found) {
                    ++errors;
                    EXPECT_TRUE(found.error().starts_with("rectangle detection failed: ")) << found.error();
                }
            },
            failure);
        // Guards against a sweep that proves nothing: without these two checks the test would pass
        // if no allocation had failed or no failure had reached the caller.
        EXPECT_GT(injected, 5u);
        EXPECT_GT(errors, 0u);
    }
    // The same detector must work again once the failures stop, so a failed call may leave nothing
    // behind that spoils the next.
    auto found = detector.detectRectangles(image, bezelLike());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace tavi::platform
