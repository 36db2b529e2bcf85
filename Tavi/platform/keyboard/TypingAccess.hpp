#pragma once

#include <string>

namespace tavi::platform {

// Whether this program can type into the lock screen in the running session,
// and, when it cannot, why (in words for the user).
struct TypingPermission {
    bool granted = false;
    std::string explanation;  // empty when granted
};

class TypingAccess {
public:
    virtual ~TypingAccess() = default;
    // Quick; main thread.
    virtual TypingPermission typingPermission() = 0;
};

}  // namespace tavi::platform
