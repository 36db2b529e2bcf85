#pragma once

namespace tavi::platform {

// The feel the overlay asks for: a light tap when the pointer enters the
// panel, a firmer step when an unlock succeeds.
enum class HapticPattern { generic, levelChange };

// Haptic feedback through the pointing device, performed at once.
class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    virtual void perform(HapticPattern pattern) = 0;
};

}  // namespace tavi::platform
