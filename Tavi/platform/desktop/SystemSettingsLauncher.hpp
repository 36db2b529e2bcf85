#pragma once

namespace tavi::platform {

// The parts of the desktop's settings application the onboarding points to.
enum class SettingsPane { camera, keyboard };

// Opens the desktop's own settings application.
class SystemSettingsLauncher {
public:
    virtual ~SystemSettingsLauncher() = default;
    // False when no known settings application is installed (nothing happens then).
    virtual bool open(SettingsPane pane) = 0;
};

}  // namespace tavi::platform
