#pragma once

#include "Tavi/platform/prompts/SystemPrompts.hpp"

namespace tavi::platform {

// Prompts the test puts up; counts the questions asked.
class FakeSystemPrompts final : public SystemPrompts {
public:
    bool isSystemDialogOnScreen() override {
        ++dialogQueries;
        return dialogOnScreen;
    }
    bool isSystemSettingsFrontmost() override {
        ++settingsQueries;
        return settingsFrontmost;
    }

    bool dialogOnScreen = false;
    bool settingsFrontmost = false;
    int dialogQueries = 0;
    int settingsQueries = 0;
};

}  // namespace tavi::platform
