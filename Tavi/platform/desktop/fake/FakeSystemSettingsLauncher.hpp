#pragma once

#include <vector>

#include "Tavi/platform/desktop/SystemSettingsLauncher.hpp"

namespace tavi::platform {

// Test double: records the panes it was asked to open.
class FakeSystemSettingsLauncher final : public SystemSettingsLauncher {
public:
    bool installed = true;
    std::vector<SettingsPane> opened;
    bool open(SettingsPane pane) override {
        if (!installed) return false;
        opened.push_back(pane);
        return true;
    }
};

}  // namespace tavi::platform
