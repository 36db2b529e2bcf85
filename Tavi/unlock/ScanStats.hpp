#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "Tavi/liveness/PlanarParallax.hpp"
#include "Tavi/liveness/TextureShadow.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/unlock/ScanJournal.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavi {

// Milliseconds in a duration, truncated toward zero.
std::int64_t wholeMilliseconds(Duration duration);

// The text a liveness decision has in the scan summary: "pending",
// "confirmed(by: nil)", "confirmed(by: Optional(Tavi.LivenessCue.blink))",
// "denied(by: Tavi.LivenessCue.glossGlare)".
std::string scanSummaryText(const LivenessDecision& decision);

// What one scan saw, kept by the scan task and updated between frames. Its
// two log lines and its journal entry are made from it once the scan ends.
// Face widths are fractions of the frame width; instants are monotonic.
struct ScanStats {
    // The facts of a finished scan that the statistics do not hold.
    struct Context {
        std::string trigger;                   // "wake", "lock", "hover", "retry" or "return"
        std::string outcome;                   // the outcome's case name
        MonoTime signalledAt{};                // every elapsed time is measured from here
        float threshold = 0;                   // the match threshold setting
        std::string liveness;                  // "off", "light" or "heavy"
        std::int64_t identities = 0;           // enabled identities
        std::int64_t rejectedThisLock = 0;     // before this scan is counted
        std::int64_t cameraFirstFrameMs = -1;  // -1 when the camera has no first-frame time
        std::int64_t totalMs = 0;              // from the start of the scan cycle to this context
    };

    std::int64_t frames = 0;
    std::int64_t framesWithFace = 0;
    std::int64_t framesMatched = 0;
    float bestCentroid = -1;
    float bestSample = -1;
    std::string livenessDecision = "pending";
    float glareLevel = 0;
    float glareFraction = 0;
    float glareCluster = 0;
    std::int64_t glareFramesOver = 0;
    double deviceLevel = 0;
    double deviceAreaRatio = 0;
    double deviceWidthRatio = 0;
    std::int64_t framesUnusable = 0;
    std::string unusableReasons;  // one letter per refused frame: a(lignment), q(uality), p(ose)
    std::int64_t totalFrameMs = 0;
    std::int64_t maxFrameMs = 0;
    double minFaceWidth = 1.0;
    double maxFaceWidth = 0;
    std::int64_t framesTooFar = 0;
    double farFaceWidth = 0;
    std::optional<MonoTime> firstFrameAt;
    std::optional<MonoTime> firstFaceAt;
    std::optional<MonoTime> firstUsableAt;
    std::optional<MonoTime> firstMatchAt;
    std::optional<MonoTime> livenessConfirmedAt;
    std::optional<MonoTime> decidedAt;
    float bestFusedCentroid = -1;
    float bestFusedSample = -1;
    std::int64_t framesClearingStrictBar = 0;
    bool extended = false;
    bool farFaceTaken = false;
    std::int64_t deviceChecks = 0;
    TextureShadow texture;
    std::optional<std::string> livenessConfirmedBy;  // a cue's name, or "light"
    std::optional<float> swayParallaxMax;
    std::optional<float> swayYawRangeMax;

    // Once per processed frame: when its analysis began and when it returned.
    void recordFrameTiming(MonoTime start, MonoTime end);
    // Once per face frame fed to the liveness analyzer, with its decision and
    // latest sway geometry.
    void recordLiveness(const LivenessDecision& decision, const GeometryLivenessResult& sway, MonoTime at);
    // Once per scored frame.
    void recordReading(const FrameRecognition& recognition, MonoTime at);

    // "scan ended: ..."; minimumFaceWidth is the current setting.
    std::string summaryLine(const Context& context, float minimumFaceWidth) const;
    // "scan timeline: trigger=..."; now stands in for a missing decision instant.
    std::string timelineLine(const Context& context, MonoTime now) const;
    // The scan's journal entry, built at `now` (`at` is wallNow). The unlock
    // time and the learning word are left for the confirmation to fill.
    ScanJournal::Entry makeJournalEntry(const Context& context, MonoTime now, WallTime wallNow) const;

    // Elapsed ms from the context's signal to the instant; none when absent.
    static std::optional<std::int64_t> elapsedMs(const Context& context, std::optional<MonoTime> instant);
};

}  // namespace tavi
