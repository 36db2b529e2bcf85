/*
 * Checks what a scan's running statistics turn into: a summary line, a timeline line and a journal
 * entry. During a scan the record calls and some direct field writes fill a ScanStats; at the end
 * a Context supplies what the statistics do not hold, such as trigger, outcome, threshold and the
 * instant of the signal. Times in the timeline are milliseconds since that signal. The complete
 * lines are compared as whole text, so a change in order, spelling or rounding shows up here.
 */
#include "Tavi/unlock/ScanStats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace tavi {
namespace {

using namespace std::chrono_literals;

const MonoTime kSignal{std::chrono::seconds(1000)};
// Takes an offset from the signal, so a first frame started at(400ms) prints as firstFrame=400.
MonoTime at(Duration sinceSignal) { return kSignal + sinceSignal; }

ScanStats::Context context() {
    ScanStats::Context c;
    c.trigger = "wake";
    c.outcome = "noResolution";
    c.signalledAt = kSignal;
    c.threshold = 0.63f;
    c.liveness = "heavy";
    c.identities = 2;
    c.rejectedThisLock = 1;
    // A negative value stands for no camera time: the log prints it as -1, the journal leaves it
    // out.
    c.cameraFirstFrameMs = -1;
    c.totalMs = 3120;
    return c;
}

ScoredIdentity scored(float centroid, float sample) {
    ScoredIdentity s;
    s.identity.name = "A";
    s.centroidSimilarity = centroid;
    s.maxSampleSimilarity = sample;
    return s;
}

FrameRecognition recognition(RecognitionReading reading, std::optional<ScoredIdentity> frameTop,
                             std::optional<ScoredIdentity> fusedTop = std::nullopt, bool strict = false) {
    FrameRecognition r;
    r.reading = std::move(reading);
    r.frameTop = std::move(frameTop);
    r.fusedTop = std::move(fusedTop);
    r.clearsStrictBar = strict;
    return r;
}

GeometryLivenessResult sway(float residual, float confidence, std::optional<double> yawRange = std::nullopt) {
    GeometryLivenessResult g;
    g.planarResidualScore = residual;
    g.planarConfidence = confidence;
    // The yaw range travels as an entry in the ratio map. Without one the key is absent, which
    // differs from a range of 0.
    if (yawRange) g.diagnosticRatios[std::string(diagnosticKey::yawRangeDegrees)] = *yawRange;
    return g;
}

TEST(ScanStats, AScanWithoutFramesPrintsItsEmptyValues) {
    const ScanStats stats;
    // Scores start at -1 and instants print -1 while unset, which keeps them apart from a real 0,
    // whereas frame times and face widths print 0. The second argument comes back as the limit at
    // the end of tooFar.
    EXPECT_EQ(stats.summaryLine(context(), 0.19f),
              "scan ended: noResolution frames=0 faces=0 matched=0 unusable=0/ bestCentroid=-1.000 "
              "bestSample=-1.000 threshold=0.63 liveness=heavy/pending identities=2 glare=0.000/0.040 "
              "glareFrac=0.0000 glareCluster=0.00 glareFramesOver=0 device=0.00/0.85 "
              "deviceShape=area0.0x,width0.00 faceWidth=0.00-0.00 tooFar=0@0.00/0.19 frameMs=0/0 "
              "rejectedThisLock=1 cameraFirstFrameMs=-1 totalMs=3120");
    // With no recorded decision the given instant is used, hence decision=3119.
    EXPECT_EQ(stats.timelineLine(context(), at(3119ms)),
              "scan timeline: trigger=wake firstFrame=-1 firstFace=-1 firstUsable=-1 firstMatch=-1 liveness=-1 "
              "decision=3119 fusedCentroid=-1.000 fusedSample=-1.000 strictFrames=0 extended=false "
              "farFaceTaken=false deviceChecks=0/0 livenessBy=- texture=-/0 textureWouldConfirm=-1 sway=-@-deg");
}

// A matched scan of three frames, two with a face, that used every field.
ScanStats fullScan() {
    ScanStats stats;
    // Three frames of 80, 95 and 61.9 ms.
    stats.recordFrameTiming(at(400ms), at(480ms));
    stats.recordFrameTiming(at(500ms), at(595ms));
    // 61.9 ms counts as 61, so the total is 80 + 95 + 61 = 236. Divided by three frames in whole
    // numbers that is 78, printed with the maximum as frameMs=78/95.
    stats.recordFrameTiming(at(600ms), at(661900us));
    // What the per-frame step writes directly.
    stats.framesWithFace = 2;
    stats.firstFaceAt = at(480ms);
    stats.minFaceWidth = 0.2349;
    stats.maxFaceWidth = 0.3051;
    stats.deviceChecks = 1;
    stats.deviceLevel = 0.8751;
    stats.deviceAreaRatio = 2.35;
    stats.deviceWidthRatio = 0.6249;
    stats.glareLevel = 0.0416f;
    stats.glareFraction = 0.01234f;
    stats.glareCluster = 0.456f;
    stats.glareFramesOver = 1;
    stats.framesUnusable = 1;
    stats.unusableReasons = "p";
    stats.framesTooFar = 1;
    stats.farFaceWidth = 0.171;
    // The three scores have median 0.88, minimum 0.85 and maximum 0.91, and textureWouldConfirm is
    // expected at the instant of the third, 700.
    stats.texture.record(0.91f, at(500ms));
    stats.texture.record(0.85f, at(600ms));
    stats.texture.record(0.88f, at(700ms));
    // A stored decision instant takes precedence over the instant passed to the output methods,
    // which is why the tests can pass 5 s or 9 s and still expect 1234.
    stats.decidedAt = at(1234ms);
    stats.extended = true;

    // A gathering reading sets firstUsable at 610 but not firstMatch, which comes from the match
    // at 700. The scores of that match are higher and replace these.
    stats.recordReading(recognition(RecognitionReading::gathering(), scored(0.6f, 0.7f)), at(610ms));
    stats.recordReading(recognition(RecognitionReading::match(scored(0.71f, 0.78f)), scored(0.7123f, 0.75f),
                                    scored(0.7341f, 0.8f), true),
                        at(700ms));
    stats.recordLiveness(LivenessDecision::pending(), sway(0.1f, 0.5f, 2.25), at(600ms));
    stats.recordLiveness(LivenessDecision::confirmed(LivenessCue::blink), sway(0.05f, 0.5f, 4.44), at(1200ms));

    return stats;
}

ScanStats::Context fullContext() {
    ScanStats::Context c = context();
    c.outcome = "matched";
    c.trigger = "lock";
    c.liveness = "light";
    c.threshold = 0.6f;
    c.rejectedThisLock = 0;
    c.cameraFirstFrameMs = 312;
    c.totalMs = 1240;
    return c;
}

TEST(ScanStats, AFullScanPrintsEverySegmentInOrder) {
    const ScanStats stats = fullScan();
    const ScanStats::Context c = fullContext();
    // Fields print with different precision: 0.7123 becomes 0.712, 0.2349 becomes 0.23, 0.01234
    // becomes 0.0123 and the area ratio 2.35 becomes 2.4.
    EXPECT_EQ(stats.summaryLine(c, 0.21f),
              "scan ended: matched frames=3 faces=2 matched=1 unusable=1/p bestCentroid=0.712 bestSample=0.750 "
              "threshold=0.60 liveness=light/confirmed(by: Optional(Tavi.LivenessCue.blink)) identities=2 "
              "glare=0.042/0.040 glareFrac=0.0123 glareCluster=0.46 glareFramesOver=1 device=0.88/0.85 "
              "deviceShape=area2.4x,width0.62 faceWidth=0.23-0.31 tooFar=1@0.17/0.21 frameMs=78/95 "
              "rejectedThisLock=0 cameraFirstFrameMs=312 totalMs=1240");
    EXPECT_EQ(stats.timelineLine(c, at(5s)),
              "scan timeline: trigger=lock firstFrame=400 firstFace=480 firstUsable=610 firstMatch=700 "
              "liveness=1200 decision=1234 fusedCentroid=0.734 fusedSample=0.800 strictFrames=1 extended=true "
              "farFaceTaken=false deviceChecks=1/2 livenessBy=blink texture=0.880/3 textureWouldConfirm=700 "
              "sway=0.10@4.4deg");
}

TEST(ScanStats, FrameTimingTruncatesToWholeMillisecondsAndKeepsTheFirstStart) {
    ScanStats stats;
    stats.recordFrameTiming(at(10ms), at(10ms + 999us));  // 0.999 ms counts as 0
    stats.recordFrameTiming(at(20ms), at(22ms + 500us));  // 2 ms
    stats.recordFrameTiming(at(30ms), at(31ms));          // 1 ms
    EXPECT_EQ(stats.frames, 3);
    EXPECT_EQ(stats.firstFrameAt, at(10ms));
    // Each frame is cut to whole milliseconds before it is added: 0 + 2 + 1 = 3, while the exact
    // sum of 4.499 ms would have given 4.
    EXPECT_EQ(stats.totalFrameMs, 3);
    EXPECT_EQ(stats.maxFrameMs, 2);
    // Rounding down would give -2. An instant before the signal gets the same treatment: -2500 us
    // becomes -2.
    EXPECT_EQ(wholeMilliseconds(-1500us), -1) << "toward zero, not down";
    EXPECT_EQ(ScanStats::elapsedMs(context(), at(-2500us)), -2);
    EXPECT_EQ(ScanStats::elapsedMs(context(), std::nullopt), std::nullopt);
}

TEST(ScanStats, LivenessDecisionTextsAndTheFirstConfirmation) {
    struct Case {
        LivenessDecision decision;
        std::string text;
        std::optional<std::string> confirmedBy;
    };
    // A confirmation without a cue prints nil in the text but is recorded as confirmed by light.
    // Pending and denied decisions set the text and leave both the name and the instant of
    // confirmation empty.
    const Case cases[] = {
        {LivenessDecision::pending(), "pending", std::nullopt},
        {LivenessDecision::confirmed(), "confirmed(by: nil)", "light"},
        {LivenessDecision::confirmed(LivenessCue::flatVs3D), "confirmed(by: Optional(Tavi.LivenessCue.flatVs3D))",
         "flatVs3D"},
        {LivenessDecision::denied(LivenessCue::glossGlare), "denied(by: Tavi.LivenessCue.glossGlare)", std::nullopt},
        {LivenessDecision::denied(LivenessCue::deviceDetected), "denied(by: Tavi.LivenessCue.deviceDetected)",
         std::nullopt},
    };
    for (const Case& c : cases) {
        ScanStats stats;
        stats.recordLiveness(c.decision, GeometryLivenessResult::empty(), at(300ms));
        EXPECT_EQ(stats.livenessDecision, c.text);
        EXPECT_EQ(stats.livenessConfirmedBy, c.confirmedBy) << c.text;
        EXPECT_EQ(stats.livenessConfirmedAt.has_value(), c.confirmedBy.has_value()) << c.text;
        EXPECT_FALSE(stats.swayParallaxMax) << "an empty geometry measures no sway";
        EXPECT_FALSE(stats.swayYawRangeMax);
    }

    // A later confirmation by another cue keeps the first one's instant and
    // name, while the decision text follows the latest.
    ScanStats stats;
    stats.recordLiveness(LivenessDecision::confirmed(), GeometryLivenessResult::empty(), at(300ms));
    stats.recordLiveness(LivenessDecision::confirmed(LivenessCue::passive), GeometryLivenessResult::empty(), at(400ms));
    stats.recordLiveness(LivenessDecision::denied(LivenessCue::textureSpoof), GeometryLivenessResult::empty(),
                         at(500ms));
    EXPECT_EQ(stats.livenessConfirmedAt, at(300ms));
    EXPECT_EQ(stats.livenessConfirmedBy, "light");
    EXPECT_EQ(stats.livenessDecision, "denied(by: Tavi.LivenessCue.textureSpoof)");
}

TEST(ScanStats, SwayMaximaOnlyRiseAndNeedConfidence) {
    ScanStats stats;
    // The residual of 0.9 is ignored because its confidence is 0. Had it been taken, the maximum
    // could not end at 0.3 below.
    stats.recordLiveness(LivenessDecision::pending(), sway(0.9f, 0.0f), at(1ms));
    EXPECT_FALSE(stats.swayParallaxMax) << "no confidence, no parallax";
    // A confidence above 0 lets the field be set, here to 0 since the larger of 0 and -0.2 is 0.
    // Unset and 0 are different results.
    stats.recordLiveness(LivenessDecision::pending(), sway(-0.2f, 0.3f, -1.0), at(2ms));
    EXPECT_EQ(stats.swayParallaxMax, 0.0f) << "starts from 0, so a negative residual leaves 0";
    EXPECT_EQ(stats.swayYawRangeMax, 0.0f);
    stats.recordLiveness(LivenessDecision::pending(), sway(0.3f, 0.3f, 6.5), at(3ms));
    stats.recordLiveness(LivenessDecision::pending(), sway(0.2f, 0.8f, 3.0), at(4ms));
    EXPECT_EQ(stats.swayParallaxMax, 0.3f);
    EXPECT_EQ(stats.swayYawRangeMax, 6.5f);
}

TEST(ScanStats, ReadingsKeepFirstInstantsAndBestScores) {
    ScanStats stats;
    // A clearlyOther reading still counts as usable, so it fixes firstUsable at 100 and the later
    // readings do not move it.
    stats.recordReading(recognition(RecognitionReading::clearlyOther(), std::nullopt), at(100ms));
    EXPECT_EQ(stats.firstUsableAt, at(100ms));
    EXPECT_EQ(stats.bestCentroid, -1.0f) << "a reading without a top identity leaves the scores";

    stats.recordReading(recognition(RecognitionReading::nearMiss(), scored(0.55f, 0.62f), scored(0.5f, 0.6f)),
                        at(200ms));
    stats.recordReading(
        recognition(RecognitionReading::match(scored(0.7f, 0.7f)), scored(0.68f, 0.61f), scored(0.66f, 0.59f), true),
        at(300ms));
    // This match has the lower centroid, 0.64, but the higher sample score, 0.8. With no fused
    // identity the fused maxima stay: 0.66 from the first match and 0.6 from the near miss.
    stats.recordReading(
        recognition(RecognitionReading::match(scored(0.7f, 0.7f)), scored(0.64f, 0.8f), std::nullopt, true), at(400ms));

    EXPECT_EQ(stats.firstUsableAt, at(100ms));
    EXPECT_EQ(stats.firstMatchAt, at(300ms));
    EXPECT_EQ(stats.framesMatched, 2);
    EXPECT_EQ(stats.framesClearingStrictBar, 2);
    EXPECT_EQ(stats.bestCentroid, 0.68f);
    EXPECT_EQ(stats.bestSample, 0.8f) << "each maximum rises on its own";
    EXPECT_EQ(stats.bestFusedCentroid, 0.66f);
    EXPECT_EQ(stats.bestFusedSample, 0.6f);
}

TEST(ScanStats, SegmentsThatDependOnTheContextAndCounts) {
    struct Case {
        const char* name;
        void (*prepare)(ScanStats&, ScanStats::Context&);
        std::string expectedPiece;
        bool inSummary;
    };
    // The spaces around an expected piece make it match a whole segment, so a longer value with
    // the same beginning is not accepted. 0.6875 and 12.25 are exact halves in binary and are
    // expected to go to the even digit: 0.688 and 12.2.
    const Case cases[] = {
        {"refusals in order",
         [](ScanStats& s, ScanStats::Context&) {
             s.framesUnusable = 3;
             s.unusableReasons = "pqp";
         },
         " unusable=3/pqp ", true},
        {"liveness checks off", [](ScanStats&, ScanStats::Context& c) { c.liveness = "off"; }, " liveness=off/pending ",
         true},
        {"default levels whatever was measured",
         [](ScanStats& s, ScanStats::Context&) {
             s.glareLevel = 0.9f;
             s.deviceLevel = 0.99;
         },
         " glare=0.900/0.040 ", true},
        {"device default level", [](ScanStats& s, ScanStats::Context&) { s.deviceLevel = 0.99; }, " device=0.99/0.85 ",
         true},
        {"widths once a face was seen",
         [](ScanStats& s, ScanStats::Context&) {
             s.framesWithFace = 1;
             s.maxFaceWidth = 0.25;
             s.minFaceWidth = 0.25;
         },
         " faceWidth=0.25-0.25 ", true},
        {"half rounds as printf does", [](ScanStats& s, ScanStats::Context&) { s.bestCentroid = 0.6875f; },
         " bestCentroid=0.688 ", true},
        {"negative camera time", [](ScanStats&, ScanStats::Context& c) { c.cameraFirstFrameMs = -1; },
         " cameraFirstFrameMs=-1 ", true},
        {"liveness off leaves the timeline's liveness time",
         [](ScanStats&, ScanStats::Context& c) { c.liveness = "off"; }, " liveness=-1 ", false},
        {"texture scores that never confirm",
         [](ScanStats& s, ScanStats::Context&) {
             // With two scores the median is their mean, 0.45. Neither score brings a
             // confirmation, so that instant prints as -1.
             s.texture.record(0.4f, at(1ms));
             s.texture.record(0.5f, at(2ms));
         },
         " texture=0.450/2 textureWouldConfirm=-1 ", false},
        {"sway with only a yaw range", [](ScanStats& s, ScanStats::Context&) { s.swayYawRangeMax = 12.25f; },
         " sway=-@12.2deg", false},
        {"far face flag", [](ScanStats& s, ScanStats::Context&) { s.farFaceTaken = true; }, " farFaceTaken=true ",
         false},
    };
    for (const Case& c : cases) {
        ScanStats stats;
        ScanStats::Context ctx = context();
        c.prepare(stats, ctx);
        const std::string line = c.inSummary ? stats.summaryLine(ctx, 0.19f) + " " : stats.timelineLine(ctx, at(1s));
        EXPECT_NE(line.find(c.expectedPiece), std::string::npos) << c.name << ": " << line;
    }
}

TEST(ScanStats, JournalEntryOfAFullScan) {
    const ScanStats stats = fullScan();
    // Lies 90 s after the clock's default start, so an entry stamped with that start would not
    // match. The offsets in the entry still come from the monotonic instants.
    const WallTime wallNow = ManualWallClock::defaultStart() + std::chrono::seconds(90);
    const ScanJournal::Entry entry = stats.makeJournalEntry(fullContext(), at(9s), wallNow);

    ScanJournal::Entry expected;
    expected.at = wallNow;
    expected.trigger = "lock";
    expected.outcome = "matched";
    expected.firstFrameMs = 400;
    expected.firstFaceMs = 480;
    expected.firstUsableMs = 610;
    expected.firstMatchMs = 700;
    expected.livenessMs = 1200;
    expected.decisionMs = 1234;
    expected.cameraFirstFrameMs = 312;
    expected.threshold = 0.6f;
    expected.liveness = "light";
    // The journal takes the unrounded score, where the summary line prints 0.712.
    expected.bestFrameCentroid = 0.7123f;
    expected.bestFusedCentroid = 0.7341f;
    expected.bestFusedSample = 0.8f;
    expected.frames = 3;
    expected.framesWithFace = 2;
    // Two readings were recorded but 1 is expected, so this number is not a count of recordReading
    // calls.
    expected.framesUsable = 1;
    expected.framesTooFar = 1;
    expected.minFaceWidth = 0.2349f;
    expected.maxFaceWidth = 0.3051f;
    expected.averageFrameMs = 78;
    expected.maxFrameMs = 95;
    expected.extended = true;
    expected.farFaceTaken = false;
    expected.deviceChecks = 1;
    expected.rejectedThisLock = 0;
    expected.livenessConfirmedBy = "blink";
    expected.textureFrames = 3;
    expected.textureMedian = 0.88f;
    expected.textureMin = 0.85f;
    expected.textureMax = 0.91f;
    expected.textureWouldConfirmMs = 700;
    expected.swayParallaxMax = 0.1f;
    expected.swayYawRangeMax = 4.44f;
    EXPECT_EQ(entry, expected);
    // PendingJournalLine adds these two fields when the unlock report of the same scan arrives.
    EXPECT_FALSE(entry.unlockAfterReturnMs) << "the confirmation fills it";
    EXPECT_FALSE(entry.learning);
}

TEST(ScanStats, JournalEntryOfAScanThatSawNothing) {
    ScanStats::Context c = context();
    c.liveness = "off";
    const ScanJournal::Entry entry = ScanStats().makeJournalEntry(c, at(3125ms), ManualWallClock::defaultStart());
    EXPECT_EQ(entry.decisionMs, 3125) << "measured up to the moment the entry is built";
    // With no frames there is nothing to divide by, and the average is expected to be 0.
    EXPECT_EQ(entry.averageFrameMs, 0);
    EXPECT_EQ(entry.textureFrames, 0);
    EXPECT_FALSE(entry.cameraFirstFrameMs) << "a negative camera time is left out";
    const auto line = ScanJournal::encodeLine(entry);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "{\"at\":\"2025-01-01T00:00:00Z\",\"averageFrameMs\":0,\"decisionMs\":3125,\"deviceChecks\":0,"
              "\"extended\":false,\"farFaceTaken\":false,\"frames\":0,\"framesTooFar\":0,\"framesUsable\":0,"
              "\"framesWithFace\":0,\"liveness\":\"off\",\"maxFrameMs\":0,\"outcome\":\"noResolution\","
              "\"rejectedThisLock\":1,\"textureFrames\":0,\"threshold\":0.63,\"trigger\":\"wake\"}");

    // A best score that is NaN counts as never scored.
    ScanStats odd;
    // NaN fails every ordered comparison, so it needs to land on the same side as scores below
    // -0.5. The limit itself is kept and -0.51 is left out, already when the entry is built and
    // before it is encoded.
    odd.bestCentroid = std::numeric_limits<float>::quiet_NaN();
    odd.bestFusedCentroid = -0.5f;
    odd.bestFusedSample = -0.51f;
    const ScanJournal::Entry oddEntry = odd.makeJournalEntry(context(), at(1s), ManualWallClock::defaultStart());
    EXPECT_FALSE(oddEntry.bestFrameCentroid);
    EXPECT_EQ(oddEntry.bestFusedCentroid, -0.5f);
    EXPECT_FALSE(oddEntry.bestFusedSample);
}

}  // namespace
}  // namespace tavi
