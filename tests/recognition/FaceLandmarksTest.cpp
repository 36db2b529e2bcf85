/*
 * Checks the geometry derived from face landmarks: pixel positions, centroids, eye distance, eye
 * openness, the eye band and the sideways offset of the nose. Landmarks are stored normalised with
 * the origin at the bottom left, while the measurements are in image pixels with the origin at the
 * top left, so region converts handy pixel values into the stored form. Each measurement has to
 * convert them back, which lets the tests state expectations in pixels. Where a measurement lacks
 * its input or would divide by zero, the tests expect an empty optional, not a zero.
 */
#include "Tavi/recognition/FaceLandmarks.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavi {
namespace {

using platform::FaceLandmarkRegion2D;
using platform::FaceLandmarks2D;

// Width and height differ so that mixing up the axes changes the results.
constexpr Size kImage{400, 300};

// A region from points in image pixels with a top-left origin, stored the way
// the vision layer hands them out (normalised, bottom-left origin).
FaceLandmarkRegion2D region(std::initializer_list<Point> pixels, Size image = kImage) {
    std::vector<Point> normalized;
    // The inverse of regionImagePoints: on the 400 x 300 image, pixel (100, 75) is stored as
    // (0.25, 0.75), because y is measured from the bottom.
    for (const Point& p : pixels) normalized.push_back({p.x / image.width, (image.height - p.y) / image.height});
    return FaceLandmarkRegion2D(normalized);
}

// The small tolerance absorbs the rounding of dividing by the image size and multiplying by it
// again.
void expectNear(Point actual, Point expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(LandmarkRegionTest, RawValuesRoundTripInDeclaredOrder) {
    // The order must match allLandmarkRegions, and the list needs an entry for each region,
    // because the loop below takes its bound from that array.
    const char* names[] = {"leftEye",   "rightEye",  "leftEyebrow", "rightEyebrow", "nose",
                           "noseCrest", "outerLips", "innerLips",   "faceContour",  "medianLine"};
    std::unordered_set<LandmarkRegion> seen;
    for (std::size_t i = 0; i < allLandmarkRegions.size(); ++i) {
        EXPECT_EQ(rawValue(allLandmarkRegions[i]), names[i]);
        EXPECT_EQ(landmarkRegionFromRawValue(names[i]), allLandmarkRegions[i]);
        seen.insert(allLandmarkRegions[i]);
    }
    // Ten distinct entries show that no region is listed twice.
    EXPECT_EQ(seen.size(), 10u);
    // The hash is that of the raw text, so a region and its name hash alike.
    EXPECT_EQ(std::hash<LandmarkRegion>{}(LandmarkRegion::nose), std::hash<std::string_view>{}("nose"));
    // Lookup is exact: a different case, a trailing blank and the empty text are refused.
    // leftPupil is a part FaceLandmarks2D can hold but not a LandmarkRegion.
    for (const char* bad : {"LeftEye", "leftPupil", "", "nose "}) EXPECT_FALSE(landmarkRegionFromRawValue(bad)) << bad;
}

TEST(FaceLandmarksTest, ImagePointsFlipToATopLeftOrigin) {
    // Built from normalised points directly, because region applies the opposite flip and could
    // hide an error shared by both directions.
    const FaceLandmarkRegion2D corners(std::vector<Point>{{0, 0}, {1, 1}, {0.25, 0.5}});
    const auto points = regionImagePoints(corners, kImage);
    ASSERT_EQ(points.size(), 3u);
    expectNear(points[0], {0, 300});  // bottom-left corner
    expectNear(points[1], {400, 0});  // top-right corner
    expectNear(points[2], {100, 150});
    EXPECT_TRUE(regionImagePoints(FaceLandmarkRegion2D(), kImage).empty());
}

TEST(FaceLandmarksTest, CentroidIsTheMeanOrNone) {
    // Without points there is no mean, and the result is empty instead of a division by zero.
    EXPECT_FALSE(regionCentroid(FaceLandmarkRegion2D(), kImage));
    expectNear(*regionCentroid(region({{12, 34}}), kImage), {12, 34});
    // The sums are 20 and 40 over four points, giving (5, 10).
    expectNear(*regionCentroid(region({{0, 0}, {10, 0}, {10, 20}, {0, 20}}), kImage), {5, 10});
}

TEST(FaceLandmarksTest, InterocularDistancePrefersPupils) {
    // The eye centroids lie 100 pixels apart and the pupils 60 across and 40 down, about 72.1
    // pixels, so the result tells which pair was used.
    const auto leftEye = region({{90, 100}, {110, 100}});    // centroid (100, 100)
    const auto rightEye = region({{190, 100}, {210, 100}});  // centroid (200, 100)
    const auto leftPupil = region({{120, 100}});
    const auto rightPupil = region({{180, 140}});

    struct Case {
        const char* name;
        FaceLandmarks2D::Regions regions;
        std::optional<double> expected;
    };
    // A region that is present but has no points counts as absent, so the empty pupil leads back
    // to the eye. A side with neither leaves no distance, however complete the other side is.
    // Fields left out of the designated initialisers are absent regions.
    const Case cases[] = {
        {"pupils win over eyes",
         {.leftEye = leftEye, .rightEye = rightEye, .leftPupil = leftPupil, .rightPupil = rightPupil},
         std::hypot(60.0, 40.0)},
        {"eye regions without pupils", {.leftEye = leftEye, .rightEye = rightEye}, 100.0},
        {"empty pupil falls back to the eye",
         {.leftEye = leftEye, .rightEye = rightEye, .leftPupil = FaceLandmarkRegion2D()},
         100.0},
        {"left side missing", {.rightEye = rightEye, .rightPupil = rightPupil}, std::nullopt},
        {"right side missing", {.leftEye = leftEye}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto d = interocularDistance(FaceLandmarks2D(c.regions), kImage);
        // Compares presence first, so neither optional is dereferenced while empty.
        ASSERT_EQ(d.has_value(), c.expected.has_value()) << c.name;
        if (d) {
            EXPECT_NEAR(*d, *c.expected, 1e-9) << c.name;
        }
    }
}

// The ratio is the height of the points' bounding box divided by its width, in pixels.
TEST(FaceLandmarksTest, EyeAspectRatioUsesTheBoundingBoxOfAllPoints) {
    struct Case {
        const char* name;
        FaceLandmarkRegion2D eye;
        std::optional<double> expected;
    };
    // In the six-point eye, x runs from 100 to 120 and y from 46 to 54, giving 8 / 20 = 0.4. Two
    // points are too few for a ratio. A flat line gives a valid 0, but points that share one x
    // have zero width and give none.
    const Case cases[] = {
        {"two points", region({{0, 0}, {10, 5}}), std::nullopt},
        {"collinear horizontal", region({{0, 50}, {5, 50}, {10, 50}}), 0.0},
        {"one shared x", region({{7, 10}, {7, 20}, {7, 30}}), std::nullopt},
        {"six-point eye", region({{100, 50}, {105, 47}, {115, 46}, {120, 50}, {115, 54}, {105, 53}}), 8.0 / 20.0},
    };
    for (const Case& c : cases) {
        const auto ratio = eyeAspectRatio(c.eye, kImage);
        ASSERT_EQ(ratio.has_value(), c.expected.has_value()) << c.name;
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.expected, 1e-9) << c.name;
        }
    }
}

TEST(FaceLandmarksTest, LandmarkPointsListRegionsInOrderWithTheirIndices) {
    EXPECT_TRUE(landmarkPoints(FaceLandmarks2D(), kImage).empty());

    std::vector<Point> nose;
    std::vector<Point> median;
    // These points are already normalised, with a different x for each region.
    for (int i = 0; i < 8; ++i) nose.push_back({0.5, 0.1 * i});
    for (int i = 0; i < 10; ++i) median.push_back({0.3, 0.05 * i});
    // Given median line first on purpose: the listed order decides, not construction.
    const FaceLandmarks2D landmarks({.nose = FaceLandmarkRegion2D(nose), .medianLine = FaceLandmarkRegion2D(median)});
    const auto points = landmarkPoints(landmarks, kImage);
    ASSERT_EQ(points.size(), 18u);
    // The index restarts at 0 in each region, so it identifies a point only together with its
    // region.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(points[i].region, LandmarkRegion::nose);
        EXPECT_EQ(points[i].indexInRegion, i);
    }
    // The median line's points follow the 8 nose points, hence the offset.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(points[8 + i].region, LandmarkRegion::medianLine);
        EXPECT_EQ(points[8 + i].indexInRegion, i);
    }
    // The fourth nose point is (0.5, 0.3) normalised: x is 0.5 * 400 = 200 and y is 300 - 90 =
    // 210.
    expectNear(points[3].point, {200, 300 - 0.3 * 300});
}

TEST(FaceLandmarksTest, EyeBandSpansBrowsToBelowTheEyes) {
    // The expected x of 50 and width of 200 are those of this box. Vertically the band starts at
    // 88, 12 above the highest brow point at 100, and ends at 88 + 92 = 180, 40 below the lowest
    // eye point at 140.
    const Rect face{50, 60, 200, 240};
    const auto brows = region({{80, 100}, {120, 104}});
    const auto eyes = region({{90, 130}, {110, 140}});
    auto band = eyeBandRect(FaceLandmarks2D({.leftEye = eyes, .leftEyebrow = brows}), kImage, face);
    ASSERT_TRUE(band);
    EXPECT_NEAR(band->x, 50, 1e-9);
    EXPECT_NEAR(band->y, 88, 1e-9);
    EXPECT_NEAR(band->width, 200, 1e-9);
    EXPECT_NEAR(band->height, 92, 1e-9);

    // Right-side regions count as well.
    EXPECT_TRUE(eyeBandRect(FaceLandmarks2D({.rightEye = eyes, .rightEyebrow = brows}), kImage, face));
    const auto eyesAboveBrows = region({{90, 90}, {110, 100}});
    // These eyes span y 90 to 100 and the brows 100 to 104. With the eyes above the brows there is
    // no band, instead of one from implausible landmarks.
    EXPECT_FALSE(eyeBandRect(FaceLandmarks2D({.leftEye = eyesAboveBrows, .leftEyebrow = brows}), kImage, face));
    // One kind of region is not enough: eyes without brows and brows without eyes both give no
    // band.
    EXPECT_FALSE(eyeBandRect(FaceLandmarks2D({.leftEye = eyes}), kImage, face));
    EXPECT_FALSE(eyeBandRect(FaceLandmarks2D({.leftEyebrow = brows}), kImage, face));
}

TEST(FaceLandmarksTest, NoseOffsetRatioMeasuresTheNoseAgainstTheEyeMidpoint) {
    // The eye midpoint is at x 150 and the eyes are 100 pixels apart, which is the unit of the
    // ratio.
    const auto leftEye = region({{100, 100}});
    const auto rightEye = region({{200, 100}});
    struct Case {
        const char* name;
        FaceLandmarks2D::Regions regions;
        std::optional<double> expected;
    };
    // The first nose has its centroid at x 170, so (170 - 150) / 100 = 0.2; the sign is positive
    // towards larger x. Coinciding eyes would make the divisor zero and give no ratio.
    const Case cases[] = {
        {"nose right of centre",
         {.leftEye = leftEye, .rightEye = rightEye, .nose = region({{160, 150}, {180, 160}})},
         0.2},
        {"nose centred", {.leftEye = leftEye, .rightEye = rightEye, .nose = region({{150, 150}})}, 0.0},
        {"nose left of centre", {.leftEye = leftEye, .rightEye = rightEye, .nose = region({{130, 150}})}, -0.2},
        {"no nose", {.leftEye = leftEye, .rightEye = rightEye}, std::nullopt},
        {"empty nose", {.leftEye = leftEye, .rightEye = rightEye, .nose = FaceLandmarkRegion2D()}, std::nullopt},
        {"eyes coincide", {.leftEye = leftEye, .rightEye = leftEye, .nose = region({{150, 150}})}, std::nullopt},
        {"one eye", {.leftEye = leftEye, .nose = region({{150, 150}})}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ratio = noseOffsetRatio(FaceLandmarks2D(c.regions), kImage);
        ASSERT_EQ(ratio.has_value(), c.expected.has_value()) << c.name;
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.expected, 1e-9) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavi
