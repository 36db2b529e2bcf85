/*
 * Collects what a scan sees and turns it into two log lines and a journal entry. The record
 * methods keep running totals, maxima and first instants; the output methods are const and read
 * them together with a context. First instants are set once, so frames must be recorded in time
 * order. Elapsed times count from the context's signal. Absent values print as -1 or a dash in the
 * timeline but stay empty in the journal entry.
 */
#include "Tavi/unlock/ScanStats.hpp"

#include "Tavi/liveness/LivenessCue.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

namespace tavi {

namespace {

// printf's "%.<precision>f" with a point, whatever the process's locale.
std::string fixed(double value, int precision) {
    // At the precisions used here any finite float fits, with at most 39 digits before the point.
    // A huge double may not; to_chars then reports an error and the text becomes "?".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc{}) return "?";
    // to_chars writes no terminating zero, so the string's length has to come from end.
    return std::string(buffer, end);
}

std::string number(std::int64_t value) { return std::to_string(value); }

std::string fixedOrDash(std::optional<float> value, int precision) {
    return value ? fixed(*value, precision) : std::string("-");
}

// A best score below -0.5 (or NaN) means nothing was scored.
std::optional<float> scored(float best) {
    // The best scores start at -1, so one that was never raised gives none, while a real score of
    // -0.2 is kept. The comparison is false for NaN, which therefore gives none as well.
    if (best >= -0.5f) return best;
    return std::nullopt;
}

// A NaN candidate compares false and leaves the best score untouched. Writing the test the other
// way round could let one bad score wipe out the maximum.
void raise(float& best, float candidate) {
    if (candidate > best) best = candidate;
}

}  // namespace

std::int64_t wholeMilliseconds(Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string scanSummaryText(const LivenessDecision& decision) {
    switch (decision.kind) {
        case LivenessDecision::Kind::pending: return "pending";
        case LivenessDecision::Kind::confirmed:
            if (!decision.cue) return "confirmed(by: nil)";
            return "confirmed(by: Optional(Tavi.LivenessCue." + std::string(rawValue(*decision.cue)) + "))";
        case LivenessDecision::Kind::denied:
            // A denial always names its cue; an impossible one without reads as nil.
            if (!decision.cue) return "denied(by: nil)";
            return "denied(by: Tavi.LivenessCue." + std::string(rawValue(*decision.cue)) + ")";
    }
    return "pending";
}

// Each frame's time is cut to whole milliseconds before it is added, so the average leans low: two
// frames of 10.9 ms give a total of 20 and an average of 10.
void ScanStats::recordFrameTiming(MonoTime start, MonoTime end) {
    frames += 1;
    if (!firstFrameAt) firstFrameAt = start;
    const std::int64_t ms = wholeMilliseconds(end - start);
    totalFrameMs += ms;
    maxFrameMs = std::max(maxFrameMs, ms);
}

void ScanStats::recordLiveness(const LivenessDecision& decision, const GeometryLivenessResult& sway, MonoTime at) {
    // Without planar confidence the score is skipped, so swayParallaxMax stays empty instead of
    // claiming a measured 0. Once a score counts, the maximum starts from 0 and cannot be
    // negative.
    if (sway.planarConfidence > 0) {
        swayParallaxMax = std::max(swayParallaxMax.value_or(0.0f), sway.planarResidualScore);
    }
    if (const auto it = sway.diagnosticRatios.find(diagnosticKey::yawRangeDegrees); it != sway.diagnosticRatios.end()) {
        swayYawRangeMax = std::max(swayYawRangeMax.value_or(0.0f), static_cast<float>(it->second));
    }
    // The text is overwritten on every call, so the summary shows the last decision. The instant
    // and cue below are kept from the first confirmation, and a later decision does not change
    // them.
    livenessDecision = scanSummaryText(decision);
    if (decision.isConfirmed() && !livenessConfirmedAt) {
        livenessConfirmedAt = at;
        livenessConfirmedBy = decision.cue ? std::string(rawValue(*decision.cue)) : std::string("light");
    }
}

// The centroid and sample maxima are raised independently, so the two best figures may come from
// different frames. Scores of the single frame and of the fused embedding are kept apart.
void ScanStats::recordReading(const FrameRecognition& recognition, MonoTime at) {
    if (!firstUsableAt) firstUsableAt = at;
    if (recognition.frameTop) {
        raise(bestCentroid, recognition.frameTop->centroidSimilarity);
        raise(bestSample, recognition.frameTop->maxSampleSimilarity);
    }
    if (recognition.fusedTop) {
        raise(bestFusedCentroid, recognition.fusedTop->centroidSimilarity);
        raise(bestFusedSample, recognition.fusedTop->maxSampleSimilarity);
    }
    if (recognition.clearsStrictBar) framesClearingStrictBar += 1;
    if (recognition.reading.kind() == RecognitionReading::Case::match) {
        framesMatched += 1;
        if (!firstMatchAt) firstMatchAt = at;
    }
}

// With a signal at 10.0 s, an instant at 10.4 s gives 400. An instant before the signal gives a
// negative number, which is not filtered out.
std::optional<std::int64_t> ScanStats::elapsedMs(const Context& context, std::optional<MonoTime> instant) {
    if (!instant) return std::nullopt;
    return wholeMilliseconds(*instant - context.signalledAt);
}

std::string ScanStats::summaryLine(const Context& context, float minimumFaceWidth) const {
    const LivenessTuning& tuning = LivenessTuning::defaults();
    // A scan can end before any frame was timed; the test avoids a division by zero.
    const std::int64_t averageFrameMs = frames > 0 ? totalFrameMs / frames : 0;
    std::string line = "scan ended: " + context.outcome;
    line += " frames=" + number(frames);
    line += " faces=" + number(framesWithFace);
    line += " matched=" + number(framesMatched);
    line += " unusable=" + number(framesUnusable) + "/" + unusableReasons;
    // Unlike the journal entry, this line prints the raw best scores, so -1.000 means that nothing
    // was scored.
    line += " bestCentroid=" + fixed(bestCentroid, 3);
    line += " bestSample=" + fixed(bestSample, 3);
    line += " threshold=" + fixed(context.threshold, 2);
    line += " liveness=" + context.liveness + "/" + livenessDecision;
    line += " identities=" + number(context.identities);
    // Where two figures are joined by a slash here, as for glare and device, the first is the
    // measured level and the second the tuning's limit.
    line += " glare=" + fixed(glareLevel, 3) + "/" + fixed(tuning.glossLevel, 3);
    line += " glareFrac=" + fixed(glareFraction, 4);
    line += " glareCluster=" + fixed(glareCluster, 2);
    line += " glareFramesOver=" + number(glareFramesOver);
    line += " device=" + fixed(deviceLevel, 2) + "/" + fixed(tuning.deviceLevel, 2);
    line += " deviceShape=area" + fixed(deviceAreaRatio, 1) + "x,width" + fixed(deviceWidthRatio, 2);
    // minFaceWidth starts at 1.0 so that any narrower face replaces it. Without a face that start
    // value would read as one filling the frame, so 0 is printed.
    line += " faceWidth=" + fixed(framesWithFace == 0 ? 0.0 : minFaceWidth, 2) + "-" + fixed(maxFaceWidth, 2);
    line += " tooFar=" + number(framesTooFar) + "@" + fixed(farFaceWidth, 2) + "/" + fixed(minimumFaceWidth, 2);
    line += " frameMs=" + number(averageFrameMs) + "/" + number(maxFrameMs);
    line += " rejectedThisLock=" + number(context.rejectedThisLock);
    line += " cameraFirstFrameMs=" + number(context.cameraFirstFrameMs);
    line += " totalMs=" + number(context.totalMs);
    return line;
}

std::string ScanStats::timelineLine(const Context& context, MonoTime now) const {
    // Turns a missing instant into -1, so each field is present in every line.
    auto elapsed = [&](std::optional<MonoTime> instant) { return number(elapsedMs(context, instant).value_or(-1)); };
    std::string line = "scan timeline: trigger=" + context.trigger;
    line += " firstFrame=" + elapsed(firstFrameAt);
    line += " firstFace=" + elapsed(firstFaceAt);
    line += " firstUsable=" + elapsed(firstUsableAt);
    line += " firstMatch=" + elapsed(firstMatchAt);
    line += " liveness=" + elapsed(livenessConfirmedAt);
    line += " decision=" + elapsed(decidedAt.value_or(now));
    line += " fusedCentroid=" + fixed(bestFusedCentroid, 3);
    line += " fusedSample=" + fixed(bestFusedSample, 3);
    line += " strictFrames=" + number(framesClearingStrictBar);
    line += std::string(" extended=") + (extended ? "true" : "false");
    line += std::string(" farFaceTaken=") + (farFaceTaken ? "true" : "false");
    line += " deviceChecks=" + number(deviceChecks) + "/" + number(framesWithFace);
    line += " livenessBy=" + livenessConfirmedBy.value_or("-");
    line +=
        " texture=" + fixedOrDash(texture.median(), 3) + "/" + number(static_cast<std::int64_t>(texture.scores.size()));
    line += " textureWouldConfirm=" + elapsed(texture.wouldConfirmAt);
    line += " sway=" + fixedOrDash(swayParallaxMax, 2) + "@" + fixedOrDash(swayYawRangeMax, 1) + "deg";
    return line;
}

ScanJournal::Entry ScanStats::makeJournalEntry(const Context& context, MonoTime now, WallTime wallNow) const {
    ScanJournal::Entry entry;
    entry.at = wallNow;
    entry.trigger = context.trigger;
    entry.outcome = context.outcome;
    entry.firstFrameMs = elapsedMs(context, firstFrameAt);
    entry.firstFaceMs = elapsedMs(context, firstFaceAt);
    entry.firstUsableMs = elapsedMs(context, firstUsableAt);
    entry.firstMatchMs = elapsedMs(context, firstMatchAt);
    entry.livenessMs = elapsedMs(context, livenessConfirmedAt);
    // The dereference is sound because value_or always supplies an instant, and elapsedMs returns
    // none only for a missing one.
    entry.decisionMs = *elapsedMs(context, decidedAt.value_or(now));
    // The context uses -1 for an unknown camera time; the entry expresses that by leaving the
    // field unset.
    if (context.cameraFirstFrameMs >= 0) entry.cameraFirstFrameMs = context.cameraFirstFrameMs;
    entry.threshold = context.threshold;
    entry.liveness = context.liveness;
    entry.bestFrameCentroid = scored(bestCentroid);
    entry.bestFusedCentroid = scored(bestFusedCentroid);
    entry.bestFusedSample = scored(bestFusedSample);
    entry.frames = frames;
    entry.framesWithFace = framesWithFace;
    // With 20 face frames and 3 unusable ones this gives 17. It relies on framesUnusable counting
    // only frames that are also in framesWithFace.
    entry.framesUsable = framesWithFace - framesUnusable;
    entry.framesTooFar = framesTooFar;
    // Without a face the widths still hold their start values, 1.0 and 0, which are not
    // measurements.
    if (framesWithFace >= 1) {
        entry.minFaceWidth = static_cast<float>(minFaceWidth);
        entry.maxFaceWidth = static_cast<float>(maxFaceWidth);
    }
    entry.averageFrameMs = frames > 0 ? totalFrameMs / frames : 0;
    entry.maxFrameMs = maxFrameMs;
    entry.extended = extended;
    entry.farFaceTaken = farFaceTaken;
    entry.deviceChecks = deviceChecks;
    entry.rejectedThisLock = context.rejectedThisLock;
    entry.livenessConfirmedBy = livenessConfirmedBy;
    entry.textureFrames = static_cast<std::int64_t>(texture.scores.size());
    entry.textureMedian = texture.median();
    entry.textureMin = texture.minimum();
    entry.textureMax = texture.maximum();
    entry.textureWouldConfirmMs = elapsedMs(context, texture.wouldConfirmAt);
    entry.swayParallaxMax = swayParallaxMax;
    entry.swayYawRangeMax = swayYawRangeMax;
    return entry;
}

}  // namespace tavi
