/*
 * Checks how single frame measurements become a liveness decision. LivenessAnalyzer keeps a
 * sliding window of frames, derives cue readings from it and hands them to a LivenessEvaluator,
 * which counts frames per cue, latches fired cues and applies the decision rules in a fixed order.
 * Settings come from provider callbacks that are asked again on each ingest, so a change takes
 * effect with the next frame. The window forgets old frames, but counts and fired flags last until
 * reset, and many tests depend on that difference. Time comes from frame stamps set by the tests,
 * never from a real clock.
 */
#include "Tavi/liveness/LivenessAnalyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>

#include "Tavi/base/ManualScheduler.hpp"
#include "tests/liveness/SyntheticFace.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Kind = LivenessDecision::Kind;

// Frame times are offsets from this base. It is not zero, so code that confused elapsed time with
// absolute time would give different results.
const MonoTime kStart{std::chrono::seconds(500)};

// Carries a timestamp and no measurements. Such a frame raises the frame count and can push older
// frames out of the window, but it counts towards no cue.
LivenessFrame frameAt(Duration sinceStart) {
    LivenessFrame f;
    f.timestamp = kStart + sinceStart;
    return f;
}

// The default overlap of 0.9 is high enough to count for deviceDetected under the default tuning;
// three such frames make the cue fire.
LivenessFrame deviceFrame(Duration sinceStart, double overlap = 0.9) {
    LivenessFrame f = frameAt(sinceStart);
    f.deviceOverlapFraction = overlap;
    return f;
}

// Frames of a turning head (or print) every 66 ms: the head fires flatVs3D
// once the window has turned through 12 degrees.
std::vector<LivenessFrame> headFrames(bool flat = false, int count = 20, std::optional<float> texture = std::nullopt) {
    // At 66 ms per frame, the default 20 frames span 19 x 66 = 1254 ms. That fits inside the 2 s
    // window used below, so no frame of the turn is dropped.
    auto frames = test::turningSequence(flat, count, -10, 10, 0.3, 5, kStart);
    for (auto& f : frames) f.textureScore = texture;
    return frames;
}

// Gives failed comparisons a readable text such as "denied by" and the cue's name. It leaves out
// the cue when the decision has none, as in a light-mode confirmation.
std::string describe(const LivenessDecision& d) {
    std::string s = d.kind == Kind::confirmed ? "confirmed" : d.kind == Kind::denied ? "denied" : "pending";
    if (d.cue) s += std::string(" by ") + std::string(rawValue(*d.cue));
    return s;
}

// Fixes the state before any frame: light mode, nothing decided, all seven cues enabled and the
// legacy gate open. The cue states are empty here; entries appear with the first update.
TEST(LivenessAnalyzer, StartsEmpty) {
    LivenessAnalyzer analyzer(2s);
    EXPECT_EQ(analyzer.windowDuration(), 2s);
    EXPECT_EQ(analyzer.lastSnapshot(), LivenessSnapshot{});
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::pending());
    EXPECT_EQ(analyzer.lastSnapshot().mode, LivenessMode::light);
    EXPECT_TRUE(analyzer.lastSnapshot().cueStates.empty());
    EXPECT_EQ(analyzer.lastGeometry(), GeometryLivenessResult::empty());
    EXPECT_EQ(analyzer.lastSwayGeometry(), GeometryLivenessResult::empty());
    EXPECT_FALSE(analyzer.firstFrameAt().has_value());
    EXPECT_TRUE(analyzer.frames().empty());
    EXPECT_EQ(analyzer.evaluator().enabledCues.size(), 7u);
    EXPECT_TRUE(analyzer.evaluator().legacyAllowed);
}

// Age is measured from the frame being ingested back to the stored one. A frame is dropped only
// when it is strictly older than the window, so even one nanosecond decides.
TEST(LivenessAnalyzer, WindowKeepsFramesUpToItsLengthInclusive) {
    struct Case {
        const char* name;
        Duration age;
        bool kept;
    };
    for (const Case& c : {Case{"exactly 2.0 s old", 2000ms, true}, Case{"2.001 s old", 2001ms, false},
                          Case{"1 ns over", 2s + 1ns, false}, Case{"1.999 s old", 1999ms, true}}) {
        SCOPED_TRACE(c.name);
        LivenessAnalyzer analyzer(2s);
        analyzer.ingest(frameAt(0ms));
        analyzer.ingest(frameAt(c.age));
        EXPECT_EQ(analyzer.frames().size(), c.kept ? 2u : 1u);
        EXPECT_EQ(analyzer.frames().back().timestamp, kStart + c.age);
        EXPECT_EQ(analyzer.lastSnapshot().frameCount, 2);  // counts every frame ingested, not the window
    }
}

// Analysis can finish out of order. A stored frame that is newer than the incoming one has a
// negative age, here -5 s, and must not be treated as expired. Frames stay in order of arrival, so
// code reading the window cannot assume sorted timestamps.
TEST(LivenessAnalyzer, FrameStampedAfterTheNewOneStays) {
    LivenessAnalyzer analyzer(2s);
    analyzer.ingest(frameAt(5s));
    analyzer.ingest(frameAt(0s));  // finished analysing later, stamped earlier
    ASSERT_EQ(analyzer.frames().size(), 2u);
    EXPECT_EQ(analyzer.frames()[0].timestamp, kStart + 5s);
    analyzer.ingest(frameAt(1s));  // drops nothing: 0 s is only 1 s before it
    EXPECT_EQ(analyzer.frames().size(), 3u);
}

TEST(LivenessAnalyzer, WallClockStepsChangeNothing) {
    // Frames are stamped from the monotonic clock, the only time the analyzer
    // compares; a wall-clock time cannot even be stored in a frame.
    static_assert(std::is_same_v<decltype(LivenessFrame::timestamp), MonoTime>);
    // Would stop compiling if the two clock types became interchangeable, which is what keeps a
    // wall-clock time out of the window arithmetic.
    static_assert(!std::is_assignable_v<MonoTime&, WallTime>);

    // Returns the window sizes and the final snapshot, so two runs can be compared as a whole. The
    // wall clock moves alongside but is not given to the analyzer.
    auto run = [](Duration wallStep) {
        ManualMonotonicClock mono(kStart);
        ManualWallClock wall;
        LivenessAnalyzer analyzer(2s);
        std::vector<std::size_t> windowSizes;
        for (int i = 0; i < 12; ++i) {
            LivenessFrame f;
            f.timestamp = mono.now();
            f.deviceOverlapFraction = 0.2;
            analyzer.ingest(f);
            windowSizes.push_back(analyzer.frames().size());
            mono.advance(500ms);
            wall.advance(500ms);
            if (i == 5) wall.advance(wallStep);  // the user or NTP sets the clock
        }
        return std::pair{windowSizes, analyzer.lastSnapshot()};
    };
    const auto steady = run(0s);
    // Frames are 500 ms apart, so from the fifth on the window holds the ages 0, 500, 1000, 1500
    // and 2000 ms. The last of these stays because the limit is inclusive.
    EXPECT_EQ(steady.first, (std::vector<std::size_t>{1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(run(-1h), steady);
    EXPECT_EQ(run(1h), steady);
}

// The three-frame minimum counts ingested frames, not those in the window. At 10 s apart the
// window never holds more than one, yet the third frame still confirms.
TEST(LivenessAnalyzer, LightModeConfirmsAtTheThirdFrameWithoutACue) {
    LivenessAnalyzer analyzer(2s);
    const Kind expected[] = {Kind::pending, Kind::pending, Kind::confirmed, Kind::confirmed};
    for (int i = 0; i < 4; ++i) {
        const LivenessSnapshot s = analyzer.ingest(frameAt(i * 10s));  // the window holds one frame each time
        EXPECT_EQ(s.decision.kind, expected[i]) << i;
        EXPECT_EQ(s.frameCount, i + 1);
        EXPECT_EQ(analyzer.frames().size(), 1u);
    }
    // Light mode names no cue, because it rests on the frame count and the absence of a denial
    // rather than on evidence from a cue.
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::confirmed(std::nullopt));
}

// Every branch of the decision, in the order the rules are checked.
TEST(LivenessEvaluator, DecisionRules) {
    using C = LivenessCue;
    // Cases describe the evaluator's state directly, with no frames or scores involved. The fired
    // and disabled sets are independent, so a cue can have fired and still be barred from
    // deciding.
    struct Case {
        const char* name;
        LivenessMode mode;
        std::set<C> fired;
        std::set<C> disabled;
        bool legacyAllowed;
        std::int64_t frames;
        LivenessDecision expected;
    };
    const auto H = LivenessMode::heavy;
    const auto L = LivenessMode::light;
    // The expected order is: glossGlare, deviceDetected and textureSpoof deny in either mode.
    // Light mode then only waits for its frame count. Heavy mode confirms by passive, and after
    // that by flatVs3D, depthPose or blink if the legacy gate is open. Reordering these rules
    // changes which cue is reported, and moving a confirmation ahead of a denial would let a
    // spoofed face through.
    const Case cases[] = {
        {"gloss denies before device and texture",
         H,
         {C::glossGlare, C::deviceDetected, C::textureSpoof},
         {},
         true,
         9,
         LivenessDecision::denied(C::glossGlare)},
        {"device denies before texture",
         H,
         {C::deviceDetected, C::textureSpoof},
         {},
         true,
         9,
         LivenessDecision::denied(C::deviceDetected)},
        {"texture denies", H, {C::textureSpoof}, {}, true, 9, LivenessDecision::denied(C::textureSpoof)},
        {"deny beats every confirm cue",
         H,
         {C::textureSpoof, C::passive, C::flatVs3D, C::depthPose, C::blink},
         {},
         true,
         9,
         LivenessDecision::denied(C::textureSpoof)},
        {"a disabled deny cue is ignored",
         H,
         {C::glossGlare, C::deviceDetected},
         {C::glossGlare},
         true,
         9,
         LivenessDecision::denied(C::deviceDetected)},
        {"light denies too", L, {C::deviceDetected}, {}, true, 9, LivenessDecision::denied(C::deviceDetected)},
        {"light waits for three frames", L, {C::passive, C::blink}, {}, true, 2, LivenessDecision::pending()},
        {"light confirms without a cue", L, {C::passive, C::blink}, {}, true, 3, LivenessDecision::confirmed()},
        {"light ignores the legacy gate", L, {}, {}, false, 3, LivenessDecision::confirmed()},
        {"passive confirms before the others",
         H,
         {C::passive, C::flatVs3D, C::depthPose, C::blink},
         {},
         true,
         9,
         LivenessDecision::confirmed(C::passive)},
        {"passive confirms behind a closed legacy gate",
         H,
         {C::passive},
         {},
         false,
         1,
         LivenessDecision::confirmed(C::passive)},
        {"a closed legacy gate holds flatVs3D back",
         H,
         {C::flatVs3D, C::depthPose, C::blink},
         {},
         false,
         9,
         LivenessDecision::pending()},
        {"flatVs3D before depthPose and blink",
         H,
         {C::flatVs3D, C::depthPose, C::blink},
         {},
         true,
         9,
         LivenessDecision::confirmed(C::flatVs3D)},
        {"depthPose before blink", H, {C::depthPose, C::blink}, {}, true, 9, LivenessDecision::confirmed(C::depthPose)},
        {"blink", H, {C::blink}, {}, true, 9, LivenessDecision::confirmed(C::blink)},
        {"a disabled confirm cue is ignored",
         H,
         {C::flatVs3D, C::blink},
         {C::flatVs3D},
         true,
         9,
         LivenessDecision::confirmed(C::blink)},
        {"a disabled passive is ignored", H, {C::passive}, {C::passive}, true, 9, LivenessDecision::pending()},
        {"heavy with nothing fired", H, {}, {}, true, 100, LivenessDecision::pending()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivenessEvaluator e;
        e.mode = c.mode;
        e.legacyAllowed = c.legacyAllowed;
        e.framesObserved = c.frames;
        for (C cue : c.disabled) e.enabledCues.erase(cue);
        // All cues get the same count of 5, fired or not. The decision must therefore follow the
        // latched flag; a rule that looked at the count would fail the cases where nothing fired.
        for (C cue : allLivenessCues) e.states[cue] = {{}, 5, c.fired.contains(cue)};
        // The text comparison comes first for a readable message; the next line compares the
        // complete decisions.
        EXPECT_EQ(describe(e.decision()), describe(c.expected));
        EXPECT_EQ(e.decision(), c.expected);
    }
}

// Uses 5 in place of the default 3, so a fixed number in the decision rule would show up as a
// confirmation two frames early.
TEST(LivenessEvaluator, LightModeMinimumFramesComesFromTheTuning) {
    LivenessEvaluator e;
    e.tuning.lightModeMinimumFrames = 5;
    std::vector<Kind> kinds;
    for (int i = 0; i < 5; ++i) kinds.push_back(e.update({}, true).decision.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::pending, Kind::pending, Kind::pending, Kind::pending, Kind::confirmed}));
}

// Counting and deciding are separate. Disabling a cue removes its vote but not its bookkeeping, so
// a cue enabled later already has its history.
TEST(LivenessEvaluator, UpdateCountsEveryCueEnabledOrNot) {
    LivenessEvaluator e;
    e.mode = LivenessMode::heavy;
    // Leaves blink as the sole enabled cue, while the readings below feed two others. Nothing that
    // fires here may influence the decision.
    e.enabledCues = {LivenessCue::blink};
    const std::map<LivenessCue, CueReading> readings{{LivenessCue::deviceDetected, {0.9f, 1}},
                                                     {LivenessCue::flatVs3D, {0.2f, 1}}};
    LivenessSnapshot s;
    for (int i = 0; i < 3; ++i) s = e.update(readings, true);
    EXPECT_EQ(s.frameCount, 3);
    EXPECT_EQ(s.mode, LivenessMode::heavy);
    // One entry per cue, though two readings were passed in. Code that looks a cue up with at()
    // after an update relies on this.
    ASSERT_EQ(s.cueStates.size(), 7u);
    EXPECT_EQ(s.cueStates.at(LivenessCue::deviceDetected), (LivenessCueState{{0.9f, 1}, 3, true}));
    // A score of 0.2 is below the level for flatVs3D, so its reading is stored but its count stays
    // at 0.
    EXPECT_EQ(s.cueStates.at(LivenessCue::flatVs3D), (LivenessCueState{{0.2f, 1}, 0, false}));
    EXPECT_EQ(s.cueStates.at(LivenessCue::blink), (LivenessCueState{{0, 0}, 0, false}));  // missing reads as (0, 0)
    EXPECT_EQ(s.decision, LivenessDecision::pending());  // deviceDetected fired but is not enabled
}

// Both cues fire during one sequence, so the result shows the order of the rules on real readings
// and not only on states set by hand.
TEST(LivenessAnalyzer, HeavyModeConfirmsByFlatVs3DBeforeBlink) {
    LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return LivenessMode::heavy; });
    auto frames = headFrames();
    // Let the eyes blink along the way.
    const double eyes[] = {0.35, 0.35, 0.35, 0.1, 0.35, 0.35};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Both eyes are open at 0.35, close to 0.1 on the fourth frame and reopen. The index is
        // capped at 5, which keeps them open for the remaining frames.
        frames[i].leftEyeAspectRatio = frames[i].rightEyeAspectRatio = eyes[std::min<std::size_t>(i, 5)];
    }
    LivenessSnapshot s;
    for (auto& f : frames) s = analyzer.ingest(f);
    EXPECT_TRUE(s.cueStates.at(LivenessCue::flatVs3D).hasFired);
    EXPECT_TRUE(s.cueStates.at(LivenessCue::blink).hasFired);
    EXPECT_EQ(s.decision, LivenessDecision::confirmed(LivenessCue::flatVs3D));
    EXPECT_GT(analyzer.lastGeometry().planarResidualScore, 0.8f);
    // No passive provider was set, so the sway analysis is skipped and its result stays empty.
    EXPECT_EQ(analyzer.lastSwayGeometry(), GeometryLivenessResult::empty());  // passive analysis off
}

// A flat print that turns must not pass as a head. Neither geometric cue may count even one frame;
// a count that merely stayed below its limit could still grow into a confirmation over a longer
// sequence.
TEST(LivenessAnalyzer, HeavyModeStaysPendingForATurnedPrint) {
    LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return LivenessMode::heavy; });
    auto frames = headFrames(true);
    // A pose estimate from the landmarks of a flat face sees the nose stay
    // between the eyes, so it reports the yaw that small offset implies for a
    // head (whose offset grows about 0.42 per unit of tan(yaw)), not the turn.
    for (auto& f : frames) f.yaw = static_cast<float>(std::atan(*f.noseOffsetRatio / 0.42));
    LivenessSnapshot s;
    for (auto& f : frames) s = analyzer.ingest(f);
    EXPECT_EQ(s.decision, LivenessDecision::pending());
    EXPECT_EQ(s.cueStates.at(LivenessCue::flatVs3D).framesCounted, 0);
    EXPECT_EQ(s.cueStates.at(LivenessCue::depthPose).framesCounted, 0);
}

// The gate applies because the passive provider returns true. It opens once enough time has passed
// since the first frame and, where texture scores exist, their median is high enough.
TEST(LivenessAnalyzer, LegacyGate) {
    struct Case {
        const char* name;
        std::optional<float> texture;
        int frames;  // 66 ms apart
        LivenessDecision expected;
    };
    // The twelfth frame comes 11 x 66 = 726 ms after the first, still under 0.8 s; the fourteenth
    // comes at 858 ms. The texture cases run for 1254 ms, so there the delay is over and the
    // median alone decides.
    const Case cases[] = {
        // flatVs3D fires within 0.8 s but may only confirm once 0.8 s have passed.
        {"before the delay", std::nullopt, 12, LivenessDecision::pending()},
        {"after the delay", std::nullopt, 14, LivenessDecision::confirmed(LivenessCue::flatVs3D)},
        {"texture median 0.4 keeps the gate closed", 0.4f, 20, LivenessDecision::pending()},
        {"texture median 0.5 opens it", 0.5f, 20, LivenessDecision::confirmed(LivenessCue::flatVs3D)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivenessAnalyzer analyzer(2s);
        analyzer.setModeProvider([] { return LivenessMode::heavy; });
        analyzer.setPassiveAvailableProvider([] { return true; });
        LivenessSnapshot s;
        for (auto& f : headFrames(false, c.frames, c.texture)) s = analyzer.ingest(f);
        // Shows that the gate holds back a cue that has already fired. Without this check, a
        // pending result could simply mean that the head never turned far enough.
        EXPECT_TRUE(s.cueStates.at(LivenessCue::flatVs3D).hasFired);
        EXPECT_FALSE(s.cueStates.at(LivenessCue::passive).hasFired);
        EXPECT_EQ(describe(s.decision), describe(c.expected));
    }
}

// The delay starts at the first ingested frame, not at construction or at kStart. Offsets of 1000,
// 1799 and 1800 ms give elapsed times of 0, 799 and 800 ms, and the limit itself counts as passed.
TEST(LivenessAnalyzer, LegacyDelayCountsFromTheFirstFrame) {
    LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return LivenessMode::heavy; });
    analyzer.setPassiveAvailableProvider([] { return true; });
    analyzer.ingest(frameAt(1s));
    EXPECT_EQ(analyzer.firstFrameAt(), kStart + 1s);
    EXPECT_FALSE(analyzer.evaluator().legacyAllowed);  // elapsed 0
    analyzer.ingest(frameAt(1799ms));
    EXPECT_FALSE(analyzer.evaluator().legacyAllowed);
    analyzer.ingest(frameAt(1800ms));
    EXPECT_TRUE(analyzer.evaluator().legacyAllowed);  // exactly 0.8 s
    EXPECT_EQ(analyzer.firstFrameAt(), kStart + 1s);

    analyzer.setPassiveAvailableProvider([] { return false; });  // without the texture model the gate is open
    // Clears the first-frame time, so the next frame again has an elapsed time of 0. The gate
    // being open there can only come from the provider's new answer.
    analyzer.reset();
    analyzer.ingest(frameAt(5s));
    EXPECT_TRUE(analyzer.evaluator().legacyAllowed);
}

// The two kinds of evidence are made to disagree: the last frames are good enough for passive
// while the window's median still blocks the older cues.
TEST(LivenessAnalyzer, PassiveConfirmsBehindAClosedLegacyGate) {
    LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return LivenessMode::heavy; });
    analyzer.setPassiveAvailableProvider([] { return true; });
    auto frames = headFrames(false, 18);
    // Fourteen scores of 0.3 against four of 0.9 keep the median at 0.3. The last frame is at 17 x
    // 66 = 1122 ms, so the delay is over and texture alone closes the gate.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].textureScore = i < 14 ? 0.3f : 0.9f;
    LivenessSnapshot s;
    for (auto& f : frames) s = analyzer.ingest(f);
    EXPECT_FALSE(analyzer.evaluator().legacyAllowed);  // texture median 0.3
    EXPECT_TRUE(s.cueStates.at(LivenessCue::flatVs3D).hasFired);
    EXPECT_TRUE(s.cueStates.at(LivenessCue::passive).hasFired);
    EXPECT_EQ(s.decision, LivenessDecision::confirmed(LivenessCue::passive));
    // With passive analysis on, the sway geometry is computed as well, in contrast to the flatVs3D
    // test above, where it stays empty.
    EXPECT_GT(analyzer.lastSwayGeometry().planarResidualScore, 0.25f);
    EXPECT_TRUE(analyzer.lastSwayGeometry().diagnosticRatios.contains("yaw range (deg)"));
}

// A confirmation is not final. The decision is worked out again for each frame, and since denials
// are checked first, a denying cue that fires later overrides it.
TEST(LivenessAnalyzer, DenyCueAfterConfirmationDenies) {
    LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return LivenessMode::heavy; });
    auto frames = headFrames();
    for (auto& f : frames) analyzer.ingest(f);
    ASSERT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::confirmed(LivenessCue::flatVs3D));
    // A phone comes up around the face: three frames fire deviceDetected.
    for (int i = 0; i < 3; ++i) {
        // Copies the last head frame, so the face and pose stay plausible, and moves each stamp on
        // by another 66 ms. The device overlap is the one measurement that changes.
        LivenessFrame f = frames.back();
        f.timestamp += (i + 1) * 66ms;
        f.deviceOverlapFraction = 0.9;
        analyzer.ingest(f);
    }
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::denied(LivenessCue::deviceDetected));
}

// The provider captures the set by reference, so the insert below reaches the analyzer at its next
// ingest without another call to a setter.
TEST(LivenessAnalyzer, DisabledDenyCueCountsAndDeniesOnceEnabled) {
    LivenessAnalyzer analyzer(2s);
    std::set<LivenessCue> enabled{allLivenessCues.begin(), allLivenessCues.end()};
    enabled.erase(LivenessCue::deviceDetected);
    analyzer.setEnabledCuesProvider([&] { return enabled; });
    for (int i = 0; i < 3; ++i) analyzer.ingest(deviceFrame(i * 100ms));
    EXPECT_TRUE(analyzer.lastSnapshot().cueStates.at(LivenessCue::deviceDetected).hasFired);
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::confirmed());  // light, 3 frames
    enabled.insert(LivenessCue::deviceDetected);
    analyzer.ingest(frameAt(300ms));  // this frame counts nothing, the latched flag decides
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::denied(LivenessCue::deviceDetected));
}

// Guards against deriving counts from the window's contents, which would forget evidence as soon
// as its frame expired.
TEST(LivenessAnalyzer, CountsSurviveFramesLeavingTheWindow) {
    LivenessAnalyzer analyzer(2s);
    // Four textureSpoof frames, far apart: never more than one in the window.
    for (int i = 0; i < 4; ++i) {
        // When this frame arrives, the previous filler frame is 4 s old and the previous texture
        // frame 5 s old. Both leave the 2 s window, hence the size of 1 below.
        LivenessFrame f = frameAt(i * 5s);
        f.textureScore = 0.03f;
        analyzer.ingest(f);
        ASSERT_EQ(analyzer.frames().size(), 1u);
        analyzer.ingest(frameAt(i * 5s + 1s));  // a frame in between that counts nothing
    }
    const auto& state = analyzer.lastSnapshot().cueStates.at(LivenessCue::textureSpoof);
    // The filler frames in between neither add to the count nor set it back, so the counted frames
    // need not be consecutive.
    EXPECT_EQ(state.framesCounted, 4);
    EXPECT_TRUE(state.hasFired);
    EXPECT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::denied(LivenessCue::textureSpoof));
}

// Reset is for starting a new attempt with the same owner: evidence and time go, configuration
// stays.
TEST(LivenessAnalyzer, ResetStartsOverButKeepsProvidersAndWindow) {
    LivenessAnalyzer analyzer(2s);
    int modeCalls = 0;
    analyzer.setModeProvider([&] {
        ++modeCalls;
        return LivenessMode::light;
    });
    for (int i = 0; i < 3; ++i) analyzer.ingest(deviceFrame(i * 100ms));
    ASSERT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::denied(LivenessCue::deviceDetected));

    analyzer.reset();
    EXPECT_EQ(analyzer.lastSnapshot(), LivenessSnapshot{});
    EXPECT_TRUE(analyzer.frames().empty());
    EXPECT_FALSE(analyzer.firstFrameAt().has_value());
    EXPECT_EQ(analyzer.lastGeometry(), GeometryLivenessResult::empty());
    EXPECT_EQ(analyzer.evaluator().framesObserved, 0);
    EXPECT_TRUE(analyzer.evaluator().states.empty());
    EXPECT_EQ(analyzer.windowDuration(), 2s);

    // The stamp follows the earlier frames closely, as in a continuing camera stream. The count
    // must still restart at 1 and the first-frame time must move here.
    const LivenessSnapshot first = analyzer.ingest(frameAt(400ms));
    EXPECT_EQ(first.frameCount, 1);
    EXPECT_EQ(first.decision, LivenessDecision::pending());
    EXPECT_EQ(first.cueStates.at(LivenessCue::deviceDetected).framesCounted, 0);
    EXPECT_EQ(analyzer.firstFrameAt(), kStart + 400ms);
    // Three calls before the reset and one after it. The provider therefore survives, and reset
    // does not ask it.
    EXPECT_EQ(modeCalls, 4);  // still the owner's provider
}

TEST(LivenessAnalyzer, ModeChangeBetweenFramesChangesOnlyTheDecision) {
    LivenessAnalyzer analyzer(2s);
    LivenessMode mode = LivenessMode::light;
    analyzer.setModeProvider([&] { return mode; });
    for (int i = 0; i < 3; ++i) analyzer.ingest(frameAt(i * 100ms));
    ASSERT_EQ(analyzer.lastSnapshot().decision, LivenessDecision::confirmed());
    // A copy, taken before the next ingest, so that it can be compared with the later states.
    const auto statesBefore = analyzer.lastSnapshot().cueStates;

    mode = LivenessMode::heavy;
    const LivenessSnapshot heavy = analyzer.ingest(frameAt(300ms));
    EXPECT_EQ(heavy.mode, LivenessMode::heavy);
    // Four frames have been observed, but that count confirms nothing in heavy mode, and no cue
    // has fired. The earlier light-mode confirmation does not carry over.
    EXPECT_EQ(heavy.decision, LivenessDecision::pending());
    EXPECT_EQ(heavy.cueStates, statesBefore);  // the empty frame counted nothing

    mode = LivenessMode::light;
    // The frame counter kept running through the heavy phase, so light mode confirms at once and
    // does not wait for three new frames.
    EXPECT_EQ(analyzer.ingest(frameAt(400ms)).decision, LivenessDecision::confirmed());
}

// The level is raised to 0.95, just above the overlap of 0.9 that counts under the defaults. A
// count of 0 shows that the provider's tuning reaches the readings, not just the stored copy
// checked last.
TEST(LivenessAnalyzer, TuningFromTheProviderSetsLevelsAndCounts) {
    LivenessAnalyzer analyzer(2s);
    LivenessTuning strict;
    strict.deviceLevel = 0.95f;
    analyzer.setTuningProvider([strict] { return strict; });
    for (int i = 0; i < 3; ++i) analyzer.ingest(deviceFrame(i * 100ms, 0.9));
    EXPECT_EQ(analyzer.lastSnapshot().cueStates.at(LivenessCue::deviceDetected).framesCounted, 0);
    EXPECT_EQ(analyzer.evaluator().tuning, strict);
}

// The providers call back into the owner, so both the number of calls and their order are
// observable. T, M, E and P stand for tuning, mode, enabled cues and passive availability.
TEST(LivenessAnalyzer, ProvidersAreAskedOncePerFrameInOrder) {
    LivenessAnalyzer analyzer(2s);
    std::string calls;
    analyzer.setTuningProvider([&] {
        calls += 'T';
        return LivenessTuning::defaults();
    });
    analyzer.setModeProvider([&] {
        calls += 'M';
        return LivenessMode::light;
    });
    analyzer.setEnabledCuesProvider([&] {
        calls += 'E';
        return std::set<LivenessCue>{};
    });
    analyzer.setPassiveAvailableProvider([&] {
        calls += 'P';
        return false;
    });
    analyzer.ingest(frameAt(0ms));
    analyzer.ingest(frameAt(100ms));
    EXPECT_EQ(calls, "TMEPTMEP");
    // An empty function restores the built-in default and must not be called. In the next frame M
    // is missing, while the other three keep their order.
    analyzer.setModeProvider({});  // back to the default
    analyzer.ingest(frameAt(200ms));
    EXPECT_EQ(calls, "TMEPTMEPTEP");
}

// Destroying an analyzer also destroys its provider callbacks and whatever they captured. With
// makeShared that happens on the given executor, whichever thread drops the last reference.
TEST(LivenessAnalyzer, SharedInstanceIsTornDownOnTheMainExecutor) {
    ManualScheduler main;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    auto analyzer = LivenessAnalyzer::makeShared(main, 2s);
    analyzer->setModeProvider([sentinel] { return LivenessMode::light; });
    // Leaves the provider's captured copy as the sole owner of the sentinel, so the weak pointer
    // expires exactly when the analyzer is destroyed.
    sentinel.reset();

    // Moving the pointer into the thread makes that thread drop the last reference. The join
    // guarantees that the release is finished before the next check; otherwise the sentinel could
    // seem alive just because the thread had not run yet.
    std::thread([a = std::move(analyzer)]() mutable { a.reset(); }).join();
    EXPECT_FALSE(watch.expired());  // handed over, not destroyed on the other thread
    // Runs the handed-over destruction. If the executor were never run again, the analyzer would
    // stay alive.
    main.runUntilIdle();
    EXPECT_TRUE(watch.expired());

    // Dropped on the main executor itself: destroyed at once.
    auto sentinel2 = std::make_shared<int>(0);
    std::weak_ptr<int> watch2 = sentinel2;
    auto second = LivenessAnalyzer::makeShared(main, 2s);
    second->setModeProvider([sentinel2] { return LivenessMode::light; });
    sentinel2.reset();
    bool expiredInJob = false;
    main.post([&, s = std::move(second)]() mutable {
        s.reset();
        // Read inside the same job, directly after the release. Had the destruction been queued,
        // it could not have run yet and this would be false.
        expiredInJob = watch2.expired();
    });
    main.runUntilIdle();
    EXPECT_TRUE(expiredInJob);
}

}  // namespace
}  // namespace tavi
