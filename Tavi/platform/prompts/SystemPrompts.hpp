#pragma once

namespace tavi::platform {

// The desktop's own prompts that the onboarding panel must not cover: its
// authentication and keyring prompts, this program's password prompt, and the
// desktop's settings application in front.
class SystemPrompts {
public:
    virtual ~SystemPrompts() = default;

    // An authentication or keyring prompt is on screen. False when it cannot
    // be told.
    virtual bool isSystemDialogOnScreen() = 0;
    // The desktop's settings application has the focus. False when it cannot
    // be told.
    virtual bool isSystemSettingsFrontmost() = 0;
};

}  // namespace tavi::platform
