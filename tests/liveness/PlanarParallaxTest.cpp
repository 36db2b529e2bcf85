/*
 * Tests the measure that separates a solid head from a flat picture by how the nose moves against
 * the rest of the face. framePairSchedule picks which frames of a window to compare,
 * analyzeFramePair fits a plane motion to one pair and measures how far the held-out probe points
 * miss it, and analyzePlanarParallax combines the pairs into statistics, a score and a confidence.
 * A gate on head yaw can hold the last two at zero. Some windows are built by hand with known
 * answers; others come from turningSequence as simulated heads and prints.
 */
#include "Tavi/liveness/PlanarParallax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "tests/liveness/SyntheticFace.hpp"

namespace tavi {
namespace {

using test::faceModel;
using test::frameFromLandmarks;
using test::project;
using test::turningSequence;

const PlanarParallaxParameters kGeometry{};                  // the 12 degree gate
const PlanarParallaxParameters kSway{.minimumYawRange = 3};  // the 3 degree gate
const MonoTime kParallaxStart{std::chrono::seconds(50)};

// The regions whose points are held out of the plane fit; shiftedFace gives them the extra
// movement that a flat picture would not show.
bool isProbe(LandmarkRegion r) {
    return r == LandmarkRegion::nose || r == LandmarkRegion::noseCrest || r == LandmarkRegion::medianLine;
}

// The frontal face moved by a pure translation of (5k, 3k) pixels (an exact
// homography) in frame k, its probe points pushed a further 0.05 k eye
// distances to the right.
std::vector<LandmarkPoint> shiftedFace(int k, double probeShift = 0.05) {
    auto points = project(faceModel(), {}, false);
    // Measured before anything moves, so the probe shift is in the same unit as the residuals: a
    // shift of 0.05 should be reported as 0.05.
    const double eyeDistance = *frameFromLandmarks(points, std::nullopt, kParallaxStart).interocularDistance;
    for (LandmarkPoint& p : points) {
        p.point.x += 5.0 * k + (isProbe(p.region) ? probeShift * k * eyeDistance : 0);
        p.point.y += 3.0 * k;
    }
    return points;
}

// The yaws only label the frames: the points of frame k depend on k alone. A test can therefore
// change what the yaw gate sees without touching the measured motion. The number of yaws sets the
// length of the window.
std::vector<LivenessFrame> shiftedWindow(std::vector<std::optional<double>> yaws) {
    std::vector<LivenessFrame> frames;
    for (std::size_t k = 0; k < yaws.size(); ++k)
        frames.push_back(frameFromLandmarks(shiftedFace(static_cast<int>(k)), yaws[k],
                                            kParallaxStart + std::chrono::milliseconds(100 * k)));
    return frames;
}

void erase(std::vector<LandmarkPoint>& points, auto predicate) {
    points.erase(std::remove_if(points.begin(), points.end(), predicate), points.end());
}

// A pair is the older index, the newer index and a weight. Neighbours weigh 1, pairs half a window
// apart weigh 2 and the span from first to last weighs 3. Half-window pairs appear from five
// frames on, with the step rounded down: five frames step by 2, six by 3. Two frames have one
// pair, listed as neighbours and not again as the span.
TEST(PlanarParallax, PairSchedule) {
    using P = FramePair;
    EXPECT_TRUE(framePairSchedule(0).empty());
    EXPECT_TRUE(framePairSchedule(1).empty());
    EXPECT_EQ(framePairSchedule(2), (std::vector<P>{{0, 1, 1}}));
    EXPECT_EQ(framePairSchedule(3), (std::vector<P>{{0, 1, 1}, {1, 2, 1}, {0, 2, 3}}));
    EXPECT_EQ(framePairSchedule(4), (std::vector<P>{{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 3}}));
    EXPECT_EQ(framePairSchedule(5),
              (std::vector<P>{{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {0, 2, 2}, {1, 3, 2}, {2, 4, 2}, {0, 4, 3}}));
    EXPECT_EQ(framePairSchedule(6),
              (std::vector<P>{
                  {0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {0, 3, 2}, {1, 4, 2}, {2, 5, 2}, {0, 5, 3}}));
}

TEST(PlanarParallax, YawRange) {
    auto withYaws = [](std::vector<std::optional<double>> yaws) { return shiftedWindow(std::move(yaws)); };
    EXPECT_NEAR(*yawRangeDegrees(withYaws({0, 5, 13})), 13, 1e-5);
    // Frames without a yaw are skipped, and three yaws are the least that give a range: -4, 2 and
    // 1 give 6, while 0 and 13 alone give none.
    EXPECT_NEAR(*yawRangeDegrees(withYaws({-4, std::nullopt, 2, 1})), 6, 1e-5);
    EXPECT_FALSE(yawRangeDegrees(withYaws({0, std::nullopt, 13})));
    EXPECT_FALSE(yawRangeDegrees(withYaws({})));
    // Each yaw is widened and multiplied by the one factor 180 / pi; dividing
    // by pi afterwards rounds 12.9 degrees differently in the last place.
    const std::vector<LivenessFrame> window = withYaws({0, 5, 12.9});
    EXPECT_EQ(*yawRangeDegrees(window), static_cast<double>(*window.back().yaw) * (180.0 / std::numbers::pi));
}

TEST(PlanarParallax, ExactPlaneWithDisplacedProbesScoresFully) {
    const auto frames = shiftedWindow({0, 7, 14});
    const auto r = analyzePlanarParallax(frames, kGeometry);
    EXPECT_EQ(r.pairsAnalyzed, 3);
    EXPECT_EQ(r.rejectedPairCount, 0);
    ASSERT_TRUE(r.medianFitResidual && r.medianProbeResidual && r.excessRatio && r.coherence && r.motionMagnitude);
    EXPECT_LT(*r.medianFitResidual, 1e-9);
    // The probe residuals are 0.05, 0.05 and 0.10, as frames 0 and 2 lie two steps apart. This
    // median ignores the weights; counting the span three times would give 0.10.
    EXPECT_NEAR(*r.medianProbeResidual, 0.05, 1e-9);
    // Neighbour pairs give 0.05 / 0.002 = 25; the span (weight 3) gives 50 and carries the weighted median.
    EXPECT_NEAR(*r.excessRatio, 50, 1e-6);
    EXPECT_NEAR(*r.coherence, 1, 1e-9);
    EXPECT_FLOAT_EQ(r.planarResidualScore, 1);
    EXPECT_FLOAT_EQ(r.planarConfidence, 0.5f);  // 3 pairs of the 6 that give full confidence
    EXPECT_EQ(r.validLandmarkCount, static_cast<std::int64_t>(frames.back().landmarks.size()));
    EXPECT_NEAR(r.diagnosticRatios.at("yaw range (deg)"), 14, 1e-5);

    // Seven frames: 6 neighbours, 4 half-window pairs and the span.
    const auto wide = analyzePlanarParallax(shiftedWindow({0, 3, 6, 9, 12, 15, 18}), kGeometry);
    EXPECT_EQ(wide.pairsAnalyzed, 11);
    EXPECT_FLOAT_EQ(wide.planarConfidence, 1);
}

TEST(PlanarParallax, YawGate) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> yaws;
        PlanarParallaxParameters parameters;
        bool passes;
    };
    // The points move alike in these cases, so only the gate decides. Its lower bound is
    // inclusive. A window with fewer than three yaws has no range and fails the 12 degree gate,
    // but a gate of 0 lets it through.
    const Case cases[] = {
        {"range 13 passes 12", {0, 5, 13}, kGeometry, true},
        {"range 12 exactly passes", {0, 6, 12}, kGeometry, true},
        {"range 11 fails", {0, 5, 11}, kGeometry, false},
        {"range 11 passes the sway gate", {0, 5, 11}, kSway, true},
        {"two yaws give no range", {0, std::nullopt, 13}, kGeometry, false},
        {"no yaw passes a gate of 0", {std::nullopt, std::nullopt, std::nullopt}, {.minimumYawRange = 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = analyzePlanarParallax(shiftedWindow(c.yaws), c.parameters);
        EXPECT_EQ(r.pairsAnalyzed, 3);  // the statistics are filled in either way
        EXPECT_TRUE(r.excessRatio.has_value());
        EXPECT_EQ(r.planarResidualScore, c.passes ? 1.0f : 0.0f);
        EXPECT_EQ(r.planarConfidence, c.passes ? 0.5f : 0.0f);
    }
    EXPECT_FALSE(analyzePlanarParallax(shiftedWindow({0, std::nullopt, 13}), kGeometry)
                     .diagnosticRatios.contains("yaw range (deg)"));
}

TEST(PlanarParallax, TurningHeadLooksThreeDimensionalAndAPrintLooksFlat) {
    // With landmark jitter a print's held-out probe points miss the plane a
    // little more than the fitted points do, so its score may lift off 0, but
    // it stays far below the flatVs3D cue's level of 0.25.
    struct Case {
        const char* name;
        bool flat;
        double fromYaw, toYaw, jitter;
        const PlanarParallaxParameters& parameters;
        float minimumScore, maximumScore;
    };
    // The two swaying heads show what the second gate is for: the same 6 degrees scores at least
    // 0.4 with kSway and 0 with kGeometry.
    const Case cases[] = {
        {"head turning 20 degrees", false, -10, 10, 0.3, kGeometry, 0.8f, 1},
        {"head turning 20 degrees, no jitter", false, -10, 10, 0, kGeometry, 0.9f, 1},
        {"print turned 20 degrees", true, -10, 10, 0.3, kGeometry, 0, 0.1f},
        {"print turned 20 degrees, no jitter", true, -10, 10, 0, kGeometry, 0, 0},
        {"head swaying 6 degrees, sway gate", false, -3, 3, 0.3, kSway, 0.4f, 1},
        {"print swaying 6 degrees, sway gate", true, -3, 3, 0.3, kSway, 0, 0.1f},
        {"head swaying 6 degrees, 12 degree gate", false, -3, 3, 0.3, kGeometry, 0, 0},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            const auto frames = turningSequence(c.flat, 20, c.fromYaw, c.toYaw, c.jitter, seed);
            const auto r = analyzePlanarParallax(frames, c.parameters);
            EXPECT_EQ(r.rejectedPairCount, 0);
            // Twenty frames give 19 neighbour pairs, 10 pairs ten frames apart and the span.
            EXPECT_EQ(r.pairsAnalyzed, 30);
            EXPECT_GE(r.planarResidualScore, c.minimumScore);
            EXPECT_LE(r.planarResidualScore, c.maximumScore);
            ASSERT_TRUE(r.excessRatio.has_value());
            // The ratio is checked apart from the score because the gate does not touch it: the
            // head swaying 6 degrees scores 0 under the 12 degree gate and still has a ratio above
            // 1.5.
            if (c.flat) {
                EXPECT_LT(*r.excessRatio, 1.5);
            } else {
                EXPECT_GT(*r.excessRatio, 1.5);
            }
        }
    }
}

TEST(PlanarParallax, SeveralParameterSetsEqualSeparateAnalyses) {
    const PlanarParallaxParameters still{.minimumMotion = 0.5};
    const PlanarParallaxParameters sets[] = {kGeometry, kSway, still};
    // The first two windows turn 8 and 11 degrees, which passes kSway but not kGeometry, so a
    // result mixed up between sets would show. The third is too short to analyse.
    for (const auto& frames : {turningSequence(false, 12, -4, 4), shiftedWindow({0, 5, 11}), shiftedWindow({0, 5})}) {
        const auto together = analyzePlanarParallax(frames, sets);
        ASSERT_EQ(together.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(together[i], analyzePlanarParallax(frames, sets[i])) << i;
    }
}

// Three frames are the minimum. Two frames do have a pair in the schedule, but it is not analysed,
// and no rejection is counted either.
TEST(PlanarParallax, ShortWindowsGiveOnlyDiagnostics) {
    for (std::size_t n : {0u, 1u, 2u}) {
        SCOPED_TRACE(n);
        std::vector<std::optional<double>> yaws(n, 20.0);
        const auto frames = shiftedWindow(yaws);
        const auto r = analyzePlanarParallax(frames, kGeometry);
        EXPECT_EQ(r.planarResidualScore, 0);
        EXPECT_EQ(r.planarConfidence, 0);
        EXPECT_EQ(r.pairsAnalyzed, 0);
        EXPECT_EQ(r.rejectedPairCount, 0);
        EXPECT_FALSE(r.medianFitResidual || r.medianProbeResidual || r.excessRatio || r.coherence || r.motionMagnitude);
        EXPECT_FALSE(r.diagnosticRatios.contains("yaw range (deg)"));
        // The newest frame feeds the diagnostics even in a short window. An empty window has no
        // newest frame, so back() must not be reached there.
        if (n == 0) {
            EXPECT_EQ(r, GeometryLivenessResult::empty());
        } else {
            EXPECT_EQ(r.validLandmarkCount, static_cast<std::int64_t>(frames.back().landmarks.size()));
            EXPECT_EQ(r.diagnosticRatios, makeDiagnosticRatios(&frames.back()));
            EXPECT_TRUE(r.diagnosticRatios.contains("interocular"));
        }
    }
}

TEST(PlanarParallax, StillFaceIsNeitherAnalysedNorRejected) {
    std::vector<LivenessFrame> frames;
    // The face stays put while the yaw labels run from 0 to 20 degrees. The gate is met, so the
    // zero score comes from the lack of motion. Such pairs stay out of the rejected count, which
    // is for pairs that cannot be measured.
    for (int k = 0; k < 5; ++k) frames.push_back(frameFromLandmarks(shiftedFace(0), 5.0 * k, kParallaxStart));
    const auto r = analyzePlanarParallax(frames, kGeometry);
    EXPECT_EQ(r.pairsAnalyzed, 0);
    EXPECT_EQ(r.rejectedPairCount, 0);
    EXPECT_EQ(r.planarResidualScore, 0);
    EXPECT_FALSE(r.excessRatio.has_value());
}

TEST(PlanarParallax, OneAcceptedPairFillsStatisticsButScoresNothing) {
    auto frames = shiftedWindow({0, 10, 20});
    frames[1].hasReliableLandmarks = false;  // rejects (0, 1) and (1, 2)
    // Only (0, 2) is left. It fills the statistics, but one pair is too few for a score or a
    // confidence.
    const auto r = analyzePlanarParallax(frames, kGeometry);
    EXPECT_EQ(r.pairsAnalyzed, 1);
    EXPECT_EQ(r.rejectedPairCount, 2);
    EXPECT_TRUE(r.excessRatio && r.coherence && r.motionMagnitude);
    EXPECT_EQ(r.planarResidualScore, 0);
    EXPECT_EQ(r.planarConfidence, 0);
}

TEST(PlanarParallax, PairsMatchRegionByRegion) {
    const auto older = frameFromLandmarks(shiftedFace(0), 0.0, kParallaxStart);

    // The older frame lacks the median line: nose and crest still match, and
    // the newer frame's wildly moved median line plays no part.
    {
        auto olderPoints = older.landmarks;
        erase(olderPoints, [](const LandmarkPoint& p) { return p.region == LandmarkRegion::medianLine; });
        auto newerPoints = shiftedFace(1);
        for (auto& p : newerPoints)
            if (p.region == LandmarkRegion::medianLine) p.point.x += 40;
        const auto m = analyzeFramePair(frameFromLandmarks(olderPoints, 0.0, kParallaxStart),
                                        frameFromLandmarks(newerPoints, 0.0, kParallaxStart));
        ASSERT_TRUE(m.has_value());
        EXPECT_NEAR(m->medianProbeResidual, 0.05, 1e-9);
    }
    // A left eye with one point fewer in the older frame is left out of the fit
    // and of the eye residuals, however far its points moved.
    {
        auto olderPoints = older.landmarks;
        erase(olderPoints,
              [](const LandmarkPoint& p) { return p.region == LandmarkRegion::leftEye && p.indexInRegion == 5; });
        auto newerPoints = shiftedFace(1);
        for (auto& p : newerPoints)
            if (p.region == LandmarkRegion::leftEye) p.point.y -= 25;
        auto olderFrame = frameFromLandmarks(olderPoints, 0.0, kParallaxStart);
        auto newerFrame = frameFromLandmarks(newerPoints, 0.0, kParallaxStart);
        // Raising the left eye changes the eye distance that frameFromLandmarks measures.
        // Residuals are divided by it, so without this line the result would no longer be 0.05.
        newerFrame.interocularDistance = older.interocularDistance;  // keep the scale of the other cases
        const auto m = analyzeFramePair(olderFrame, newerFrame);
        ASSERT_TRUE(m.has_value());
        EXPECT_LT(m->medianFitResidual, 1e-9);
        EXPECT_NEAR(m->medianProbeResidual, 0.05, 1e-9);
    }
    // Points are paired by their index within the region, not by list order.
    {
        auto newer = frameFromLandmarks(shiftedFace(1), 0.0, kParallaxStart);
        auto shuffled = newer;
        // Reversing the list leaves the region and indexInRegion of a point alone, so the results
        // must agree, and they are compared exactly.
        std::reverse(shuffled.landmarks.begin(), shuffled.landmarks.end());
        EXPECT_EQ(analyzeFramePair(older, shuffled), analyzeFramePair(older, newer));
    }
}

TEST(PlanarParallax, PairsWithoutAMeasure) {
    const auto older = frameFromLandmarks(shiftedFace(0), 0.0, kParallaxStart);
    const auto newer = frameFromLandmarks(shiftedFace(1), 0.0, kParallaxStart);
    // Shows that the untouched pair can be measured, so a missing result below is due to what that
    // case changed.
    ASSERT_TRUE(analyzeFramePair(older, newer).has_value());

    // Takes the frame by value, so older and newer stay whole for the other cases. The recorded
    // eye distance is not recomputed when points go.
    auto keepOnly = [](LivenessFrame f, std::initializer_list<LandmarkRegion> regions) {
        erase(f.landmarks, [&](const LandmarkPoint& p) {
            return std::find(regions.begin(), regions.end(), p.region) == regions.end();
        });
        return f;
    };
    struct Case {
        const char* name;
        LivenessFrame older, newer;
    };
    auto unreliableOlder = older;
    unreliableOlder.hasReliableLandmarks = false;
    auto unreliableNewer = newer;
    unreliableNewer.hasReliableLandmarks = false;
    auto noScale = newer;
    noScale.interocularDistance.reset();
    auto zeroScale = newer;
    zeroScale.interocularDistance = 0;
    // One eyebrow is the only region left for the fit, too few points for the plane. The nose
    // stays, so a lack of probes is not the cause.
    auto onePlaneRegion = [&](const LivenessFrame& f) {
        return keepOnly(f, {LandmarkRegion::rightEyebrow, LandmarkRegion::nose});
    };
    auto oneProbe = [&](LivenessFrame f) {
        f = keepOnly(f, {LandmarkRegion::leftEye, LandmarkRegion::rightEye, LandmarkRegion::medianLine});
        erase(f.landmarks,
              [](const LandmarkPoint& p) { return p.region == LandmarkRegion::medianLine && p.indexInRegion > 0; });
        return f;
    };
    // Eyebrow points on one line make the plane fit singular.
    auto collinear = [&](LivenessFrame f) {
        f = keepOnly(f, {LandmarkRegion::leftEyebrow, LandmarkRegion::rightEyebrow, LandmarkRegion::nose});
        for (auto& p : f.landmarks)
            if (p.region != LandmarkRegion::nose) p.point.y = 100;
        return f;
    };
    const Case cases[] = {
        {"older unreliable", unreliableOlder, newer},
        {"newer unreliable", older, unreliableNewer},
        {"newer without interocular distance", older, noScale},
        {"newer with zero interocular distance", older, zeroScale},
        {"five plane points", onePlaneRegion(older), onePlaneRegion(newer)},
        {"one probe point", oneProbe(older), oneProbe(newer)},
        {"no homography", collinear(older), collinear(newer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(analyzeFramePair(c.older, c.newer).has_value());
        const std::vector<LivenessFrame> window{c.older, c.newer, c.newer};
        // The window pairs up as (0, 1), (1, 2) and (0, 2). The first and last join older to newer
        // and must be rejected. The middle one compares newer with itself, which is rejected or
        // merely still depending on the case, hence at least 2.
        EXPECT_GE(analyzePlanarParallax(window, kSway).rejectedPairCount, 2);
    }
}

TEST(PlanarParallax, DiagnosticRatios) {
    auto pts = [](LandmarkRegion r, std::vector<Point> ps) {
        std::vector<LandmarkPoint> out;
        for (std::size_t i = 0; i < ps.size(); ++i) out.push_back({ps[i], r, static_cast<std::int64_t>(i)});
        return out;
    };
    // The eye centres are (100, 100) and (200, 100), so their midpoint is 50 above the nose, which
    // is 50 above the mouth centre at (150, 200). Over a face height of 200 both give 0.25, and
    // the mouth width of 60 gives 0.3. The eye distance is passed in, not taken from the points:
    // 100 gives 0.5 of the face width and 2 against the nose to mouth distance.
    auto frameOf = [&](bool withNose, bool withLips, std::optional<double> interocular) {
        LivenessFrame f;
        auto add = [&](std::vector<LandmarkPoint> more) {
            f.landmarks.insert(f.landmarks.end(), more.begin(), more.end());
        };
        add(pts(LandmarkRegion::leftEye, {{90, 100}, {110, 100}}));
        add(pts(LandmarkRegion::rightEye, {{190, 100}, {210, 100}}));
        if (withNose) add(pts(LandmarkRegion::nose, {{150, 150}}));
        if (withLips) add(pts(LandmarkRegion::outerLips, {{120, 200}, {180, 200}}));
        add(pts(LandmarkRegion::faceContour, {{50, 60}, {250, 260}}));  // face box 200 x 200
        f.interocularDistance = interocular;
        return f;
    };
    using Map = std::map<std::string, double, std::less<>>;
    struct Case {
        const char* name;
        LivenessFrame frame;
        Map expected;
    };
    // A ratio is left out when one of its parts is missing. The mouth width is also dropped when
    // there is no nose, although the lips are present. Without landmarks there is no face box, so
    // just the eye distance remains.
    const Case cases[] = {
        {"everything",
         frameOf(true, true, 100),
         {{"interocular", 100},
          {"eye / faceW", 0.5},
          {"nose-eye / faceH", 0.25},
          {"nose-mouth / faceH", 0.25},
          {"mouthW / faceW", 0.3},
          {"eye / nose-mouth", 2}}},
        {"no lips",
         frameOf(true, false, 100),
         {{"interocular", 100}, {"eye / faceW", 0.5}, {"nose-eye / faceH", 0.25}}},
        {"no nose", frameOf(false, true, 100), {{"interocular", 100}, {"eye / faceW", 0.5}}},
        {"no interocular",
         frameOf(true, true, std::nullopt),
         {{"nose-eye / faceH", 0.25}, {"nose-mouth / faceH", 0.25}, {"mouthW / faceW", 0.3}}},
        {"negative interocular",
         frameOf(true, true, -5),
         {{"nose-eye / faceH", 0.25},
          {"nose-mouth / faceH", 0.25},
          {"mouthW / faceW", 0.3},
          {"eye / nose-mouth", -0.1}}},
        {"no landmarks", LivenessFrame{.interocularDistance = 60}, {{"interocular", 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Map actual = makeDiagnosticRatios(&c.frame);
        ASSERT_EQ(actual.size(), c.expected.size());
        for (const auto& [key, value] : c.expected) EXPECT_DOUBLE_EQ(actual.at(key), value) << key;
    }
    // A null frame is allowed and gives an empty map.
    EXPECT_TRUE(makeDiagnosticRatios(nullptr).empty());
}

}  // namespace
}  // namespace tavi
