#pragma once

#include "Tavi/platform/keyboard/TypingAccess.hpp"

namespace tavi::platform {

// Test double: answers what the test set.
class FakeTypingAccess final : public TypingAccess {
public:
    TypingPermission answer{true, {}};
    TypingPermission typingPermission() override { return answer; }
};

}  // namespace tavi::platform
