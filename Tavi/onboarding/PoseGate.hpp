#pragma once

#include <optional>

namespace tavi {

// Which way the head is turned too far during the capture.
enum class ExcessiveTurn { left, topLeft, up, topRight, right, bottomRight, down, bottomLeft };

// The largest head yaw and pitch the capture tolerates. Angles in the
// capture's terms: yaw positive towards the left, pitch negative when raised.
struct PoseGate {
    float yawOuterCap = 0.51f;
    float pitchOuterCap = 0.37f;

    // None while both angles are inside their caps.
    std::optional<ExcessiveTurn> classify(float yaw, float pitch) const;
};

}  // namespace tavi
