#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/recognition/RecognitionReading.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small value records in which the unlock engine keeps its policy state.
// The coordinator and the running scan own them and update them in place.

namespace tavi {

// The limits that make an analysed frame usable for recognition. Fixed for
// the coordinator's life.
struct UnlockFrameGate {
    float minimumQuality = 0.2f;
    float maximumYaw = 0.51f;    // radians, the absolute yaw must stay below it
    float maximumPitch = 0.37f;  // radians, the absolute pitch must stay below it

    // The first limit a frame misses, "quality" or "pose", or none. A missing
    // value never rejects: quality at least the minimum, |yaw| and |pitch|
    // strictly below their maxima; a value that is not a number misses.
    std::optional<std::string_view> refusal(std::optional<float> quality, std::optional<float> yaw,
                                            std::optional<float> pitch) const;
    bool passes(std::optional<float> quality, std::optional<float> yaw, std::optional<float> pitch) const {
        return !refusal(quality, yaw, pitch);
    }

    friend bool operator==(const UnlockFrameGate&, const UnlockFrameGate&) = default;
};

// Rejected scans since the screen was last seen unlocked.
struct UnlockLockout {
    static constexpr std::int64_t threshold = 5;

    std::int64_t rejectedScans = 0;

    bool isLockedOut() const { return rejectedScans >= threshold; }

    friend bool operator==(const UnlockLockout&, const UnlockLockout&) = default;
};

// Automatic retries left in the current series of scans.
struct AutoRetryBudget {
    static constexpr std::int64_t retriesAfterFace = 4;

    std::int64_t spentAfterFace = 0;
    std::int64_t noFaceRetriesLeft = 1;

    // "0/4 after a face, 1 left with no face".
    std::string summary() const;

    friend bool operator==(const AutoRetryBudget&, const AutoRetryBudget&) = default;
};

// The decision state of one scan.
struct ScanDecider {
    // The result of one frame's decision.
    class Verdict {
    public:
        enum class Case { unlock, spoofSuspected, keepScanning, consistentlyWrongFace };

        static Verdict unlock(ScoredIdentity identity, std::optional<LivenessCue> confirmedBy) {
            Verdict v(Case::unlock);
            v.identity_ = std::move(identity);
            v.confirmedBy_ = confirmedBy;
            return v;
        }
        static Verdict spoofSuspected(LivenessDecision denial) {
            Verdict v(Case::spoofSuspected);
            v.denial_ = denial;
            return v;
        }
        static Verdict keepScanning() { return Verdict(Case::keepScanning); }
        static Verdict consistentlyWrongFace() { return Verdict(Case::consistentlyWrongFace); }

        Case kind() const { return kind_; }
        // The matched identity; null unless the case is unlock.
        const ScoredIdentity* identity() const { return identity_ ? &*identity_ : nullptr; }
        // The cue that confirmed liveness (none for a light pass or checks off).
        std::optional<LivenessCue> confirmedBy() const { return confirmedBy_; }
        // The denying decision; none unless the case is spoofSuspected.
        std::optional<LivenessDecision> denial() const { return denial_; }

        friend bool operator==(const Verdict&, const Verdict&) = default;

    private:
        explicit Verdict(Case kind) : kind_(kind) {}
        Case kind_;
        std::optional<ScoredIdentity> identity_;
        std::optional<LivenessCue> confirmedBy_;
        std::optional<LivenessDecision> denial_;
    };

    Duration wrongFaceGrace = std::chrono::seconds(2);
    bool livenessConfirmed = false;
    std::optional<LivenessCue> confirmingCue;
    std::optional<MonoTime> wrongFaceStartedAt;
    std::optional<ScoredIdentity> readyMatch;

    // A fresh decider; with liveness checks off it starts confirmed.
    static ScanDecider make(bool livenessChecksEnabled, Duration wrongFaceGrace);

    friend bool operator==(const ScanDecider&, const ScanDecider&) = default;
};

// Debounces the advice shown to the user during a scan.
struct ScanGuidance {
    enum class Advice { moveCloser, lookAtCamera, blink };

    // How long an advice must be asked for before it is shown.
    static Duration holdTime(Advice advice);

    std::optional<Advice> pending;
    std::optional<MonoTime> pendingSince;

    // The advice to show now, or none. A new or changed advice restarts the
    // clock; no advice clears it.
    std::optional<Advice> update(std::optional<Advice> advice, MonoTime now);

    friend bool operator==(const ScanGuidance&, const ScanGuidance&) = default;
};

// "moveCloser", "lookAtCamera", "blink".
std::string_view word(ScanGuidance::Advice advice);

// One embedding waiting to be fused.
struct FusionSample {
    std::vector<float> embedding;
    float weight = 0;  // 0.2 to 1
    MonoTime at{};

    friend bool operator==(const FusionSample&, const FusionSample&) = default;
};

// The recent embeddings of one scan, oldest first: at most 5, none older
// than 1 s when the last one was added.
struct FusionBuffer {
    static constexpr std::size_t capacity = 5;
    static constexpr std::size_t minimumToFuse = 3;
    static constexpr Duration maximumAge = std::chrono::seconds(1);

    std::vector<FusionSample> samples;

    // Drops samples more than 1 s old, appends this one weighted by its
    // quality (0.5 when unknown, clamped to 0.2...1), then keeps the newest 5.
    void appendFusionSample(std::vector<float> embedding, std::optional<float> quality, MonoTime now);
    // The weighted unit-length mean of the samples; none with fewer than 3.
    std::optional<std::vector<float>> fusedEmbedding() const;

    friend bool operator==(const FusionBuffer&, const FusionBuffer&) = default;
};

}  // namespace tavi
