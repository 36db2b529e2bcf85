// The scan cycle and the per-frame verdict, in virtual time: the real
// coordinator, camera manager, credential service and liveness analyzer over
// doubles of every port; each frame's analysis is described by the test.
#include "Tavi/unlock/ScanCycle.hpp"

#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"
#include "tests/unlock/CoordinatorFixture.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace tavi {
namespace {

using namespace std::chrono_literals;
using platform::ScreenLockState;
using platform::SessionEvent;
using Calls = std::vector<std::string>;

// The length of the embeddings built here; identityWith and OtherModelEmbedder report the same
// number, so identities in these tests differ by model identifier, not by size.
constexpr std::size_t kDimension = 512;

// A unit vector: `c` along axis 0, the rest along `other`.
std::vector<float> probe(double c, std::size_t other = 2) {
    // `other` must not be 0, or the second write would replace `c`. With the default axis 2 the
    // vector is at right angles to the plane used by spreadIdentity, so its score on a sample
    // there depends on axis 0 alone.
    std::vector<float> v(kDimension, 0.0f);
    v[0] = static_cast<float>(c);
    // The remainder brings the length to 1: for c = 0.61 it is sqrt(1 - 0.3721), about 0.792. The
    // max keeps a rounding error at c = 1 from giving the root of a negative number.
    v[other] = static_cast<float>(std::sqrt(std::max(0.0, 1 - c * c)));
    return v;
}

std::vector<float> axis(std::size_t i) {
    std::vector<float> v(kDimension, 0.0f);
    v[i] = 1;
    return v;
}

// Builds an identity directly, without the enrollment store, so a test can choose any model
// identifier, including one that the frame context does not use.
FaceIdentity identityWith(std::string name, std::vector<std::vector<float>> embeddings, std::string model) {
    FaceIdentity identity;
    identity.id = Uuid::random();
    identity.name = std::move(name);
    identity.modelIdentifier = std::move(model);
    identity.embeddingDimension = kDimension;
    // The sample is dereferenced unchecked, so the embeddings passed in must be ones that
    // FaceSample::make accepts.
    for (auto& e : embeddings) identity.samples.push_back(*FaceSample::make(std::move(e), "left", {}, 0.9f));
    return identity;
}

// Two samples at angle ±a around axis 0 (in the plane of axis 1): the
// centroid is axis 0, and a probe(c) scores c on the centroid and c·cos(a) on
// the best sample.
FaceIdentity spreadIdentity(std::string name, double cosA, std::string model = "m") {
    // cosA has to lie within -1 and 1. To get a wanted sample score s at a centroid score c, pass
    // s / c: 0.56 / 0.61 makes probe(0.61) score 0.61 on the centroid and 0.56 on both samples.
    const double sinA = std::sqrt(1 - cosA * cosA);
    std::vector<float> a(kDimension, 0.0f), b(kDimension, 0.0f);
    a[0] = b[0] = static_cast<float>(cosA);
    // Opposite signs on axis 1 cancel in the mean, which leaves the centroid on axis 0.
    a[1] = static_cast<float>(sinA);
    b[1] = static_cast<float>(-sinA);
    return identityWith(std::move(name), {a, b}, std::move(model));
}

// The defaults describe a usable frame of the face on axis 0 with no device around it. Tests
// override single fields with designated initialisers, which must follow the order of declaration
// here.
struct FaceSpec {
    std::vector<float> embedding = axis(0);
    AlignmentTier tier = AlignmentTier::fivePoint;
    std::optional<float> quality = 0.9f;
    std::optional<float> yaw = 0.0f;
    std::optional<float> pitch = 0.0f;
    std::optional<double> deviceOverlap = std::nullopt;
    Rect box{0.3, 0.25, 0.4, 0.5};
};

// Spreads one description over the recognition result, the liveness observation and the bezel
// measurement, so the three agree about the same frame.
FrameOutcome faceOutcome(const FaceSpec& spec, MonoTime at) {
    FrameOutcome::Face face;
    face.result.embedding = spec.embedding;
    face.result.alignmentTier = spec.tier;
    face.result.quality = spec.quality;
    face.result.face.normalizedBoundingBox = spec.box;
    face.result.face.imageSize = {640, 480};
    face.result.face.boundingBox = pixelBoundingBox(spec.box, {640, 480});
    face.result.face.quality = spec.quality;
    face.result.face.yaw = spec.yaw;
    face.result.face.pitch = spec.pitch;
    // `at` should be the virtual time at which the frame is judged, because the liveness
    // observation carries it as its own timestamp.
    face.liveness.timestamp = at;
    face.liveness.yaw = spec.yaw;
    // A frame with a weaker alignment tier also loses its reliable landmarks, so lowering `tier`
    // in a test affects the liveness input as well as the frame gate.
    face.liveness.hasReliableLandmarks = spec.tier == AlignmentTier::fivePoint;
    face.liveness.deviceOverlapFraction = spec.deviceOverlap;
    face.bezel.faceOverlapFraction = spec.deviceOverlap;
    // The rectangle spans 150 to 490 across and 60 to 420 down, which encloses the default box at
    // 192 to 448 and 120 to 360 in a 640 by 480 image.
    if (spec.deviceOverlap) face.bezel.rectangle = Rect{150, 60, 340, 360};
    return FrameOutcome{face};
}

// With no arguments the frame is empty; a width and a candidate box describe a face that was seen
// but is too far away to be used.
FrameOutcome noFace(std::optional<double> farWidth = std::nullopt, std::optional<Rect> candidate = std::nullopt) {
    return FrameOutcome{FrameOutcome::NoFace{farWidth, candidate}};
}

// ---------------------------------------------------------------- the reading

TEST(ScanReading, BarsAroundTheThresholdInFloats) {
    // T = 0.6: candidate bar 0.48, near-miss bar 0.50, sample bar 0.55.
    const FaceIdentity ana = spreadIdentity("Ana", 0.56 / 0.61);
    // 0.6f is the threshold T from which the bars above are derived. It is a float on purpose,
    // since the comparisons under test are made around float values.
    const FrameStepContext context{0.6f, {ana}, "m"};
    const MonoTime t0{};
    struct Case {
        const char* name;
        double c;
        RecognitionReading::Case expected;
        // Whether the frames enter the fusion buffer. 0.47 is under the candidate bar, so each
        // frame is judged at once and nothing is stored; 0.49 is over it, so it is stored and
        // called clearly other only once fused.
        bool keepsBuffer;
    };
    // Each probe is given three times within a second; the reading of the third.
    const Case cases[] = {
        {"below the candidate bar", 0.47, RecognitionReading::Case::clearlyOther, false},
        {"fused: centroid 0.61, sample 0.56", 0.61, RecognitionReading::Case::match, true},
        {"fused: centroid 0.59 clears only the near-miss bar", 0.59, RecognitionReading::Case::nearMiss, true},
        {"fused: centroid 0.49 is clearly other", 0.49, RecognitionReading::Case::clearlyOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh buffer for each case, otherwise samples of the previous probe would be fused
        // with this one.
        FusionBuffer fusion;
        FaceRecognitionResult result;
        result.embedding = probe(c.c);
        result.quality = 0.9f;
        FrameRecognition first = readFrame(fusion, result, context, t0);
        FrameRecognition second = readFrame(fusion, result, context, t0 + 300ms);
        FrameRecognition third = readFrame(fusion, result, context, t0 + 600ms);
        // Stored frames read as gathering until the third sample is in; the fused result exists
        // from then on.
        if (c.keepsBuffer) {
            EXPECT_EQ(first.reading, RecognitionReading::gathering());
            EXPECT_EQ(second.reading, RecognitionReading::gathering());
            EXPECT_EQ(fusion.samples.size(), 3u);
            ASSERT_TRUE(third.fused);
            ASSERT_TRUE(third.fusedTop);
        } else {
            EXPECT_TRUE(fusion.samples.empty());
            EXPECT_FALSE(third.fused);
        }
        EXPECT_EQ(third.reading.kind(), c.expected);
        // The single frame's top candidate is reported even when the frame was too weak to be
        // stored.
        ASSERT_TRUE(third.frameTop);
        EXPECT_NEAR(third.frameTop->centroidSimilarity, c.c, 1e-5);
        EXPECT_FALSE(third.clearsStrictBar);  // the best sample is below T
    }

    // The best sample 0.54 misses the sample bar: a near miss, not a match.
    const FrameStepContext strict{0.6f, {spreadIdentity("Ana", 0.54 / 0.61)}, "m"};
    // The centroid score 0.61 is above T here as well, so the sample bar of 0.55 is what turns the
    // match into a near miss.
    FusionBuffer fusion;
    FaceRecognitionResult result;
    result.embedding = probe(0.61);
    // Two frames fill the buffer and the third, read below, decides. Equal timestamps are enough,
    // as the count matters and not the spacing.
    for (int i = 0; i < 2; ++i) (void)readFrame(fusion, result, strict, t0);
    EXPECT_EQ(readFrame(fusion, result, strict, t0).reading, RecognitionReading::nearMiss());
}

// Three identities separate three rules: one of another model is ignored despite a perfect score,
// the best centroid is reported as top, and the match goes to the first candidate that clears both
// bars.
TEST(ScanReading, OnlyIdentitiesOfTheEmbedderInUseCountAndTheFirstClearingOneMatches) {
    const FaceIdentity other = identityWith("Other model", {probe(1.0)}, "feature-print");
    const FaceIdentity top = spreadIdentity("Top", 0.5);  // centroid 1.0, sample 0.5: never a match
    // A single sample is its own centroid, so probe(1.0) scores 0.9 on both and clears 0.63 either
    // way.
    const FaceIdentity second = identityWith("Second", {probe(0.9, 3)}, "m");
    const FrameStepContext context{0.63f, {other, top, second}, "m"};
    FusionBuffer fusion;
    FaceRecognitionResult result;
    result.embedding = probe(1.0);
    FrameRecognition reading;
    // `reading` keeps the last of the three results, which is the first one with a fused decision.
    for (int i = 0; i < 3; ++i) reading = readFrame(fusion, result, context, MonoTime{} + i * 100ms);
    ASSERT_TRUE(reading.frameTop);
    EXPECT_EQ(reading.frameTop->identity.name, "Top");
    EXPECT_EQ(reading.fusedTop->identity.name, "Top");
    // An assertion rather than an expectation, because the next line dereferences the matched
    // identity.
    ASSERT_EQ(reading.reading.kind(), RecognitionReading::Case::match);
    EXPECT_EQ(reading.reading.matched()->identity.name, "Second");
    EXPECT_TRUE(reading.clearsStrictBar);  // Second clears 0.63 on both

    // With nothing of the embedder in use, even a perfect score is clearly other.
    const FrameStepContext stale{0.63f, {other}, "m"};
    FusionBuffer empty;
    const FrameRecognition none = readFrame(empty, result, stale, MonoTime{});
    EXPECT_EQ(none.reading, RecognitionReading::clearlyOther());
    EXPECT_FALSE(none.frameTop);
    EXPECT_FALSE(none.clearsStrictBar);
}

// The gate checks alignment, then quality, then pose, and names the first that fails: the padded
// crop with quality 0.1 fails two checks and reports alignment.
TEST(ScanFrameGate, FirstFailingReason) {
    struct Case {
        AlignmentTier tier;
        std::optional<float> quality, yaw, pitch;
        // An empty reason means that the frame is usable.
        std::optional<std::string_view> reason;
    };
    // The limits themselves pass: quality 0.2 and yaw 0.5 are accepted, 0.19 and -0.51 are
    // refused. Missing measurements do not refuse a frame, whereas a NaN does.
    const Case cases[] = {
        {AlignmentTier::fivePoint, 0.9f, 0.0f, 0.0f, std::nullopt},
        {AlignmentTier::fivePoint, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {AlignmentTier::paddedCrop, 0.1f, 0.0f, 0.0f, "alignment"},
        {AlignmentTier::twoPoint, 0.9f, 0.0f, 0.0f, "alignment"},
        {AlignmentTier::fivePoint, 0.19f, 0.0f, 0.0f, "quality"},
        {AlignmentTier::fivePoint, 0.2f, -0.51f, 0.0f, "pose"},
        {AlignmentTier::fivePoint, 0.2f, 0.5f, 0.0f, std::nullopt},
        {AlignmentTier::fivePoint, 0.2f, 0.0f, 0.37f, "pose"},
        // A value that is not a number never makes a frame usable: the same
        // rule as UnlockFrameGate::passes.
        {AlignmentTier::fivePoint, NAN, 0.0f, 0.0f, "quality"},
        {AlignmentTier::fivePoint, 0.9f, NAN, 0.0f, "pose"},
        {AlignmentTier::fivePoint, 0.9f, 0.0f, -NAN, "pose"},
    };
    for (const Case& c : cases) {
        FaceRecognitionResult result;
        result.alignmentTier = c.tier;
        result.quality = c.quality;
        result.face.yaw = c.yaw;
        result.face.pitch = c.pitch;
        EXPECT_EQ(frameGateRefusal(UnlockFrameGate{}, result), c.reason);
        // passes() is given no alignment tier, so the two checks can be compared only on rows
        // where alignment is not the reason.
        if (c.tier == AlignmentTier::fivePoint) {
            EXPECT_EQ(UnlockFrameGate{}.passes(c.quality, c.yaw, c.pitch), !c.reason.has_value());
        }
    }
}

// ---------------------------------------------------------------- the step

class ScanStepTest : public ::testing::Test {
protected:
    // Ana lies on axis 0, where the default FaceSpec points, so a plain face() is a perfect match
    // and a test has to ask for a stranger explicitly.
    ScanStepTest() { context.identities = {identityWith("Ana", {axis(0), axis(0)}, "m")}; }

    // Feeds one frame at the current `now`. Whether the bezel is measured is asked before
    // stepFrame, because the step changes the state that the answer depends on.
    FrameStep step(const FrameOutcome& outcome) {
        const bool measured = state.measuresBezel();
        return stepFrame(state, stats, outcome, measured, context, now);
    }
    FrameStep face(FaceSpec spec = {}) { return step(faceOutcome(spec, now)); }

    // Time moves only when a test adds to it. The 1000 s given to the loop state lie 900 s ahead,
    // out of reach of these tests.
    MonoTime now{std::chrono::seconds(100)};
    FrameStepContext context{0.63f, {}, "m"};
    // false and a null analyzer switch the liveness checks off; tests that need them replace the
    // whole state with one that holds an analyzer.
    ScanLoopState state{false, MonoTime{std::chrono::seconds(1000)}, nullptr};
    ScanStats stats;
};

// Without liveness the fusion count alone decides: two frames gather and the third unlocks.
TEST_F(ScanStepTest, WithChecksOffTheThirdMatchingFrameUnlocksWithTheFusedCandidate) {
    EXPECT_EQ(face().kind, FrameStep::Kind::keepScanning);
    now += 33ms;
    EXPECT_EQ(face().kind, FrameStep::Kind::keepScanning);
    now += 33ms;
    // The third frame differs from the first two in quality, yaw and pitch, so the checks below
    // show that the candidate takes these from the deciding frame while its embedding is the fused
    // one.
    const FrameStep unlock = face({.quality = 0.8f, .yaw = 0.05f, .pitch = -0.02f});
    ASSERT_EQ(unlock.kind, FrameStep::Kind::unlock);
    EXPECT_EQ(unlock.identity->identity.name, "Ana");
    EXPECT_EQ(unlock.confirmedBy, std::nullopt);
    EXPECT_TRUE(unlock.showsHint);
    EXPECT_EQ(unlock.hint, std::nullopt);
    ASSERT_TRUE(unlock.candidate);
    EXPECT_NEAR(unlock.candidate->embedding[0], 1.0f, 1e-6);
    EXPECT_EQ(unlock.candidate->quality, 0.8f);
    EXPECT_EQ(unlock.candidate->yaw, 0.05f);
    EXPECT_EQ(unlock.candidate->pitch, -0.02f);
    EXPECT_FALSE(unlock.candidate->livenessChecked);
    EXPECT_EQ(stats.decidedAt, now);
    EXPECT_EQ(stats.framesWithFace, 3);
}

// The wrong-face grace is measured from the first clearly-other reading, and the times here sit
// one millisecond either side of its limits.
TEST_F(ScanStepTest, AWrongFaceEndsTheScanAfterTwoSecondsOfClearlyOtherReadings) {
    const FaceSpec stranger{.embedding = axis(5)};
    // Yaw 0.6 is over the gate's 0.5, so this frame is refused for pose and gives no reading.
    const FaceSpec unusable{.embedding = axis(5), .yaw = 0.6f};
    EXPECT_EQ(face(stranger).kind, FrameStep::Kind::keepScanning);
    const MonoTime started = now;
    // Unusable frames in between do not restart the grace ...
    now += 1s;
    EXPECT_EQ(face(unusable).kind, FrameStep::Kind::keepScanning);
    EXPECT_EQ(state.decider.wrongFaceStartedAt, started);
    // 1.999 s after the first stranger: one millisecond short of the two seconds, so the scan goes
    // on.
    now += 999ms;
    EXPECT_EQ(face(stranger).kind, FrameStep::Kind::keepScanning);
    // ... a gap of more than 0.2 s without a face does.
    now += 1ms;
    EXPECT_EQ(step(noFace()).kind, FrameStep::Kind::keepScanning);
    // The last face was 202 ms ago and the first empty frame 201 ms ago, so the gap is over 0.2 s
    // whichever is counted.
    now += 201ms;
    EXPECT_EQ(step(noFace()).kind, FrameStep::Kind::keepScanning);
    EXPECT_EQ(state.decider.wrongFaceStartedAt, std::nullopt);
    now += 1ms;
    EXPECT_EQ(face(stranger).kind, FrameStep::Kind::keepScanning);
    // Exactly two seconds after the restarted grace is enough to end the scan.
    now += 2s;
    const FrameStep end = face(stranger);
    ASSERT_EQ(end.kind, FrameStep::Kind::ended);
    EXPECT_EQ(end.outcome, ScanOutcome::consistentlyWrongFace);
    EXPECT_FALSE(end.showsHint);
    // One letter per unusable frame: the single pose refusal gives "p".
    EXPECT_EQ(stats.unusableReasons, "p");
}

// A match that is ready but still waits for liveness must survive a brief loss of the face, yet
// must not be carried over to whoever appears after a longer one.
TEST_F(ScanStepTest, AShortGapKeepsTheHeldMatchAndALongOneDropsItAndTheFusion) {
    state = ScanLoopState(true, MonoTime{std::chrono::seconds(1000)},
                          std::make_shared<LivenessAnalyzer>(std::chrono::duration_cast<Duration>(2s)));
    state.liveness->setModeProvider([] { return LivenessMode::heavy; });  // stays pending
    // The third frame has a match, but liveness is still pending, so the decider holds it as
    // readyMatch instead of unlocking.
    for (int i = 0; i < 3; ++i, now += 33ms) EXPECT_EQ(face().kind, FrameStep::Kind::keepScanning);
    ASSERT_TRUE(state.decider.readyMatch);
    const Rect faceBox = *state.preferredBox;

    EXPECT_EQ(step(noFace()).kind, FrameStep::Kind::keepScanning);
    // 183 ms after the last face frame, still inside the 0.2 s gap. The far candidate seen here
    // must not replace the preferred box yet.
    now += 150ms;
    EXPECT_EQ(step(noFace(0.1, Rect{0.1, 0.1, 0.1, 0.1})).kind, FrameStep::Kind::keepScanning);
    EXPECT_TRUE(state.decider.readyMatch);
    EXPECT_EQ(state.preferredBox, faceBox);

    // A far face held still for 0.3 s is handed over once the gap is over 0.2 s.
    const Rect far{0.4, 0.4, 0.12, 0.16};
    // 283 ms after the last face, so the match and the fused samples go. The far box is new on
    // this frame, since the earlier candidate was elsewhere, and its holding time starts here.
    now += 100ms;
    (void)step(noFace(0.12, far));
    EXPECT_FALSE(state.decider.readyMatch);
    EXPECT_TRUE(state.fusion.samples.empty());
    EXPECT_EQ(state.preferredBox, std::nullopt);  // not held long enough yet
    // The same box has now been held for 0.3 s and becomes the preferred one.
    now += 300ms;
    (void)step(noFace(0.12, far));
    EXPECT_EQ(state.preferredBox, far);
    EXPECT_EQ(stats.framesTooFar, 3);
    EXPECT_DOUBLE_EQ(stats.farFaceWidth, 0.12);
    // A usable face after the handover is what marks the far face as taken.
    now += 33ms;
    (void)face();
    EXPECT_TRUE(stats.farFaceTaken);
}

TEST_F(ScanStepTest, LivenessDeniedOnAnyFaceFrameIsASpoofAndConfirmationOnAnUnusableFrameWaitsForAMatch) {
    // A device around the face on three frames denies, usable or not.
    state = ScanLoopState(true, MonoTime{std::chrono::seconds(1000)},
                          std::make_shared<LivenessAnalyzer>(std::chrono::duration_cast<Duration>(2s)));
    FrameStep last;
    // Yaw 0.7 makes these frames unusable for recognition, which shows that liveness is fed before
    // the gate can drop a frame.
    for (int i = 0; i < 3; ++i, now += 33ms) last = face({.yaw = 0.7f, .deviceOverlap = 0.95});
    ASSERT_EQ(last.kind, FrameStep::Kind::ended);
    EXPECT_EQ(last.outcome, ScanOutcome::spoofSuspected);
    EXPECT_DOUBLE_EQ(stats.deviceLevel, 0.95);
    EXPECT_EQ(stats.deviceChecks, 3);

    // Light mode confirms on the third face frame; here those are unusable,
    // so the unlock waits for the next usable frame that reads match.
    state = ScanLoopState(true, MonoTime{std::chrono::seconds(1000)},
                          std::make_shared<LivenessAnalyzer>(std::chrono::duration_cast<Duration>(2s)));
    state.liveness->setModeProvider([] { return LivenessMode::light; });
    // The counters add up over frames, so without a reset the three pose refusals above would
    // precede the "aa" expected below.
    stats = ScanStats{};
    for (int i = 0; i < 2; ++i, now += 33ms) EXPECT_EQ(face().kind, FrameStep::Kind::keepScanning) << i;
    for (int i = 0; i < 2; ++i, now += 33ms) {
        EXPECT_EQ(face({.tier = AlignmentTier::twoPoint}).kind, FrameStep::Kind::keepScanning);
    }
    EXPECT_TRUE(state.decider.livenessConfirmed);
    // Frames 1, 2 and 5 are the usable ones. This is therefore the third fused sample, and with
    // liveness confirmed in between it unlocks at once.
    const FrameStep unlock = face();
    ASSERT_EQ(unlock.kind, FrameStep::Kind::unlock);
    EXPECT_TRUE(unlock.candidate->livenessChecked);
    EXPECT_EQ(stats.unusableReasons, "aa");
}

// Frames 0 to 5 are measured, then those with an even count before them: 6 yes, 7 no, 8 yes.
TEST_F(ScanStepTest, TheBezelIsMeasuredOnEveryOtherFaceFrameAfterTheFirstSixUnlessADeviceIsSuspected) {
    std::string measured;
    for (int i = 0; i < 9; ++i, now += 33ms) {
        // Asked before the frame is fed, as in step(), so the string records the decision for this
        // frame and not for the next.
        measured += state.measuresBezel() ? 'm' : '-';
        (void)face({.deviceOverlap = i == 8 ? std::optional(0.5) : std::nullopt});
    }
    EXPECT_EQ(measured, "mmmmmmm-m");
    // The overlap of 0.5 on the last frame raises the suspicion. Nine frames have passed, so
    // without it the next would be skipped.
    EXPECT_TRUE(state.deviceSuspected);
    EXPECT_TRUE(state.measuresBezel());  // an odd count, but a device is suspected
}

// ---------------------------------------------------------------- the cycle

// Each analysis takes 20 ms of virtual time and returns what `next` says.
struct ScriptedAnalysis {
    // When empty, the analysis reports a frame with no face, so a test that never calls show()
    // plays an empty room.
    std::function<FrameOutcome(const FrameAnalysis::Input&)> next;
    Duration duration = 20ms;
    std::vector<FrameAnalysis::Input> inputs;
};

// Both parameters are taken by value: the coroutine outlives the call that starts it, and a
// reference could dangle after the first suspension.
Task<FrameOutcome> scriptedAnalysis(std::shared_ptr<ScriptedAnalysis> script, FrameAnalysis::Input input) {
    // Waits in virtual time, so the analysis finishes only when the test advances the clock.
    // `next` is consulted after the wait, and a change of script therefore also reaches an
    // analysis already under way.
    const bool slept = co_await sleepFor(script->duration);
    (void)slept;
    script->inputs.push_back(input);
    co_return script->next ? script->next(input) : noFace();
}

// An embedder of another model, to enrol identities this engine cannot use.
class OtherModelEmbedder final : public FaceEmbedder {
public:
    const std::string& name() const override { return name_; }
    const std::string& modelIdentifier() const override { return model_; }
    // The same length as the other embeddings here, so the model identifier is what keeps such an
    // identity from being used.
    int embeddingDimension() const override { return kDimension; }
    bool requiresAlignment() const override { return false; }
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image&) const override { return axis(0); }

private:
    // Kept as members because the accessors return references, which must stay valid after the
    // call.
    std::string name_ = "other";
    std::string model_ = "vision-feature-print-v1";
};

platform::CameraDeviceInfo builtInCamera() {
    platform::CameraDeviceInfo device;
    device.uniqueID = "usb-Built_In-video-index0";
    device.name = "Built-in";
    // A test that makes the open fail names this same node, so the two must change together.
    device.node = "/dev/video0";
    device.transport = platform::CameraTransport::usb;
    device.isBuiltIn = true;
    device.formats = {{platform::fourCharacterCode("MJPG"), 640, 480, 30}};
    return device;
}

std::vector<platform::Image> cameraImages() {
    // A flat picture is enough: the scripted analysis decides what each frame shows, and the
    // scripts here ignore the pixels.
    cv::Mat mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 150));
    return {*platform::Image::fromMat(mat)};
}

class ScanCycleTest : public test::CoordinatorFixture {
protected:
    // Wires the fake camera and the scripted analysis in before a test calls ready(). The members
    // declared at the end of the class are already initialised when this body runs.
    ScanCycleTest() {
        cameraPorts = {cameraDevices, cameraFrames, {}, {}};
        // The lambda holds its own copy of the shared pointer, so show() can change the script
        // during a scan and an unfinished analysis keeps it alive.
        scanCycle = makeScanCycle(ScanCycleParts{
            [analysis = analysis](FrameAnalysis::Input input, std::shared_ptr<const FaceRecognitionPipeline>) {
                return scriptedAnalysis(analysis, std::move(input));
            },
            nullptr});
    }

    // The security settings are signed, as the settings window leaves them;
    // otherwise the scan's check would reset them to the strictest values.
    void setLiveness(bool checks, LivenessMode mode) {
        settings->livenessChecksEnabled.set(checks);
        settings->livenessMode.set(mode);
        // Signing comes last so that it covers both new values. Tests that change
        // faceDetectionSeconds afterwards sign again for the same reason.
        settings->signSecuritySettings();
    }

    // Sets up a machine that can unlock: light liveness, a stored password, and a fake login
    // screen that answers the return key. Tests adjust settings after this call, since it sets
    // liveness itself.
    void ready() {
        makeReady();
        setLiveness(true, LivenessMode::light);
        // The ü takes two bytes in UTF-8 but is one UTF-16 unit in the typed text, so the round
        // trip covers the conversion.
        storePassword("hunter2 ü");
        keyboard->afterPost = [this](std::size_t) {
            const auto& e = keyboard->events().back();
            // Reacts to the press and not the release of return, otherwise one submission would
            // schedule two unlocks.
            if (unlockOnReturn && e.kind == platform::FakeKeyboard::Event::Kind::key &&
                e.key == platform::Key::returnKey && e.direction == platform::KeyDirection::down) {
                returnDownAt = scheduler.now();
                // A delay of zero becomes 1 ns, so the unlock is still scheduled for a later
                // moment than the key event. The lock state is set before the event goes out, so a
                // handler that reads it sees the screen unlocked.
                scheduler.postAfter(unlockOnReturn->count() ? *unlockOnReturn : 1ns, [this] {
                    session->setScreenLockState(ScreenLockState::unlocked);
                    session->emit(SessionEvent::screenUnlocked);
                });
            }
        };
    }

    // Seals the password and stores it under the manager's own account, the form in which the
    // unlock has to open it. A failed assertion here ends this helper, not the test that called
    // it.
    void storePassword(std::string_view password) {
        auto blob = credentials->seal({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                                      SealPurpose::password);
        ASSERT_TRUE(blob);
        ASSERT_TRUE(keychain->save(SecureCredentialManager::encryptedPasswordAccount, *blob, std::nullopt));
    }

    // Needs ready() first, as it uses the coordinator's pipeline. Taking the embedder from there
    // files the identity under the model that the scans use.
    Uuid enroll(std::string name, const std::vector<float>& embedding) {
        std::vector<FaceSample> samples;
        for (int i = 0; i < 3; ++i) {
            samples.push_back(*FaceSample::make(embedding, std::string("center"), scheduler.wallClock().now(), 0.9f));
        }
        auto made = enrollmentStore->upsertIdentity(std::nullopt, name, samples, coordinator->pipeline()->embedder());
        EXPECT_TRUE(made && *made);
        return (*made)->id;
    }

    // The camera plays at 30 frames a second while time runs on.
    void play(Duration total) {
        const MonoTime end = scheduler.now() + total;
        while (scheduler.now() < end) {
            // One step is a thirtieth of a second, and the last is cut so that time ends exactly
            // at `total`: play(100ms) takes three full steps and one of 1 µs, and so delivers four
            // frames.
            advance(std::min<Duration>(33333us, end - scheduler.now()));
            (void)cameraFrames->step();
            // Lets the tasks woken by the new frame run before time moves on.
            drain();
        }
    }

    // Every frame shows this face.
    void show(FaceSpec spec) {
        // The spec is copied into the script, and the outcome is stamped with the time at which
        // the analysis ends. The change takes effect at once, even during a scan.
        analysis->next = [this, spec](const FrameAnalysis::Input&) { return faceOutcome(spec, scheduler.now()); };
    }
    void showNothing() { analysis->next = nullptr; }

    // Reads the file afresh on each call, one JSON value per line. If no scan has written a line
    // the file may be absent; the loop then does not run and the result is empty.
    std::vector<json::Json> journal() const {
        std::ifstream in(paths.applicationSupportDirectory() / "scan-journal.jsonl");
        std::vector<json::Json> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(*json::parse(line));
        return lines;
    }
    std::vector<std::string> linesStartingWith(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& m : unlockLog()) {
            if (m.starts_with(prefix)) out.push_back(m);
        }
        return out;
    }
    // Counts the begin or end marks of the scan interval. A begin without its end would show a
    // scan that left by a path that does not close it.
    std::size_t intervals(LogKind kind) const {
        const auto records = logs.sink().records();
        return std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
            return r.kind == kind && r.message == "scan cycle" && r.category == "unlock";
        });
    }

    // Held here as well as by the camera ports, so that tests can steer the fakes while the camera
    // manager uses them.
    std::shared_ptr<platform::FakeCameraDevices> cameraDevices =
        std::make_shared<platform::FakeCameraDevices>(std::vector{builtInCamera()});
    std::shared_ptr<platform::FakeCameraFrameSource> cameraFrames =
        std::make_shared<platform::FakeCameraFrameSource>(cameraImages());
    std::shared_ptr<ScriptedAnalysis> analysis = std::make_shared<ScriptedAnalysis>();
    // Virtual time between the return key and the unlock; an empty value leaves the screen locked
    // after typing.
    std::optional<Duration> unlockOnReturn = 200ms;
    std::optional<MonoTime> returnDownAt;
};

// The whole successful path once: lock, camera, fusion, liveness, typing, unlock, then the journal
// line and the learned sample.
TEST_F(ScanCycleTest, ALockScansMatchesTypesThePasswordAndJournalsTheConfirmedUnlock) {
    ready();
    const Uuid ana = enroll("Ana", axis(0));
    show({});
    const MonoTime locked = scheduler.now();
    lockScreen();
    play(3s);

    EXPECT_EQ(keyboard->typedText(), u"hunter2 ü");
    ASSERT_TRUE(returnDownAt);
    // Three frames to fuse, one analysis, and the typing's own pauses.
    EXPECT_LT(*returnDownAt - locked, 500ms);
    EXPECT_FALSE(cameraFrames->isOpen());
    EXPECT_FALSE(coordinator->activeScanGeneration.get());
    EXPECT_TRUE(std::count(overlay->calls.begin(), overlay->calls.end(), "resolve success"));

    const auto summary = linesStartingWith("scan ended: ");
    const auto timeline = linesStartingWith("scan timeline: trigger=lock");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_NE(summary[0].find("matched"), std::string::npos) << summary[0];
    EXPECT_EQ(intervals(LogKind::intervalBegin), 1u);
    EXPECT_EQ(intervals(LogKind::intervalEnd), 1u);
    EXPECT_TRUE(logged("injection completed"));

    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "matched");
    EXPECT_EQ(lines[0]["trigger"], "lock");
    EXPECT_EQ(lines[0]["liveness"], "light");
    // Present because the fake login screen reports the unlock after the return key was pressed.
    EXPECT_TRUE(lines[0].contains("unlockAfterReturnMs"));
    EXPECT_EQ(lines[0]["learning"], "learned");
    EXPECT_EQ(enrollmentStore->identities.get().at(0).id, ana);
    // The sample gained from this unlock is kept apart from the three enrolled ones.
    EXPECT_EQ(enrollmentStore->identities.get().at(0).learnedSamples.size(), 1u);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 0);
}

// Each scan ends after two seconds of a stranger and is followed by a retry, until the fifth
// rejection stops the chain.
TEST_F(ScanCycleTest, FiveWrongFacesInARetryChainLockFaceUnlockOut) {
    ready();
    enroll("Ana", axis(0));
    // Axis 7 is at right angles to Ana's axis 0, so the similarity is 0 and each reading is
    // clearly other.
    show({.embedding = axis(7)});
    wake();
    play(40s);

    const auto lines = journal();
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["outcome"], "consistentlyWrongFace") << i;
        EXPECT_EQ(lines[i]["trigger"], i == 0 ? "wake" : "retry") << i;
        // The camera keeps running into each retry: only the first scan
        // started it, and a retry has no start of its own to measure.
        EXPECT_EQ(lines[i].contains("cameraFirstFrameMs"), i == 0) << i;
    }
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 5);
    EXPECT_TRUE(logs.sink().contains("face unlock locked out after 5 rejected scans; waiting for a password unlock",
                                     LogLevel::error));
    EXPECT_EQ(overlay->retryHint(), RetryHint::useSystemUnlock());
    EXPECT_TRUE(keyboard->events().empty());
    EXPECT_FALSE(cameraFrames->isOpen());
    EXPECT_EQ(linesStartingWith("scan ended: ").size(), 5u);
    // Four retries, because the first of the five scans was started by the wake.
    EXPECT_EQ(linesStartingWith("scan timeline: trigger=retry").size(), 4u);

    // Locked out: neither a wake nor the user coming back starts a scan.
    wake();
    input->setPointerLocation({500, 500});
    play(10s);
    EXPECT_EQ(journal().size(), 5u);
}

// The embedding matches Ana perfectly, so the device around the face is the one thing that can
// stop this unlock.
TEST_F(ScanCycleTest, APhotoOnAPhoneIsDeniedAsASpoofAndCounted) {
    ready();
    enroll("Ana", axis(0));
    setLiveness(true, LivenessMode::heavy);
    // Without a retry there is one scan, which keeps the count of rejected scans at exactly one.
    settings->autoRetryOnce.set(false);
    show({.deviceOverlap = 0.93});
    lockScreen();
    play(3s);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "spoofSuspected");
    EXPECT_EQ(lines[0]["liveness"], "heavy");
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 1);
    EXPECT_TRUE(keyboard->events().empty());
    EXPECT_FALSE(cameraFrames->isOpen());
    EXPECT_EQ(overlay->retryHint(), RetryHint::hover());
}

// With no identity that the embedder could recognise, a face cannot be called a stranger, so these
// scans must not lead to a lockout.
TEST_F(ScanCycleTest, WithoutAnIdentityOfTheEmbedderInUseWrongFacesAreNotCountedAsRejected) {
    ready();
    // Enrolled with another model: nothing this embedder can recognise.
    const OtherModelEmbedder other;
    const auto identity = identityWith("Ana", {axis(0), axis(0)}, other.modelIdentifier());
    // Passing `other` files the samples under its model. They equal the face shown below, so the
    // model identifier alone prevents a match.
    ASSERT_TRUE(enrollmentStore->upsertIdentity(std::nullopt, "Ana", identity.samples, other));
    show({});
    wake();
    play(40s);
    const auto lines = journal();
    // At least five, since without a lockout the retries go on; five scans are the number that
    // would have locked a machine with a usable identity.
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_EQ(line["outcome"], "consistentlyWrongFace");
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 0);
    EXPECT_FALSE(logged("face unlock locked out after 5 rejected scans; waiting for a password unlock"));
}

TEST_F(ScanCycleTest, AUserReturningToTheLockedScreenAfterTheQuietPeriodIsScannedAgain) {
    ready();
    enroll("Ana", axis(0));
    settings->faceDetectionSeconds.set(3);
    // Changing the detection time calls for a new signature, or the scan's check would reset the
    // security settings.
    settings->signSecuritySettings();
    lockScreen();
    play(4s);  // nobody there: the lock's scan ends without resolution, and a lock allows no retry
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0]["outcome"], "noResolution");
    EXPECT_FALSE(cameraFrames->isOpen());
    // Recovers the moment the scan ended from the time at which return signals resume, so the
    // quiet period below is counted from the real end and not from the end of play(4s).
    const MonoTime ended = coordinator->returnSignalsResumeAt.get() - FaceUnlockCoordinator::returnCooldown;

    // Within the 6 s after the scan a moving pointer is ignored, and the
    // overlay offers nothing.
    input->setPointerLocation({40, 40});
    play(1s);
    EXPECT_EQ(journal().size(), 1u);
    EXPECT_EQ(overlay->retryHint(), RetryHint::hover());
    // Plays just the rest of the quiet period, after which the hint changes from hover to pressing
    // a key.
    play(ended + 6s - scheduler.now());
    EXPECT_EQ(overlay->retryHint(), RetryHint::pressKey());

    // Then a key press after a pause brings the user's face back in front of the camera.
    show({});
    input->setSecondsSinceLastInput(8);
    // Time has to pass with the long idle value in place, so that the drop from 8 s to 0.1 s is
    // seen as someone coming back.
    play(250ms);
    input->setSecondsSinceLastInput(0.1);
    play(2s);
    EXPECT_TRUE(logged("return signal: source=input"));
    EXPECT_EQ(keyboard->typedText(), u"hunter2 ü");
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["trigger"], "return");
    EXPECT_EQ(lines[1]["outcome"], "matched");
    EXPECT_EQ(linesStartingWith("scan timeline: trigger=return").size(), 1u);
}

// Recognition succeeds early but liveness does not confirm, so the 3 s deadline is extended once,
// by 2 s.
TEST_F(ScanCycleTest, AMatchWaitingForLivenessGetsTwoSecondsPastTheDeadline) {
    ready();
    enroll("Ana", axis(0));
    setLiveness(true, LivenessMode::heavy);  // nothing in these frames confirms a live face
    settings->faceDetectionSeconds.set(3);
    settings->signSecuritySettings();
    show({});
    lockScreen();
    const MonoTime started = scheduler.now();
    play(4s);
    // 4 s are past the deadline of 3 s, and the missing journal line shows that the scan is still
    // running.
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(overlay->retryHint(), RetryHint::guidance(ScanGuidance::Advice::blink));
    play(2s);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "noResolution");
    EXPECT_EQ(lines[0]["extended"], true);
    // 3 s plus the 2 s extension give 5000 ms; the 100 ms above that leave room for the frame and
    // the analysis in progress.
    EXPECT_GE(lines[0]["decisionMs"].get<std::int64_t>(), 5000);
    EXPECT_LT(lines[0]["decisionMs"].get<std::int64_t>(), 5100);
    EXPECT_LT(scheduler.now() - started, 7s);
    // A face seen on more than five usable frames: counted as rejected.
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 1);
    EXPECT_TRUE(keyboard->events().empty());
}

// A scan that never got a frame leaves no journal or log line, and a busy camera is not retried,
// but the scan must still close its interval and release its generation.
TEST_F(ScanCycleTest, ACameraThatFailsToStartLeavesNoLineAndNoRetry) {
    ready();
    cameraFrames->setOpenError("/dev/video0", platform::CameraOpenError{platform::CameraOpenError::Kind::unavailable,
                                                                        "/dev/video0", "Device or resource busy"});
    wake();
    play(10s);
    EXPECT_TRUE(coordinator->camera()->errorMessage.get());
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(linesStartingWith("scan ended: ").empty());
    EXPECT_TRUE(linesStartingWith("scan timeline: ").empty());
    EXPECT_EQ(intervals(LogKind::intervalBegin), 1u);
    EXPECT_EQ(intervals(LogKind::intervalEnd), 1u);
    EXPECT_FALSE(coordinator->isRetryPending.get());
    EXPECT_FALSE(coordinator->activeScanGeneration.get());
    EXPECT_FALSE(coordinator->camera()->isRunning.get());
}

// The first scan is suspended in the camera's opening when a newer one takes its place. On
// resuming it must notice this and stop the camera, as the newer scan has already ended and will
// not.
TEST_F(ScanCycleTest, AScanOvertakenWhileItsCameraStartsStopsTheCameraUnlessANewerScanHasIt) {
    ready();
    cameraFrames->holdOpens(true);
    waitForCamera = false;  // the capture thread waits in the open
    lockScreen();
    // Makes sure the open has really begun before the scan is overtaken; otherwise the order of
    // the two threads would be left to chance.
    cameraFrames->waitForHeldOpen();
    const auto first = coordinator->activeScanGeneration.get();
    ASSERT_TRUE(first);

    // A newer scan begins but finds the screen not positively locked and
    // ends at once: nobody has the camera after the first scan.
    session->setScreenLockState(ScreenLockState::unknown);
    coordinator->beginScan(ScanTrigger::hover, scheduler.now(), Duration::zero());
    drain();
    // Locked again before the open is released, so that being overtaken, and not the lock state,
    // is what ends the first scan.
    session->setScreenLockState(ScreenLockState::locked);
    // The open is released before waiting for the camera is switched back on, since a wait on a
    // held open could not finish.
    cameraFrames->holdOpens(false);
    waitForCamera = true;
    drain();
    play(1s);
    EXPECT_FALSE(coordinator->camera()->isRunning.get());
    EXPECT_FALSE(cameraFrames->isOpen());
    EXPECT_FALSE(coordinator->activeScanGeneration.get());
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(linesStartingWith("scan ended: ").empty());
    // The two scans leave one interval end between them.
    EXPECT_EQ(intervals(LogKind::intervalEnd), 1u);
}

// The counterpart of the test above: here the newer scan is still running, so the older one must
// leave the camera and the overlay alone as it ends.
TEST_F(ScanCycleTest, ANewerScanKeepsTheCameraAndItsOverlayWhenTheOlderOneEnds) {
    ready();
    enroll("Ana", axis(0));
    lockScreen();
    play(1s);
    const auto first = coordinator->activeScanGeneration.get();
    ASSERT_TRUE(first);
    // Cleared just before the handover, so that a collapse counted below can only come from the
    // older scan giving way.
    overlay->calls.clear();
    coordinator->beginScan(ScanTrigger::hover, scheduler.now(), Duration::zero());
    play(100ms);
    // Generations grow, which is how a scan can tell that a newer one has replaced it.
    EXPECT_GT(*coordinator->activeScanGeneration.get(), *first);
    EXPECT_TRUE(coordinator->camera()->isRunning.get());
    EXPECT_EQ(std::count(overlay->calls.begin(), overlay->calls.end(), "collapse"), 0);
    EXPECT_EQ(overlay->phase(), NotchPhase::scanning);
    // The face appears only now, so the match has to belong to the newer scan.
    show({});
    play(2s);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);  // the overtaken scan wrote nothing
    EXPECT_EQ(lines[0]["trigger"], "hover");
    EXPECT_EQ(lines[0]["outcome"], "matched");
}

// Two ways in which a recognised face leads to no typing. Neither posts a key event, but they end
// with different outcomes and different hints.
TEST_F(ScanCycleTest, ThePasswordFieldNotUpIsRetriedAndAMissingAccessibilityIsShown) {
    ready();
    enroll("Ana", axis(0));
    show({});
    // The fake reports no secure input, which stands for a password field that is not up yet.
    keyboard->secureInput = false;
    settings->autoRetryOnce.set(false);
    wake();
    play(4s);
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0]["outcome"], "passwordFieldNotReady");
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 0);
    EXPECT_EQ(overlay->retryHint(), RetryHint::hover());

    // Without Accessibility the injection is skipped: no retry, and the overlay says why.
    emit(SessionEvent::screenUnlocked, ScreenLockState::unlocked);
    advance(1s);
    keyboard->secureInput = true;
    keyboard->trusted = false;
    credentialService->accessibilityGranted.set(false);
    // Retries are allowed again, so the absence of a pending one below is due to the outcome and
    // not to the setting.
    settings->autoRetryOnce.set(true);
    wake();
    play(4s);
    ASSERT_EQ(journal().size(), 2u);
    EXPECT_EQ(journal()[1]["outcome"], "injectionFailed");
    EXPECT_FALSE(coordinator->isRetryPending.get());
    EXPECT_EQ(overlay->retryHint(), RetryHint::accessibilityMissing());
    EXPECT_TRUE(keyboard->events().empty());
}

}  // namespace
}  // namespace tavi
