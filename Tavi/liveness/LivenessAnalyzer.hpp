#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/liveness/LivenessFrame.hpp"
#include "Tavi/liveness/LivenessMode.hpp"
#include "Tavi/liveness/PlanarParallax.hpp"

namespace tavi {

class Executor;

// Live (confirmed, by a cue or, in light mode, by none), a spoof (denied by a
// deny cue) or not yet known.
struct LivenessDecision {
    enum class Kind { confirmed, denied, pending };
    Kind kind = Kind::pending;
    std::optional<LivenessCue> cue;  // the deciding cue; always present for denied

    static LivenessDecision confirmed(std::optional<LivenessCue> by = std::nullopt) { return {Kind::confirmed, by}; }
    static LivenessDecision denied(LivenessCue by) { return {Kind::denied, by}; }
    static LivenessDecision pending() { return {}; }
    bool isConfirmed() const { return kind == Kind::confirmed; }
    bool isDenied() const { return kind == Kind::denied; }
    bool isPending() const { return kind == Kind::pending; }
    friend bool operator==(const LivenessDecision&, const LivenessDecision&) = default;
};

// The analyzer's state after a frame. The default value is the snapshot
// before any frame: pending, light, no cue states, 0 frames.
struct LivenessSnapshot {
    LivenessDecision decision;
    LivenessMode mode = LivenessMode::light;
    std::map<LivenessCue, LivenessCueState> cueStates;
    std::int64_t frameCount = 0;  // frames since creation or reset, not the window size
    friend bool operator==(const LivenessSnapshot&, const LivenessSnapshot&) = default;
};

// The counting state: per-cue counts and latched flags since creation or
// reset, and the decision taken from them.
struct LivenessEvaluator {
    LivenessMode mode = LivenessMode::light;
    LivenessTuning tuning = LivenessTuning::defaults();
    std::set<LivenessCue> enabledCues{allLivenessCues.begin(), allLivenessCues.end()};  // the cues that may decide
    std::map<LivenessCue, LivenessCueState> states;
    std::int64_t framesObserved = 0;
    bool legacyAllowed = true;  // whether the confirm cues other than passive may confirm

    // Counts one frame's readings into every cue, enabled or not (a missing
    // reading counts as (0, 0)), and decides.
    LivenessSnapshot update(const std::map<LivenessCue, CueReading>& readings, bool legacyAllowed);
    // Recomputed from the latched flags: deny cues first, so a deny cue that
    // fires after a confirmation still denies.
    LivenessDecision decision() const;
};

// Turns one face's stream of liveness frames into a decision over a sliding
// window. Lives on the main thread: made, configured, fed, reset and read
// there; the providers are called there, inside ingest().
class LivenessAnalyzer {
public:
    using ModeProvider = std::function<LivenessMode()>;
    using TuningProvider = std::function<LivenessTuning()>;
    using EnabledCuesProvider = std::function<std::set<LivenessCue>()>;
    using PassiveAvailableProvider = std::function<bool()>;

    // The analyzer's fixed planar-parallax settings: the 12 degree yaw gate
    // for flatVs3D and the 3 degree gate for the sway analysis.
    static constexpr PlanarParallaxParameters kGeometryParameters{1.15, 2.0, 0.35, 0.008, 12};
    static constexpr PlanarParallaxParameters kSwayParameters{1.15, 2.0, 0.35, 0.008, 3};

    explicit LivenessAnalyzer(Duration windowDuration);

    // An analyzer whose teardown always runs on mainExecutor: dropping the
    // last reference on another thread hands the destruction over to it.
    static std::shared_ptr<LivenessAnalyzer> makeShared(Executor& mainExecutor, Duration windowDuration);

    // Asked once per frame. Defaults: light, the default tuning, all seven
    // cues, passive analysis unavailable. An empty function restores the default.
    void setModeProvider(ModeProvider provider);
    void setTuningProvider(TuningProvider provider);
    void setEnabledCuesProvider(EnabledCuesProvider provider);
    void setPassiveAvailableProvider(PassiveAvailableProvider provider);

    // Adds a frame, drops those more than the window older than it, and
    // returns the new snapshot (also kept in lastSnapshot()).
    LivenessSnapshot ingest(LivenessFrame frame);
    // Clears the window and the counting state; providers and window stay.
    void reset();

    Duration windowDuration() const { return windowDuration_; }
    const std::vector<LivenessFrame>& frames() const { return frames_; }
    const LivenessEvaluator& evaluator() const { return evaluator_; }
    const LivenessSnapshot& lastSnapshot() const { return lastSnapshot_; }
    // Planar parallax of the latest window with the 12 degree yaw gate.
    const GeometryLivenessResult& lastGeometry() const { return lastGeometry_; }
    // The same with the 3 degree gate; empty while passive analysis is unavailable.
    const GeometryLivenessResult& lastSwayGeometry() const { return lastSwayGeometry_; }
    std::optional<MonoTime> firstFrameAt() const { return firstFrameAt_; }

private:
    Duration windowDuration_;
    ModeProvider modeProvider_;
    TuningProvider tuningProvider_;
    EnabledCuesProvider enabledCuesProvider_;
    PassiveAvailableProvider passiveAvailableProvider_;
    std::vector<LivenessFrame> frames_;
    LivenessEvaluator evaluator_;
    LivenessSnapshot lastSnapshot_;
    GeometryLivenessResult lastGeometry_;
    GeometryLivenessResult lastSwayGeometry_;
    std::optional<MonoTime> firstFrameAt_;
};

}  // namespace tavi
