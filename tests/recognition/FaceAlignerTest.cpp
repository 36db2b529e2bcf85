/*
 * Checks how a detected face becomes a 112x112 image, by drawing one white disc at a known image
 * point, aligning, and measuring where the brightness ends up. The disc is drawn and measured in
 * the same continuous coordinates, so positions can be compared to a fraction of a pixel. The
 * tests go down the tiers: five points, then the eyes alone, then a padded crop of the bounding
 * box, and no result when that crop misses the image.
 */
#include "Tavi/recognition/FaceAligner.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tests/recognition/SyntheticLandmarks.hpp"

namespace tavi {
namespace {

using platform::FaceLandmarks2D;
using test::regionAt;

// Width and height differ so that swapped axes show up. Landmarks, face and disc image must all
// use this size.
constexpr Size kSize{400, 300};

// A black image with one white disc.
platform::Image discAt(Point p, Size size = kSize) {
    cv::Mat bgr(static_cast<int>(size.height), static_cast<int>(size.width), CV_8UC3, cv::Scalar(0, 0, 0));
    // Four fractional bits: OpenCV would otherwise round the centre to a pixel.
    const cv::Point centre(static_cast<int>(std::lround((p.x - 0.5) * 16)),
                           static_cast<int>(std::lround((p.y - 0.5) * 16)));
    // Centre and radius both carry the four fractional bits, so 3 * 16 is a radius of 3 pixels.
    // Pixel i spans i to i + 1 with its centre at i + 0.5, hence the 0.5 taken off above: x = 200
    // becomes 199.5 * 16 = 3192.
    cv::circle(bgr, centre, 3 * 16, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA, 4);
    return *platform::Image::fromMat(bgr);
}

// Brightness-weighted centre of the output, in continuous coordinates.
Point brightCentre(const platform::Image& image) {
    const cv::Mat grey = image.grey();
    const cv::Moments m = cv::moments(grey);
    // Moments count in pixel indices, so 0.5 is added back. An output without the disc has m00 = 0
    // and gives NaN, which no EXPECT_NEAR accepts.
    return {m.m10 / m.m00 + 0.5, m.m01 / m.m00 + 0.5};
}

// The template carried by scale 2, rotation 0.2 rad and a shift: a face whose
// five points a similarity maps exactly onto the template.
std::vector<Point> facePoints() {
    std::vector<Point> out;
    // c and s hold scale and rotation together. The middle of the output square, (56, 56), goes to
    // about (237.5, 152.0), inside the 400x300 image.
    const double c = 2 * std::cos(0.2);
    const double s = 2 * std::sin(0.2);
    for (const Point& t : FaceAligner::arcFaceTemplate)
        out.push_back({c * t.x - s * t.y + 150, s * t.x + c * t.y + 20});
    return out;
}

DetectedFace faceWith(FaceLandmarks2D::Regions regions, Rect box = {100, 40, 200, 220}) {
    DetectedFace face;
    face.boundingBox = box;
    face.imageSize = kSize;
    face.landmarks = std::make_shared<const FaceLandmarks2D>(std::move(regions));
    return face;
}

// Regions for the five points; the eye on the image's right is named left on
// purpose: only x decides which template point an eye meets.
FaceLandmarks2D::Regions fiveParts(const std::vector<Point>& p) {
    // The extra lip point lies halfway between the corners in x and 8 pixels lower, so picking
    // corners by smallest and largest x must pass it over.
    const Point lipBelow{(p[3].x + p[4].x) / 2, (p[3].y + p[4].y) / 2 + 8};
    return {.leftEye = regionAt({p[1]}, kSize),
            .rightEye = regionAt({p[0]}, kSize),
            .nose = regionAt({p[2]}, kSize),
            .outerLips = regionAt({p[3], lipBelow, p[4]}, kSize)};
}

TEST(AlignmentTierTest, RawValuesRoundTrip) {
    struct Case {
        AlignmentTier tier;
        const char* raw;
    };
    for (const Case& c :
         {Case{AlignmentTier::fivePoint, "5-point"}, Case{AlignmentTier::twoPoint, "2-point (eyes only)"},
          Case{AlignmentTier::paddedCrop, "padded crop (no alignment)"}}) {
        EXPECT_EQ(rawValue(c.tier), c.raw);
        EXPECT_EQ(alignmentTierFromRawValue(c.raw), c.tier);
    }
    // These differ in letter case, are empty, give the enumerator's name or stop short: only the
    // whole exact text is accepted.
    for (const char* bad : {"5-Point", "", "fivePoint", "2-point"}) EXPECT_FALSE(alignmentTierFromRawValue(bad)) << bad;
}

TEST(FaceAlignerTest, FivePointsLandOnTheArcFaceTemplate) {
    const auto points = facePoints();
    const DetectedFace face = faceWith(fiveParts(points));
    for (std::size_t i = 0; i < points.size(); ++i) {
        // One disc per pass, because brightCentre would merge several discs into a single average.
        auto aligned = FaceAligner::align(face, discAt(points[i]));
        ASSERT_TRUE(aligned);
        EXPECT_EQ(aligned->tier, AlignmentTier::fivePoint);
        ASSERT_EQ(aligned->image.width(), 112);
        ASSERT_EQ(aligned->image.height(), 112);
        const Point got = brightCentre(aligned->image);
        EXPECT_NEAR(got.x, FaceAligner::arcFaceTemplate[i].x, 0.1) << "point " << i;
        EXPECT_NEAR(got.y, FaceAligner::arcFaceTemplate[i].y, 0.1) << "point " << i;
    }
}

TEST(FaceAlignerTest, PupilsWinOverEyeRegionsForTheEyePoints) {
    const auto points = facePoints();
    auto regions = fiveParts(points);
    // Eye regions off by 30 pixels; the pupils are where the eyes are.
    regions.leftEye = regionAt({{points[1].x, points[1].y + 30}}, kSize);
    regions.rightEye = regionAt({{points[0].x, points[0].y + 30}}, kSize);
    // With the pupils, the five points are again an exact similarity image of the template; the
    // shifted regions would leave a fit that misses the eye.
    regions.leftPupil = regionAt({points[1]}, kSize);
    regions.rightPupil = regionAt({points[0]}, kSize);
    auto aligned = FaceAligner::align(faceWith(regions), discAt(points[0]));
    ASSERT_TRUE(aligned);
    const Point got = brightCentre(aligned->image);
    EXPECT_NEAR(got.x, FaceAligner::arcFaceTemplate[0].x, 0.3);
    EXPECT_NEAR(got.y, FaceAligner::arcFaceTemplate[0].y, 0.3);
}

TEST(FaceAlignerTest, WithoutMouthOrNoseTheEyesLandExactly) {
    // Eyes that are no similarity image of the template's five points: only
    // the two-point fit can put both exactly in place.
    const Point eyeA{120, 110};
    const Point eyeB{230, 140};
    // The left-named eye has the larger x here and the smaller x in withoutNose, yet eyeA has to
    // meet template point 0 in both.
    const auto withoutMouth = FaceLandmarks2D::Regions{
        .leftEye = regionAt({eyeB}, kSize), .rightEye = regionAt({eyeA}, kSize), .nose = regionAt({{175, 180}}, kSize)};
    const auto withoutNose = FaceLandmarks2D::Regions{.leftEye = regionAt({eyeA}, kSize),
                                                      .rightEye = regionAt({eyeB}, kSize),
                                                      .outerLips = regionAt({{140, 220}, {210, 225}}, kSize)};
    for (const auto& regions : {withoutMouth, withoutNose}) {
        for (int i = 0; i < 2; ++i) {
            auto aligned = FaceAligner::align(faceWith(regions), discAt(i == 0 ? eyeA : eyeB));
            ASSERT_TRUE(aligned);
            // Either missing part rules out five points. Two point pairs give four equations for a
            // similarity's four unknowns (scale, angle, two shifts), so both eyes fit exactly.
            EXPECT_EQ(aligned->tier, AlignmentTier::twoPoint);
            const Point got = brightCentre(aligned->image);
            EXPECT_NEAR(got.x, FaceAligner::twoPointTemplate()[i].x, 0.3);
            EXPECT_NEAR(got.y, FaceAligner::twoPointTemplate()[i].y, 0.3);
        }
    }
}

TEST(FaceAlignerTest, FivePointPartsAreReadAsSpecified) {
    const Point left{100, 100};
    const Point right{200, 104};
    // One lip point serves as both mouth corners; ties on x take the first.
    auto one = FaceAligner::fivePointLandmarks(FaceLandmarks2D({.leftEye = regionAt({left}, kSize),
                                                                .rightEye = regionAt({right}, kSize),
                                                                .nose = regionAt({{150, 150}, {150, 160}}, kSize),
                                                                .outerLips = regionAt({{150, 200}}, kSize)}),
                                               kSize);
    ASSERT_TRUE(one);
    // The nose is the mean of its points: (150 + 160) / 2 = 155.
    EXPECT_EQ((*one)[2], (Point{150, 155}));
    EXPECT_EQ((*one)[3], (Point{150, 200}));
    EXPECT_EQ((*one)[4], (Point{150, 200}));

    auto ties = FaceAligner::fivePointLandmarks(
        FaceLandmarks2D({.leftEye = regionAt({left}, kSize),
                         .rightEye = regionAt({right}, kSize),
                         .nose = regionAt({{150, 150}}, kSize),
                         .outerLips = regionAt({{120, 200}, {120, 210}, {180, 205}, {180, 195}}, kSize)}),
        kSize);
    ASSERT_TRUE(ties);
    // Corners are the smallest and largest x: 120 ties between y 200 and 210, 180 between 205 and
    // 195, and the earlier entry wins each time.
    EXPECT_EQ((*ties)[3], (Point{120, 200}));
    EXPECT_EQ((*ties)[4], (Point{180, 205}));

    // Equal x: the left-named eye first.
    auto level = FaceAligner::eyePoints(
        FaceLandmarks2D({.leftEye = regionAt({{100, 50}}, kSize), .rightEye = regionAt({{100, 90}}, kSize)}), kSize);
    ASSERT_TRUE(level);
    EXPECT_EQ((*level)[0], (Point{100, 50}));

    // Coinciding mouth corners alone do not make the fit degenerate: the eyes and nose still fix
    // it.
    auto oneLipAligned = FaceAligner::align(faceWith({.leftEye = regionAt({left}, kSize),
                                                      .rightEye = regionAt({right}, kSize),
                                                      .nose = regionAt({{150, 150}}, kSize),
                                                      .outerLips = regionAt({{150, 200}}, kSize)}),
                                            discAt({150, 150}));
    ASSERT_TRUE(oneLipAligned);
    EXPECT_EQ(oneLipAligned->tier, AlignmentTier::fivePoint);

    EXPECT_FALSE(FaceAligner::eyePoints(FaceLandmarks2D({.leftEye = regionAt({left}, kSize)}), kSize));
    // A default-constructed lip region counts as no mouth, just as a missing one does.
    EXPECT_FALSE(FaceAligner::fivePointLandmarks(FaceLandmarks2D({.leftEye = regionAt({left}, kSize),
                                                                  .rightEye = regionAt({right}, kSize),
                                                                  .nose = regionAt({{150, 150}}, kSize),
                                                                  .outerLips = platform::FaceLandmarkRegion2D()}),
                                                 kSize));
}

TEST(FaceAlignerTest, DegenerateOrMissingLandmarksFallBackToThePaddedCrop) {
    const Point same{200, 150};
    // Points that all coincide give no scale or angle, so the five-point and the two-point fit
    // must both give way.
    const auto coinciding = FaceLandmarks2D::Regions{.leftEye = regionAt({same}, kSize),
                                                     .rightEye = regionAt({same}, kSize),
                                                     .nose = regionAt({same}, kSize),
                                                     .outerLips = regionAt({same}, kSize)};
    DetectedFace withoutLandmarks;
    withoutLandmarks.boundingBox = {100, 40, 200, 220};
    withoutLandmarks.imageSize = kSize;
    for (const DetectedFace& face : {faceWith(coinciding), withoutLandmarks}) {
        // The padded box (60, -4, 280, 308) is clipped to (60, 0, 280, 300);
        // its centre lands in the middle of the square.
        auto aligned = FaceAligner::align(face, discAt({200, 150}));
        ASSERT_TRUE(aligned);
        EXPECT_EQ(aligned->tier, AlignmentTier::paddedCrop);
        EXPECT_EQ(aligned->image.width(), 112);
        EXPECT_EQ(aligned->image.height(), 112);
        const Point got = brightCentre(aligned->image);
        // Each axis is scaled by itself: (200 - 60) / 280 * 112 = 56 across and 150 / 300 * 112 =
        // 56 down.
        EXPECT_NEAR(got.x, 56, 0.3);
        EXPECT_NEAR(got.y, 56, 0.3);
    }
}

TEST(FaceAlignerTest, PaddedCropIsClippedAndStretchedOrNoneOutsideTheImage) {
    DetectedFace corner;
    corner.boundingBox = {-10, -10, 50, 50};  // padded (-20, -20, 70, 70), clipped to (0, 0, 50, 50)
    corner.imageSize = kSize;
    auto aligned = FaceAligner::align(corner, discAt({30, 45}));
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->tier, AlignmentTier::paddedCrop);
    const Point got = brightCentre(aligned->image);
    // The scale is 112 / 50 = 2.24 on both axes, so the disc belongs at (67.2, 100.8), measured
    // from the clipped corner (0, 0) and not from the padded one at (-20, -20).
    EXPECT_NEAR(got.x, 30.0 / 50 * 112, 0.3);
    EXPECT_NEAR(got.y, 45.0 / 50 * 112, 0.3);

    DetectedFace outside;
    outside.boundingBox = {500, 400, 50, 50};
    outside.imageSize = kSize;
    // Padding makes this box (490, 390, 70, 70), which still misses the 400x300 image, so there is
    // nothing to crop and no result.
    EXPECT_FALSE(FaceAligner::align(outside, discAt({30, 45})));
}

TEST(FaceAlignerTest, PixelsTheWarpDoesNotCoverAreTransparentBlack) {
    // A face at the image's top-left corner: the template wants image above and
    // left of it, which does not exist.
    std::vector<Point> points;
    // The shift has scale 1 and no rotation, so output point (x, y) reads the image at (x - 30, y
    // - 45).
    for (const Point& t : FaceAligner::arcFaceTemplate) points.push_back({t.x - 30, t.y - 45});
    const platform::Image white = *platform::Image::filled(400, 300, 255, 255, 255);
    auto aligned = FaceAligner::align(faceWith(fiveParts(points)), white);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->tier, AlignmentTier::fivePoint);
    // Pixel (2, 2) would come from about (-28, -43), outside the image, while (100, 100) comes
    // from about (70, 55), inside it. Alpha is 0 too, which tells an uncovered pixel from a black
    // one in the picture.
    EXPECT_EQ(aligned->image.rgba().at<cv::Vec4b>(2, 2), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(aligned->image.rgba().at<cv::Vec4b>(100, 100), cv::Vec4b(255, 255, 255, 255));
}

}  // namespace
}  // namespace tavi
