#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"
#include "Tavi/unlock/FrameAnalysis.hpp"
#include "Tavi/unlock/ScanPolicy.hpp"
#include "Tavi/unlock/ScanStats.hpp"
#include "Tavi/unlock/ScanTiming.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavi {

// The outcome an injection result selects.
ScanOutcome scanOutcome(CredentialService::InjectionResult result);

// Analyses one frame away from the main executor; the scan awaits it, so at
// most one frame is analysed at a time.
using FrameAnalyzer = std::function<Task<FrameOutcome>(FrameAnalysis::Input input,
                                                       std::shared_ptr<const FaceRecognitionPipeline> pipeline)>;
// The app's analyzer: FrameAnalysis on `pool` with `services`.
FrameAnalyzer poolFrameAnalyzer(TaskPool& pool, std::shared_ptr<const FrameAnalysisServices> services);

// What the scan cycle needs besides the coordinator.
struct ScanCycleParts {
    FrameAnalyzer analyzeFrame;
    // The texture models; none when they did not load (the passive cue then
    // cannot be evaluated).
    std::shared_ptr<const TextureLivenessModel> texture;
};

// The scan cycle the coordinator runs for each scan: camera start, overlay
// entrance, the frame loop with its verdict and the injection, the two log
// lines, the journal line and the outcome handling.
ScanCycle makeScanCycle(ScanCycleParts parts);

// What the per-frame step works with for one usable frame: read fresh at
// every frame.
struct FrameStepContext {
    float threshold = 0.63f;
    std::vector<FaceIdentity> identities;  // the enabled identities, in stored order
    std::string modelIdentifier;           // the embedder in use; only its identities count
};

// The state one scan's frame loop keeps between frames.
struct ScanLoopState {
    static constexpr Duration noFaceForgetTime = std::chrono::milliseconds(200);
    static constexpr double deviceSuspicion = 0.425;  // half the device cue's level
    static constexpr std::int64_t alwaysMeasuredBezelFrames = 6;

    ScanLoopState(bool livenessChecksEnabled, MonoTime deadline, std::shared_ptr<LivenessAnalyzer> analyzer);

    std::shared_ptr<LivenessAnalyzer> liveness;  // fed only when checksEnabled
    ScanDecider decider;
    FusionBuffer fusion;
    ScanGuidance guidance;
    FarFaceAcquisition farFace;
    ScanExtension extension;
    UnlockFrameGate frameGate;
    bool checksEnabled = true;
    std::optional<std::uint64_t> lastFrameID;
    std::optional<Rect> preferredBox;
    bool preferredBoxIsFarFace = false;  // the box handed to the next analysis came from the far-face acquisition
    std::int64_t faceFrames = 0;
    bool deviceSuspected = false;
    std::optional<MonoTime> noFaceSince;

    // Whether the next analysis measures the device bezel.
    bool measuresBezel() const;
};

// What one analysed frame leads to.
struct FrameStep {
    enum class Kind { keepScanning, ended, unlock };
    Kind kind = Kind::keepScanning;
    std::optional<ScanOutcome> outcome;  // for ended
    // The guidance hint to show (or clear) for this frame; the ended verdicts show none.
    bool showsHint = false;
    std::optional<ScanGuidance::Advice> hint;
    // For unlock: the matched identity, the cue that confirmed liveness and
    // the candidate to learn once the unlock is confirmed.
    std::optional<ScoredIdentity> identity;
    std::optional<LivenessCue> confirmedBy;
    std::optional<AdaptiveTemplatePolicy::Candidate> candidate;
};

// The gate's first failing reason for a processed face: "alignment",
// "quality", "pose", or none when it is usable.
std::optional<std::string_view> frameGateRefusal(const UnlockFrameGate& gate, const FaceRecognitionResult& result);

// The reading of a usable frame's embedding: scored against the identities of
// the embedder in use, fused with the recent frames.
FrameRecognition readFrame(FusionBuffer& fusion, const FaceRecognitionResult& result, const FrameStepContext& context,
                           MonoTime now);

// The per-frame step: bookkeeping, the gate, the reading, liveness and the
// decider. `measuredBezel` says whether this frame's analysis measured the
// bezel. It does not inject: an unlock is handed back to the loop.
FrameStep stepFrame(ScanLoopState& state, ScanStats& stats, const FrameOutcome& outcome, bool measuredBezel,
                    const FrameStepContext& context, MonoTime now);

}  // namespace tavi
