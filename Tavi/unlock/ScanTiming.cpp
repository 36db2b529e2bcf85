/*
 * Answers timing questions from small state records: may a warm-up start, has a far face held
 * still, may a scan outlast its deadline. A begin that returns true must be followed by finish, or
 * later warm-ups stay refused.
 */
#include "Tavi/unlock/ScanTiming.hpp"

#include <cmath>

namespace tavi {

Duration ModelWarmth::spacing(WarmUpReason reason) {
    return reason == WarmUpReason::wake ? Duration(std::chrono::seconds(2)) : Duration(std::chrono::seconds(60));
}

bool ModelWarmth::begin(WarmUpReason reason, MonoTime now) {
    if (isWarming) return false;
    if (lastFinishedAt && now - *lastFinishedAt < spacing(reason)) return false;
    isWarming = true;
    return true;
}

void ModelWarmth::finish(MonoTime now) {
    isWarming = false;
    lastFinishedAt = now;
}

std::optional<Rect> FarFaceAcquisition::update(std::optional<Rect> candidate, MonoTime now) {
    if (!candidate) {
        box.reset();
        since.reset();
        return std::nullopt;
    }
    if (!box || !since) {
        box = candidate;
        since = now;
        return std::nullopt;
    }
    const double distance = std::hypot(box->midX() - candidate->midX(), box->midY() - candidate->midY());
    // The box moves with every candidate, so distance is per update: steps of 0.2 never restart
    // the clock, however far the face drifts in total.
    box = candidate;
    if (distance < jumpDistance) {
        if (now - *since >= holdTime) return candidate;
        return std::nullopt;
    }
    since = now;
    return std::nullopt;
}

bool continuePastDeadline(ScanExtension& extension, const ScanDecider& decider, MonoTime now) {
    if (now < extension.deadline) return true;
    // Extra time helps only when a match is held and liveness alone is outstanding.
    if (!decider.readyMatch || decider.livenessConfirmed) return false;
    if (now < extension.deadline + ScanExtension::grace) {
        extension.isExtended = true;
        return true;
    }
    return false;
}

}  // namespace tavi
