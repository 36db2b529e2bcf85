/*
 * Keeps a sliding window of frames and turns it into a confirmed, denied or pending decision. For
 * each frame, ingest() trims the window, asks the providers for the current settings, recomputes
 * parallax and cue readings over the whole window, and hands the readings to the evaluator. The
 * evaluator adds them to its counts and decides from the cues that have fired. Frames leave the
 * window with time, but counts and fired flags last until reset().
 */
#include "Tavi/liveness/LivenessAnalyzer.hpp"

#include <algorithm>
#include <array>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Lifetime.hpp"
#include "Tavi/base/Statistics.hpp"
#include "Tavi/liveness/CueReadings.hpp"

namespace tavi {

namespace {

// Checked in this order; the first that has fired decides.
constexpr std::array<LivenessCue, 3> kDenyOrder{LivenessCue::glossGlare, LivenessCue::deviceDetected,
                                                LivenessCue::textureSpoof};
// The confirm cues that the legacy gate holds back while the texture model has
// not yet had its say.
constexpr std::array<LivenessCue, 3> kLegacyConfirmOrder{LivenessCue::flatVs3D, LivenessCue::depthPose,
                                                         LivenessCue::blink};

// These stand in for providers that aren't set. The constructor and the setters both fall back to
// them, so ingest() can call each provider without checking for an empty function.
LivenessMode defaultMode() { return LivenessMode::light; }
LivenessTuning defaultTuning() { return LivenessTuning::defaults(); }
std::set<LivenessCue> allCues() { return {allLivenessCues.begin(), allLivenessCues.end()}; }
bool passiveUnavailable() { return false; }

std::optional<float> medianTextureScore(const std::vector<LivenessFrame>& frames) {
    std::vector<float> scores;
    for (const LivenessFrame& f : frames)
        if (f.textureScore) scores.push_back(*f.textureScore);
    // No score at all is kept apart from a low score, because only a low one holds back the
    // confirm cues.
    if (scores.empty()) return std::nullopt;
    return median(scores);
}

}  // namespace

LivenessSnapshot LivenessEvaluator::update(const std::map<LivenessCue, CueReading>& readings, bool legacy) {
    framesObserved += 1;
    legacyAllowed = legacy;
    for (LivenessCue cue : allLivenessCues) {
        const auto found = readings.find(cue);
        // A missing reading replaces the stored one with (0, 0) but leaves the count and the fired
        // flag alone.
        const CueReading reading = found != readings.end() ? found->second : CueReading{};
        states[cue] = countReading(states[cue], cue, reading, tuning);
    }
    return {decision(), mode, states, framesObserved};
}

LivenessDecision LivenessEvaluator::decision() const {
    auto fired = [&](LivenessCue cue) {
        // Disabled cues are filtered here and not while counting, so a cue that fired while
        // disabled can decide as soon as it is enabled.
        if (!enabledCues.contains(cue)) return false;
        const auto state = states.find(cue);
        return state != states.end() && state->second.hasFired;
    };
    for (LivenessCue cue : kDenyOrder)
        if (fired(cue)) return LivenessDecision::denied(cue);
    // The deny cues have been checked by now, so they apply in light mode too. With a minimum of
    // 3, frames 1 and 2 are pending and frame 3 confirms, as update() counts the frame before
    // deciding.
    if (mode == LivenessMode::light) {
        if (framesObserved < tuning.lightModeMinimumFrames) return LivenessDecision::pending();
        return LivenessDecision::confirmed();
    }
    if (fired(LivenessCue::passive)) return LivenessDecision::confirmed(LivenessCue::passive);
    // The gate only delays: a cue that fires while it is shut keeps its flag and confirms once it
    // opens.
    if (!legacyAllowed) return LivenessDecision::pending();
    for (LivenessCue cue : kLegacyConfirmOrder)
        if (fired(cue)) return LivenessDecision::confirmed(cue);
    return LivenessDecision::pending();
}

LivenessAnalyzer::LivenessAnalyzer(Duration windowDuration)
    : windowDuration_(windowDuration),
      modeProvider_(defaultMode),
      tuningProvider_(defaultTuning),
      enabledCuesProvider_(allCues),
      passiveAvailableProvider_(passiveUnavailable) {}

std::shared_ptr<LivenessAnalyzer> LivenessAnalyzer::makeShared(Executor& mainExecutor, Duration windowDuration) {
    return makeMainShared<LivenessAnalyzer>(mainExecutor, windowDuration);
}

void LivenessAnalyzer::setModeProvider(ModeProvider provider) {
    modeProvider_ = provider ? std::move(provider) : ModeProvider(defaultMode);
}

void LivenessAnalyzer::setTuningProvider(TuningProvider provider) {
    tuningProvider_ = provider ? std::move(provider) : TuningProvider(defaultTuning);
}

void LivenessAnalyzer::setEnabledCuesProvider(EnabledCuesProvider provider) {
    enabledCuesProvider_ = provider ? std::move(provider) : EnabledCuesProvider(allCues);
}

void LivenessAnalyzer::setPassiveAvailableProvider(PassiveAvailableProvider provider) {
    passiveAvailableProvider_ = provider ? std::move(provider) : PassiveAvailableProvider(passiveUnavailable);
}

LivenessSnapshot LivenessAnalyzer::ingest(LivenessFrame frame) {
    // Read before the frame is moved into the window. Ages are measured against this timestamp,
    // not a clock.
    const MonoTime now = frame.timestamp;
    frames_.push_back(std::move(frame));
    // Strictly older than the window goes; the new frame, and any stamped
    // after it, always stay.
    std::erase_if(frames_, [&](const LivenessFrame& f) { return now - f.timestamp > windowDuration_; });
    // Set once and kept after that frame has left the window, so the delay below runs from the
    // first frame since creation or reset.
    if (!firstFrameAt_) firstFrameAt_ = now;

    evaluator_.tuning = tuningProvider_();
    evaluator_.mode = modeProvider_();
    evaluator_.enabledCues = enabledCuesProvider_();
    // Refers to the evaluator's own copy, so the readings and the counting use the same values for
    // this frame.
    const LivenessTuning& tuning = evaluator_.tuning;

    // Asked once and held, so that the geometry and the gate below agree within a frame.
    const bool passiveAvailable = passiveAvailableProvider_();
    if (passiveAvailable) {
        // Both gates from one pass over the frame pairs.
        static constexpr PlanarParallaxParameters kBoth[] = {kGeometryParameters, kSwayParameters};
        auto results = analyzePlanarParallax(frames_, kBoth);
        // Results are taken in the order of kBoth: geometry first, then sway.
        lastGeometry_ = std::move(results[0]);
        lastSwayGeometry_ = std::move(results[1]);
    } else {
        lastGeometry_ = analyzePlanarParallax(frames_, kGeometryParameters);
        // Clears what an earlier frame may have left, so that cueReadings() doesn't see an
        // outdated sway result.
        lastSwayGeometry_ = GeometryLivenessResult::empty();
    }

    const auto readings = cueReadings(frames_, lastGeometry_, lastSwayGeometry_, tuning);

    // Until the texture model has watched for a while (and unless it reads
    // the face as rather fake), only passive may confirm.
    bool legacyAllowed = true;
    if (passiveAvailable) {
        const double elapsed = std::chrono::duration<double>(now - *firstFrameAt_).count();
        const std::optional<float> medianTexture = medianTextureScore(frames_);
        // With a delay of 0.8 s and a floor of 0.5, the gate is shut at 0.5 s whatever the score.
        // At 1 s it stays shut for a median of 0.4 and opens for 0.5 or for no score.
        legacyAllowed =
            elapsed >= tuning.legacyConfirmDelay && (!medianTexture || !(*medianTexture < tuning.legacyTextureFloor));
    }

    lastSnapshot_ = evaluator_.update(readings, legacyAllowed);
    return lastSnapshot_;
}

// The evaluator's mode, tuning and enabled cues are left as they are, since the next ingest()
// overwrites them. Clearing firstFrameAt_ makes the confirm delay start again.
void LivenessAnalyzer::reset() {
    frames_.clear();
    evaluator_.states.clear();
    evaluator_.framesObserved = 0;
    evaluator_.legacyAllowed = true;
    lastSnapshot_ = LivenessSnapshot{};
    lastGeometry_ = GeometryLivenessResult::empty();
    lastSwayGeometry_ = GeometryLivenessResult::empty();
    firstFrameAt_.reset();
}

}  // namespace tavi
