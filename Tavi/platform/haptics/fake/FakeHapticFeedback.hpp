#pragma once

#include <vector>

#include "Tavi/platform/haptics/HapticFeedback.hpp"

namespace tavi::platform {

// Records every pattern performed, in order.
class FakeHapticFeedback final : public HapticFeedback {
public:
    void perform(HapticPattern pattern) override { performed.push_back(pattern); }
    std::vector<HapticPattern> performed;
};

}  // namespace tavi::platform
