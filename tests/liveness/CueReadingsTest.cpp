/*
 * Checks how liveness frames become cue readings, each a pair of level and confidence. Most frames
 * are filled in by hand with just the fields a cue looks at; two tests use landmarks projected
 * from a face model instead. Missing or insufficient data must give {0, 0}, which differs from a
 * level of 0 with full confidence. The passive and blink cues are all or nothing, {1, 1} or {0,
 * 0}, while the others can take values in between.
 */
#include "Tavi/liveness/CueReadings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/liveness/SyntheticFace.hpp"

namespace tavi {
namespace {

// Frames hold yaw in radians, while the tests are written in degrees.
constexpr double kDegree = std::numbers::pi / 180;

void expectReading(CueReading actual, CueReading expected) {
    EXPECT_NEAR(actual.level, expected.level, 1e-6);
    EXPECT_NEAR(actual.confidence, expected.confidence, 1e-6);
}

// All other fields keep their defaults, so cues that rest on glare, texture or overlap find
// nothing in such a frame.
LivenessFrame withEyes(double left, double right) {
    LivenessFrame f;
    f.leftEyeAspectRatio = left;
    f.rightEyeAspectRatio = right;
    return f;
}

// Both eyes get the same ratio, so the mean of each frame is exactly the listed number.
std::vector<LivenessFrame> eyeSequence(std::initializer_list<double> means) {
    std::vector<LivenessFrame> frames;
    for (double m : means) frames.push_back(withEyes(m, m));
    return frames;
}

TEST(CueReadings, GlossGlare) {
    struct Case {
        const char* name;
        GlareSample glare;
        CueReading expected;
    };
    // In the worked example the crop of 90 lies midway between 50, which gives confidence 0, and
    // 130, which gives 1; hence 0.5. The fraction 0.045 lies midway between 0.01 and 0.08, and the
    // level is half of the 0.65: 0.325.
    const Case cases[] = {
        {"worked example", {90, 0.045f, 0.65f}, {0.325f, 0.5f}},
        {"fraction at the floor", {200, 0.01f, 1}, {0, 1}},
        {"scattered shine keeps 30 %", {200, 0.08f, 0.2f}, {0.3f, 1}},
        {"one large highlight", {200, 0.3f, 1}, {1, 1}},
        {"crop of 50 pixels says nothing", {50, 0.3f, 1}, {1, 0}},
        {"crop of 130 pixels is fully trusted", {130, 0.3f, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivenessFrame f;
        f.glare = c.glare;
        expectReading(glossGlareReading(&f), c.expected);
    }
    // The frame is passed by pointer, and null is a valid input. It reads the same as a frame
    // without a glare sample.
    EXPECT_EQ(glossGlareReading(nullptr), (CueReading{0, 0}));
    const LivenessFrame noGlare = withEyes(0.3, 0.3);
    EXPECT_EQ(glossGlareReading(&noGlare), (CueReading{0, 0}));
}

TEST(CueReadings, OnlyTheNewestFrameCountsForTheDenyCues) {
    LivenessFrame spoofy;
    spoofy.glare = GlareSample{200, 0.3f, 1};
    spoofy.deviceOverlapFraction = 0.95;
    spoofy.textureScore = 0.01f;
    // Frames are ordered from oldest to newest. The first would score on glare, device and
    // texture, but the empty one after it is the newest, so none of that may show.
    const std::vector<LivenessFrame> frames{spoofy, LivenessFrame{}};
    const auto readings = cueReadings(frames, {}, {}, LivenessTuning::defaults());
    // Each cue has an entry even when it has nothing to say, so a lookup with at() finds it.
    ASSERT_EQ(readings.size(), 7u);
    for (const auto& [cue, reading] : readings) EXPECT_EQ(reading, (CueReading{0, 0})) << rawValue(cue);
}

TEST(CueReadings, DeviceAndTexture) {
    struct Case {
        std::optional<double> overlap;
        std::optional<float> texture;
        CueReading device, spoof;
    };
    // The device level is the overlap clamped to 0 to 1, so 1.4 gives 1 and -0.1 gives 0. The
    // spoof level is turned round: a texture score of 0.03 gives 1 - 0.03 = 0.97, and 1.2 gives 0.
    // A missing value takes the confidence to 0 too.
    const Case cases[] = {
        {0.9, 0.03f, {0.9f, 1}, {0.97f, 1}},
        {1.4, 1.2f, {1, 1}, {0, 1}},
        {-0.1, -0.5f, {0, 1}, {1, 1}},
        {std::nullopt, std::nullopt, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        LivenessFrame f;
        f.deviceOverlapFraction = c.overlap;
        f.textureScore = c.texture;
        expectReading(deviceDetectedReading(f), c.device);
        expectReading(textureSpoofReading(f), c.spoof);
    }
}

// The score and its confidence are taken over unchanged, both by the single function and by
// cueReadings, where a frame without any data must not disturb them.
TEST(CueReadings, FlatVs3DTakesTheGeometry) {
    GeometryLivenessResult g;
    g.planarResidualScore = 0.6f;
    g.planarConfidence = 0.4f;
    EXPECT_EQ(flatVs3DReading(g), (CueReading{0.6f, 0.4f}));
    const std::vector<LivenessFrame> one(1);
    EXPECT_EQ(cueReadings(one, g, {}, LivenessTuning::defaults()).at(LivenessCue::flatVs3D), (CueReading{0.6f, 0.4f}));
}

// The cue passes only if three things hold together: the newest three texture scores are high
// enough, the sway result has both level and confidence, and the eyes are open in the newest
// frame. Each failing case breaks just one of them.
TEST(CueReadings, Passive) {
    GeometryLivenessResult swaying;
    swaying.planarResidualScore = 0.3f;
    swaying.planarConfidence = 0.5f;
    GeometryLivenessResult weakSway = swaying;
    // Only the score differs from the passing result, so the level for sway must lie above 0.2 and
    // no higher than 0.3.
    weakSway.planarResidualScore = 0.2f;
    GeometryLivenessResult untrusted = swaying;
    untrusted.planarConfidence = 0;

    struct Case {
        const char* name;
        std::vector<std::optional<float>> textures;
        std::vector<double> eyes;  // mean eye ratio per frame; < 0 for none
        GeometryLivenessResult sway;
        bool passes;
    };
    const Case cases[] = {
        {"all three hold", {0.9f, 0.85f, 0.95f}, {0.4, 0.4, 0.3}, swaying, true},
        {"older low scores do not matter", {0.2f, 0.9f, 0.85f, 0.95f}, {0.4, 0.4, 0.4, 0.4}, swaying, true},
        {"frames without a score are skipped", {0.9f, std::nullopt, 0.85f, 0.95f}, {0.4, 0.4, 0.4, 0.4}, swaying, true},
        {"two scores", {std::nullopt, 0.9f, 0.95f}, {0.4, 0.4, 0.4}, swaying, false},
        {"one of the newest three below 0.8", {0.9f, 0.75f, 0.95f}, {0.4, 0.4, 0.4}, swaying, false},
        {"sway score below its level", {0.9f, 0.85f, 0.95f}, {0.4, 0.4, 0.4}, weakSway, false},
        {"sway without confidence", {0.9f, 0.85f, 0.95f}, {0.4, 0.4, 0.4}, untrusted, false},
        {"sway analysis off", {0.9f, 0.85f, 0.95f}, {0.4, 0.4, 0.4}, GeometryLivenessResult::empty(), false},
        {"eyes at 0.75 of their widest are open", {0.9f, 0.85f, 0.95f}, {0.4, 0.3, 0.3}, swaying, true},
        {"eyes at 0.675 of their widest are closed", {0.9f, 0.85f, 0.95f}, {0.4, 0.3, 0.27}, swaying, false},
        {"newest frame without eye ratios", {0.9f, 0.85f, 0.95f}, {0.4, 0.4, -1}, swaying, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LivenessFrame> frames;
        // Both lists of a case must have the same length, since this index runs over the textures
        // and is used for the eyes as well.
        for (std::size_t i = 0; i < c.textures.size(); ++i) {
            LivenessFrame f = c.eyes[i] >= 0 ? withEyes(c.eyes[i], c.eyes[i]) : LivenessFrame{};
            f.textureScore = c.textures[i];
            frames.push_back(f);
        }
        EXPECT_EQ(passiveReading(frames, c.sway, LivenessTuning::defaults()),
                  (c.passes ? CueReading{1, 1} : CueReading{0, 0}));
    }
}

TEST(CueReadings, DepthPose) {
    auto frame = [](double yawDegrees, double offset, bool reliable = true) {
        LivenessFrame f;
        f.yaw = static_cast<float>(yawDegrees * kDegree);
        f.noseOffsetRatio = offset;
        f.hasReliableLandmarks = reliable;
        return f;
    };
    // A head: the nose offset follows the tangent of the yaw.
    auto head = [&](std::initializer_list<double> yaws) {
        std::vector<LivenessFrame> frames;
        // At 10 degrees the offset is 0.6 x 0.176 = 0.106. The factor only scales the offsets, so
        // the relation to the yaw stays exact.
        for (double y : yaws) frames.push_back(frame(y, 0.6 * std::tan(y * kDegree)));
        return frames;
    };
    {
        SCOPED_TRACE("20 degrees, offsets in proportion");
        const auto r = depthPoseReading(head({-10, -3, 4, 10}));
        EXPECT_NEAR(r.level, 1, 1e-6);
        // Confidence grows with the span of the yaw: nothing at 12 degrees, full at 27. From -10
        // to 10 is 20 degrees, which gives 8 / 15 = 0.533.
        EXPECT_NEAR(r.confidence, (20.0 - 12.0) / 15.0, 1e-5);
    }
    {
        SCOPED_TRACE("offsets against the turn");
        auto frames = head({-10, -3, 4, 10});
        // The offsets now run exactly against the yaw. The span is unchanged, so only the level
        // drops.
        for (auto& f : frames) *f.noseOffsetRatio = -*f.noseOffsetRatio;
        EXPECT_NEAR(depthPoseReading(frames).level, 0, 1e-6);
    }
    {
        SCOPED_TRACE("span of 40 degrees is fully trusted");
        // (40 - 12) / 15 would be 1.87, so this also shows the cap at 1.
        EXPECT_NEAR(depthPoseReading(head({-20, 0, 5, 20})).confidence, 1, 1e-6);
    }
    EXPECT_EQ(depthPoseReading(head({0, 4, 8, 11})), (CueReading{0, 0}));  // span 11 degrees
    EXPECT_EQ(depthPoseReading(head({0, 6, 12})), (CueReading{0, 0}));     // three frames
    auto unreliable = head({-10, -3, 4, 10});
    // Leaves three usable frames, one fewer than needed. Their yaws still span 20 degrees, so the
    // count alone causes the result.
    unreliable[2].hasReliableLandmarks = false;
    EXPECT_EQ(depthPoseReading(unreliable), (CueReading{0, 0}));
    auto noYaw = head({-10, -3, 4, 10});
    // The remaining yaws run from -3 to 10, a span of 13 degrees and still above 12, so here too
    // it is the count that fails.
    noYaw[0].yaw.reset();
    EXPECT_EQ(depthPoseReading(noYaw), (CueReading{0, 0}));
    // Four frames and a span of 20 degrees meet the other conditions; only the constant nose
    // offset is left to stop the reading.
    const std::vector<LivenessFrame> printed{frame(-10, 0.02), frame(-3, 0.02), frame(4, 0.02), frame(10, 0.02)};
    EXPECT_EQ(depthPoseReading(printed), (CueReading{0, 0}));  // no variation: no correlation
}

TEST(CueReadings, DepthPoseOfAProjectedTurningHead) {
    const auto head = test::turningSequence(false, 10, -12, 12, 0.3);
    const auto reading = depthPoseReading(head);
    // These offsets come from projected landmarks rather than from a formula, so the level is held
    // to the tuning's threshold and not to an exact 1.
    EXPECT_GE(reading.level, LivenessTuning::defaults().depthPoseLevel);
    EXPECT_NEAR(reading.confidence, (24.0 - 12.0) / 15.0, 1e-5);
}

TEST(CueReadings, Blink) {
    struct Case {
        const char* name;
        std::vector<LivenessFrame> frames;
        bool blinked;
    };
    std::vector<LivenessFrame> withGap = eyeSequence({0.30, 0.30, 0.10, 0.30});
    withGap.insert(withGap.begin() + 1, LivenessFrame{});  // a frame without eye ratios is skipped
    // The lowest value must lie below 65 % of the open eye, with open values shortly before and
    // again after it: 0.26 / 0.40 is exactly 65 % and fails, 0.25 / 0.40 = 62.5 % passes. Of equal
    // minima the first counts, so {0.10, 0.30, 0.30, 0.10, 0.30} has nothing before its dip and
    // fails. In the last case the empty frame is skipped, which leaves three values where four are
    // needed.
    const Case cases[] = {
        {"dip and recovery", eyeSequence({0.30, 0.30, 0.10, 0.30}), true},
        {"dip first", eyeSequence({0.10, 0.30, 0.30, 0.30}), false},
        {"dip last", eyeSequence({0.30, 0.30, 0.30, 0.10}), false},
        {"three values", eyeSequence({0.30, 0.10, 0.30}), false},
        {"dip to exactly 65 %", eyeSequence({0.40, 0.40, 0.26, 0.40}), false},
        {"dip just below 65 %", eyeSequence({0.40, 0.40, 0.25, 0.40}), true},
        {"never open before the dip", eyeSequence({0.20, 0.20, 0.10, 0.30, 0.30, 0.30}), false},
        {"open only four values before", eyeSequence({0.30, 0.20, 0.20, 0.20, 0.10, 0.30}), false},
        {"not open again after", eyeSequence({0.30, 0.30, 0.10, 0.20, 0.20}), false},
        {"first of equal minima", eyeSequence({0.10, 0.30, 0.30, 0.10, 0.30}), false},
        {"closed eyes throughout", eyeSequence({0, 0, 0, 0}), false},
        {"frames without ratios skipped", withGap, true},
        {"one eye missing", {withEyes(0.3, 0.3), LivenessFrame{}, withEyes(0.1, 0.1), withEyes(0.3, 0.3)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blinkReading(c.frames), (c.blinked ? CueReading{1, 1} : CueReading{0, 0}));
    }
}

TEST(CueReadings, BlinkOfAProjectedFace) {
    // Eye aspect ratios measured from a face whose eyelids close for one frame.
    std::vector<LivenessFrame> frames;
    for (double openness : {1.0, 1.0, 0.9, 0.15, 0.8, 1.0}) {
        auto points = test::project(test::faceModel(openness), {}, false);
        // Each frame gets the same time, so the blink has to be found from the order of the frames
        // alone.
        frames.push_back(test::frameFromLandmarks(points, 0.0, MonoTime{}));
    }
    EXPECT_EQ(blinkReading(frames), (CueReading{1, 1}));
    // Puts a copy of the frame before it, with eyes 0.9 open, in place of the closed one. The rest
    // is unchanged, so the blink must vanish with that single frame.
    frames[3] = frames[2];
    EXPECT_EQ(blinkReading(frames), (CueReading{0, 0}));
}

}  // namespace
}  // namespace tavi
