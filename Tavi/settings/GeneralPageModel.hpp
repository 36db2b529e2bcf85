#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Property.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"

namespace tavi {

// One entry of the display menu: a screen under its stable display id.
struct NamedScreen {
    std::string id;
    std::string name;
    friend bool operator==(const NamedScreen&, const NamedScreen&) = default;
};

// The General tab: launch at login, the tray item, face unlock and its
// triggers, the overlay's display, retries, haptics, the face-detection
// duration and the unlock animation (appearance and mascot are kit rows).
class GeneralPageModel : public std::enable_shared_from_this<GeneralPageModel> {
public:
    static std::shared_ptr<GeneralPageModel> make(SettingsEnvironment& environment);

    Property<bool> launchAtLoginEnabled{false};
    Property<std::optional<std::string>> launchAtLoginError;
    // The screens the page knows of; re-read whenever the screens change.
    Property<std::vector<OverlayScreen>> screens;

    // Switches the login item; a failure springs the switch back and says why.
    void setLaunchAtLogin(bool enabled);

    double faceDetectionIndex() const;
    void setFaceDetectionIndex(double index);
    std::string faceDetectionLabel() const;  // "5s"

    std::string selectedDisplayLabel() const;
    std::vector<NamedScreen> displayChoices() const;
    // None: the main display.
    void selectDisplay(const std::optional<NamedScreen>& screen);

    void onAppear();
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit GeneralPageModel(SettingsEnvironment& environment) : env_(environment) {}
    SettingsEnvironment& env_;
    Subscription overlayClosed_;
    Subscription screensChanged_;
};

}  // namespace tavi
