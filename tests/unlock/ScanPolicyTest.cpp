/*
 * Exercises the small rules that steer a scan: which frames are usable, when rejected scans lock
 * out, how long advice is held back, how embeddings are fused, how often models warm up, when a
 * far face is handed over and when a scan may outlast its deadline. Rules that depend on time get
 * the current instant as an argument, so the tests move time by adding to t0 and do not sleep.
 * Many cases sit on a limit and just beside it, to fix which side the limit belongs to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "Tavi/unlock/ScanPolicy.hpp"
#include "Tavi/unlock/ScanTiming.hpp"
#include "Tavi/unlock/ScanTrigger.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

const MonoTime t0{std::chrono::seconds(1000)};

TEST(UnlockFrameGateTest, BoundsAreAsymmetricAndMissingValuesPass) {
    struct Case {
        std::optional<float> quality, yaw, pitch;
        bool passes;
    };
    // Quality may equal its minimum, while yaw and pitch must stay below their maximum in either
    // direction. A missing value passes but NaN does not: NaN compares false with everything, so a
    // plain test for quality below the minimum would let it through.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {0.2f, 0.0f, 0.0f, true},  // quality exactly at the minimum
        {0.19f, 0.0f, 0.0f, false},
        {0.9f, -0.50f, 0.0f, true},
        {0.9f, 0.51f, 0.0f, false},  // yaw exactly at the maximum
        {0.9f, -0.51f, 0.0f, false},
        {0.9f, 0.0f, 0.36f, true},
        {0.9f, 0.0f, 0.37f, false},  // pitch exactly at the maximum
        {0.9f, 0.0f, -0.4f, false},
        {std::nullopt, 0.6f, std::nullopt, false},
        {NAN, 0.0f, 0.0f, false},
    };
    const UnlockFrameGate gate;
    EXPECT_EQ(gate.minimumQuality, 0.2f);
    EXPECT_EQ(gate.maximumYaw, 0.51f);
    EXPECT_EQ(gate.maximumPitch, 0.37f);
    for (const Case& c : cases) {
        EXPECT_EQ(gate.passes(c.quality, c.yaw, c.pitch), c.passes)
            << "quality " << c.quality.value_or(-1) << " yaw " << c.yaw.value_or(-1) << " pitch "
            << c.pitch.value_or(-1);
    }
}

TEST(UnlockLockoutTest, InForceFromFiveRejectedScans) {
    UnlockLockout lockout;
    for (int i = 0; i < 4; ++i) ++lockout.rejectedScans;
    EXPECT_FALSE(lockout.isLockedOut());
    ++lockout.rejectedScans;
    EXPECT_TRUE(lockout.isLockedOut());
}

TEST(AutoRetryBudgetTest, SummaryNamesBothCounts) {
    EXPECT_EQ(AutoRetryBudget{}.summary(), "0/4 after a face, 1 left with no face");
    EXPECT_EQ((AutoRetryBudget{3, 0}).summary(), "3/4 after a face, 0 left with no face");
}

TEST(ScanDeciderTest, StartsConfirmedOnlyWithLivenessChecksOff) {
    const ScanDecider on = ScanDecider::make(true, 2s);
    EXPECT_FALSE(on.livenessConfirmed);
    EXPECT_EQ(on.wrongFaceGrace, Duration(2s));
    EXPECT_FALSE(on.confirmingCue || on.wrongFaceStartedAt || on.readyMatch);
    EXPECT_TRUE(ScanDecider::make(false, 2s).livenessConfirmed);
}

TEST(ScanGuidanceTest, AdviceShowsOnlyAfterItsHoldTime) {
    using Advice = ScanGuidance::Advice;
    struct Step {
        std::optional<Advice> asked;
        Duration at;
        std::optional<Advice> shown;
    };
    // The steps run on one object, so each depends on those before it. moveCloser and lookAtCamera
    // show 700 ms after they were first asked for, blink after 1500 ms: asked at 2000, it is still
    // hidden at 3400 and shows at 3500. Asking for nothing hides the advice at once.
    const std::vector<Step> steps = {
        {Advice::moveCloser, 0ms, std::nullopt},         {Advice::moveCloser, 500ms, std::nullopt},
        {Advice::moveCloser, 700ms, Advice::moveCloser}, {Advice::moveCloser, 900ms, Advice::moveCloser},
        {Advice::lookAtCamera, 1000ms, std::nullopt},  // a change restarts the clock
        {Advice::lookAtCamera, 1699ms, std::nullopt},    {Advice::lookAtCamera, 1700ms, Advice::lookAtCamera},
        {Advice::blink, 2000ms, std::nullopt},           {Advice::blink, 3400ms, std::nullopt},
        {Advice::blink, 3500ms, Advice::blink},          {std::nullopt, 3600ms, std::nullopt},
        {Advice::blink, 3700ms, std::nullopt},  // cleared: the hold starts over
    };
    ScanGuidance guidance;
    for (const Step& s : steps) {
        EXPECT_EQ(guidance.update(s.asked, t0 + s.at), s.shown)
            << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count() << "ms";
    }
    guidance.update(std::nullopt, t0 + 4s);
    EXPECT_EQ(guidance, ScanGuidance{});
}

TEST(FusionBufferTest, WeightsFollowQualityClampedToRange) {
    struct Case {
        std::optional<float> quality;
        float weight;
    };
    // No quality counts as 0.5. Other values are held between 0.2 and 1, so 0.05 gives 0.2 and 1.3
    // gives 1.
    for (const Case& c : std::vector<Case>{{std::nullopt, 0.5f}, {0.05f, 0.2f}, {1.3f, 1.0f}, {0.7f, 0.7f}}) {
        FusionBuffer buffer;
        buffer.appendFusionSample({1, 0}, c.quality, t0);
        ASSERT_EQ(buffer.samples.size(), 1u);
        EXPECT_EQ(buffer.samples[0].weight, c.weight);
    }
}

TEST(FusionBufferTest, KeepsTheNewestFiveWithinOneSecond) {
    FusionBuffer buffer;
    // The six samples span 500 ms, so age removes none of them and the limit of five alone drops
    // the first. The first component carries the index; reading back exactly 1 also shows that
    // samples are stored as given, not scaled to unit length.
    for (int i = 0; i < 6; ++i) buffer.appendFusionSample({float(i), 1}, 0.5f, t0 + i * 100ms);
    ASSERT_EQ(buffer.samples.size(), 5u);
    EXPECT_EQ(buffer.samples.front().embedding[0], 1.0f);  // the oldest went

    // A sample exactly 1 s old stays, one older goes before the append.
    FusionBuffer aged;
    aged.appendFusionSample({1, 0}, 0.5f, t0);
    aged.appendFusionSample({2, 0}, 0.5f, t0 + 200ms);
    // At 1200 ms the sample from 0 is 1200 ms old and goes, while the one from 200 is exactly 1000
    // ms old and stays.
    aged.appendFusionSample({3, 0}, 0.5f, t0 + 1200ms);
    ASSERT_EQ(aged.samples.size(), 2u);
    EXPECT_EQ(aged.samples[0].at, t0 + 200ms);
}

TEST(FusionBufferTest, FusesFromThreeSamplesIntoAWeightedUnitMean) {
    // Lengths 2 and 5 must not count: each sample is scaled to unit length before weighting,
    // otherwise the sum would be (2, 5.2). The result is about (0.640, 0.768).
    FusionBuffer buffer;
    buffer.appendFusionSample({2, 0}, 1.0f, t0);
    buffer.appendFusionSample({0, 5}, 1.0f, t0 + 10ms);
    EXPECT_FALSE(buffer.fusedEmbedding());
    buffer.appendFusionSample({0, 1}, 0.2f, t0 + 20ms);
    auto fused = buffer.fusedEmbedding();
    ASSERT_TRUE(fused);
    ASSERT_EQ(fused->size(), 2u);
    // Unit vectors summed with weights 1, 1, 0.2 give (1, 1.2), then unit length.
    const float norm = std::sqrt(1.0f + 1.44f);
    EXPECT_NEAR((*fused)[0], 1.0f / norm, 1e-6);
    EXPECT_NEAR((*fused)[1], 1.2f / norm, 1e-6);
}

TEST(ModelWarmthTest, SpacingDependsOnTheReason) {
    ModelWarmth warmth;
    EXPECT_TRUE(warmth.begin(WarmUpReason::launch, t0));
    EXPECT_FALSE(warmth.begin(WarmUpReason::wake, t0 + 10s));  // one is running
    warmth.finish(t0 + 1s);
    const MonoTime finished = t0 + 1s;
    struct Case {
        WarmUpReason reason;
        Duration after;
        bool accepted;
    };
    // Spacing is measured from the end of the last warm-up. A lock is refused at 30 s and accepted
    // at 60, a launch is still refused at 59, and a wake needs just 2 s.
    const std::vector<Case> cases = {
        {WarmUpReason::lock, 30s, false},    {WarmUpReason::launch, 59s, false}, {WarmUpReason::lock, 60s, true},
        {WarmUpReason::wake, 1900ms, false}, {WarmUpReason::wake, 2s, true},     {WarmUpReason::wake, 2500ms, true},
    };
    for (const Case& c : cases) {
        // Works on a copy, because an accepted begin() leaves the object warming and the next case
        // would be refused for that reason.
        ModelWarmth copy = warmth;
        EXPECT_EQ(copy.begin(c.reason, finished + c.after), c.accepted) << word(c.reason);
        EXPECT_EQ(copy.isWarming, c.accepted);
    }
}

TEST(FarFaceAcquisitionTest, HandsOverAStillFaceAfterAHold) {
    FarFaceAcquisition acquisition;
    const Rect box{0.4, 0.4, 0.15, 0.15};
    EXPECT_FALSE(acquisition.update(box, t0));
    EXPECT_FALSE(acquisition.update(box, t0 + 200ms));
    EXPECT_EQ(acquisition.update(box, t0 + 300ms), box);

    // Slow drift stays acquired: each step compares with the latest box.
    Rect drifted = box;
    for (int i = 1; i <= 5; ++i) {
        // After five steps the box is 0.5 away from where it started, farther than the jump of
        // 0.35 that resets below. Comparing with the first box would lose the face.
        drifted.x = box.x + 0.1 * i;
        EXPECT_EQ(acquisition.update(drifted, t0 + 300ms + i * 10ms), drifted);
    }
    // A jump of 0.35 restarts the clock.
    Rect jumped = drifted;
    jumped.x += 0.35;
    EXPECT_FALSE(acquisition.update(jumped, t0 + 400ms));
    EXPECT_EQ(acquisition.since, t0 + 400ms);
    EXPECT_EQ(acquisition.update(jumped, t0 + 700ms), jumped);
    // No candidate empties the record.
    EXPECT_FALSE(acquisition.update(std::nullopt, t0 + 800ms));
    EXPECT_EQ(acquisition, FarFaceAcquisition{});
}

TEST(ScanExtensionTest, GraceOnlyWhileAHeldMatchWaitsForLiveness) {
    ScoredIdentity match;
    match.centroidSimilarity = 0.7f;
    struct Case {
        const char* name;
        bool readyMatch;
        bool livenessConfirmed;
        Duration at;  // relative to the deadline
        bool goesOn;
        bool extended;
    };
    const std::vector<Case> cases = {
        {"before the deadline", false, false, -1ms, true, false},
        {"no held match", false, false, 0ms, false, false},
        {"liveness already confirmed", true, true, 0ms, false, false},
        {"held match at the deadline", true, false, 0ms, true, true},
        {"held match inside the grace", true, false, 1999ms, true, true},
        {"held match after the grace", true, false, 2s, false, false},
    };
    const MonoTime deadline = t0 + 5s;
    for (const Case& c : cases) {
        ScanExtension extension{deadline, false};
        ScanDecider decider = ScanDecider::make(true, 2s);
        if (c.readyMatch) decider.readyMatch = match;
        decider.livenessConfirmed = c.livenessConfirmed;
        EXPECT_EQ(continuePastDeadline(extension, decider, deadline + c.at), c.goesOn) << c.name;
        EXPECT_EQ(extension.isExtended, c.extended) << c.name;
        // The deadline is left as it was, so the grace counts from the original one and does not
        // grow with repeated calls: at 1999 ms past it the scan goes on, at 2 s it ends.
        EXPECT_EQ(extension.deadline, deadline) << c.name;
    }
}

TEST(ScanWordsTest, TriggersOutcomesAndReasonsHaveTheirWords) {
    // return is a C++ keyword, so the enumerator cannot have the same name as its word.
    EXPECT_EQ(word(ScanTrigger::returned), "return");
    EXPECT_EQ(word(ScanTrigger::hover), "hover");
    EXPECT_EQ(word(ScanOutcome::passwordFieldNotReady), "passwordFieldNotReady");
    EXPECT_EQ(word(ScanOutcome::consistentlyWrongFace), "consistentlyWrongFace");
    EXPECT_EQ(word(WarmUpReason::launch), "launch");
    EXPECT_EQ(word(ScanGuidance::Advice::lookAtCamera), "lookAtCamera");
}

}  // namespace
}  // namespace tavi
