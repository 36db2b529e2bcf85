#pragma once

#include "Tavi/platform/haptics/HapticFeedback.hpp"

namespace tavi::platform {

// Linux desktops have no trackpad haptics to drive: the requests are accepted
// and nothing happens, so callers keep their settings and calls unchanged.
class NoHapticFeedback final : public HapticFeedback {
public:
    void perform(HapticPattern) override {}
};

}  // namespace tavi::platform
