/*
 * Divides each angle by its own cap so yaw and pitch compare on one scale, then names the excess:
 * a corner if both reach their caps, otherwise the side with the larger ratio.
 */
#include "Tavi/onboarding/PoseGate.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

std::optional<ExcessiveTurn> PoseGate::classify(float yaw, float pitch) const {
    const float ry = std::fabs(yaw) / yawOuterCap;
    const float rp = std::fabs(pitch) / pitchOuterCap;
    // An angle exactly at its cap gives 1.0 and already counts as too far.
    if (!(std::max(ry, rp) >= 1.0f)) return std::nullopt;
    if (ry >= 1.0f && rp >= 1.0f) {
        if (yaw > 0) return pitch < 0 ? ExcessiveTurn::topLeft : ExcessiveTurn::bottomLeft;
        return pitch < 0 ? ExcessiveTurn::topRight : ExcessiveTurn::bottomRight;
    }
    if (ry >= rp) return yaw > 0 ? ExcessiveTurn::left : ExcessiveTurn::right;
    return pitch < 0 ? ExcessiveTurn::up : ExcessiveTurn::down;
}

}  // namespace tavi
