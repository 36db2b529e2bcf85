/*
 * Turns the choices on the General page into changes to the stored settings and the login item.
 * Settings are read and written in place, while the login switch, its error and the list of
 * screens are properties of the model. make() fills the switch and the list and subscribes to
 * screen changes, so the list follows the connected displays. The face-detection duration is
 * handled as an index, which settings_index converts to and from seconds.
 */
#include "Tavi/settings/GeneralPageModel.hpp"

#include "Tavi/security/LaunchAtLogin.hpp"
#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::shared_ptr<GeneralPageModel> GeneralPageModel::make(SettingsEnvironment& environment) {
    std::shared_ptr<GeneralPageModel> model(new GeneralPageModel(environment));
    // Only an enabled item reads as on; one awaiting approval does not.
    if (environment.loginItem) {
        model->launchAtLoginEnabled.set(environment.loginItem->status() == platform::LoginItemStatus::enabled);
    }
    std::weak_ptr<GeneralPageModel> weak = model;
    model->overlayClosed_ = environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->env_.credentialService->refreshStatus();
    });
    if (environment.screens) {
        model->screens.set(environment.screens->screens());
        model->screensChanged_ = environment.screens->observeChanges([weak] {
            if (auto self = weak.lock()) self->screens.set(self->env_.screens->screens());
        });
    }
    return model;
}

void GeneralPageModel::setLaunchAtLogin(bool enabled) {
    // Set before the login item is changed, so the switch moves at once. If switching on fails,
    // the value goes from true back to false and the error text is set.
    launchAtLoginEnabled.set(enabled);
    if (!env_.loginItem) return;
    // The qualifier is needed because the method of the same name hides the free function here.
    auto changed = tavi::setLaunchAtLogin(*env_.loginItem, enabled);
    if (changed) {
        launchAtLoginError.set(std::nullopt);
    } else {
        launchAtLoginEnabled.set(!enabled);
        launchAtLoginError.set(platform::description(changed.error()));
    }
}

double GeneralPageModel::faceDetectionIndex() const {
    return settings_index::faceDetectionIndex(env_.settings->faceDetectionSeconds.get());
}

void GeneralPageModel::setFaceDetectionIndex(double index) {
    // An index that yields no duration leaves the stored setting as it was.
    if (auto seconds = settings_index::faceDetectionSeconds(index)) env_.settings->faceDetectionSeconds.set(*seconds);
}

std::string GeneralPageModel::faceDetectionLabel() const {
    return std::to_string(env_.settings->faceDetectionSeconds.get()) + "s";
}

std::string GeneralPageModel::selectedDisplayLabel() const {
    const auto& stored = env_.settings->preferredDisplayID.get();
    if (!stored) return std::string(settingsText::mainDisplay);
    for (const OverlayScreen& screen : screens.get()) {
        const auto id = displayID(screen);
        if (id && *id == *stored) return screen.name;
    }
    // The stored display is not among the screens, so the name saved beside its id is the only one
    // left to show. With no saved name a general text is used.
    if (const auto& name = env_.settings->preferredDisplayName.get()) return settingsText::displayDisconnected(*name);
    return std::string(settingsText::selectedDisplayDisconnected);
}

std::vector<NamedScreen> GeneralPageModel::displayChoices() const {
    std::vector<NamedScreen> choices;
    for (const OverlayScreen& screen : screens.get()) {
        // A screen without an id is left out, because the choice is stored by id and
        // selectedDisplayLabel() finds it again by that id.
        if (auto id = displayID(screen)) choices.push_back(NamedScreen{*id, screen.name});
    }
    return choices;
}

void GeneralPageModel::selectDisplay(const std::optional<NamedScreen>& screen) {
    // The main display removes both keys; a listed one stores its id, then its name.
    std::optional<std::string> id;
    std::optional<std::string> name;
    if (screen) {
        id = screen->id;
        name = screen->name;
    }
    env_.settings->preferredDisplayID.set(std::move(id));
    env_.settings->preferredDisplayName.set(std::move(name));
}

void GeneralPageModel::onAppear() { env_.credentialService->refreshStatus(); }

}  // namespace tavi
