/*
 * Keeps the preview camera in step with what the page shows. Showing the preview starts the camera
 * in a coroutine on the main executor, while hiding it, a locked session or the end of the page
 * stops it. Starts and hides share one counter, by which a start that finishes late can tell that
 * it was overtaken. A change to any of the three stored camera choices restarts a preview that is
 * shown.
 */
#include "Tavi/settings/CameraPageModel.hpp"

#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::shared_ptr<CameraPageModel> CameraPageModel::make(SettingsEnvironment& environment) {
    std::shared_ptr<CameraPageModel> model(new CameraPageModel(environment));
    if (environment.makePreviewCamera) model->camera_ = environment.makePreviewCamera();
    model->refreshDevices();
    // The callbacks hold the model weakly because the model owns their subscriptions. A strong
    // pointer in them would keep the page alive, and its destructor, which stops the camera, would
    // not run.
    std::weak_ptr<CameraPageModel> weak = model;
    model->observations_.push_back(environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->env_.credentialService->refreshStatus();
    }));
    model->observations_.push_back(
        environment.credentialService->isSessionUnlocked.observe([weak](const bool& unlocked) {
            if (auto self = weak.lock(); self && !unlocked) self->setPreviewShown(false);
        }));
    auto restart = [weak](const std::optional<std::string>&) {
        if (auto self = weak.lock()) self->restartPreview();
    };
    auto& settings = *environment.settings;
    model->observations_.push_back(settings.defaultCameraID.observe(restart));
    model->observations_.push_back(settings.builtInDisplayCameraID.observe(restart));
    model->observations_.push_back(settings.externalDisplayCameraID.observe(restart));
    return model;
}

CameraPageModel::~CameraPageModel() {
    // A page that goes while its camera runs or is still starting leaves it off.
    ++generation_;
    if (camera_) camera_->stop();
}

std::string CameraPageModel::cameraLabel(const std::optional<std::string>& id) const {
    if (id) {
        for (const CameraDevice& device : devices.get()) {
            if (device.id == *id) return device.name;
        }
    }
    return std::string(settingsText::systemDefault);
}

void CameraPageModel::choose(Setting<std::optional<std::string>>& setting, const std::optional<std::string>& id) {
    std::optional<std::string> value;
    if (id) value = *id;
    setting.set(std::move(value));
}

void CameraPageModel::refreshDevices() {
    // Without a camera the list is empty, and cameraLabel() then gives the system default for
    // every id.
    devices.set(camera_ ? camera_->availableDevices() : std::vector<CameraDevice>{});
}

void CameraPageModel::setPreviewShown(bool shown) {
    if (shown) {
        isPreviewShown.set(true);
        startCamera();
        return;
    }
    if (!isPreviewShown.get()) return;
    // Makes a start that is still waiting stale, so that it stops the camera itself once it
    // resumes and finds the preview hidden.
    ++generation_;
    if (camera_) camera_->stop();
    isPreviewShown.set(false);
}

void CameraPageModel::restartPreview() {
    if (!isPreviewShown.get()) return;
    if (camera_) camera_->stop();
    startCamera();
}

void CameraPageModel::startCamera() {
    if (!camera_) return;
    // Each start takes the next number. If starts 4 and 5 overlap, start 4 resumes to find the
    // counter at 5 and, while the preview is shown, leaves the camera to start 5.
    spawn(env_.mainExecutor, runStart(weak_from_this(), camera_, ++generation_));
}

// Static, with the camera passed as a shared pointer, so the coroutine can outlive the page and
// still switch the camera off.
Task<void> CameraPageModel::runStart(std::weak_ptr<CameraPageModel> weakSelf, std::shared_ptr<CameraManager> camera,
                                     std::uint64_t generation) {
    co_await camera->start();
    auto self = weakSelf.lock();
    if (self && self->generation_ == generation) co_return;
    // Stale: the preview was hidden or the page went while this start waited,
    // and it must not leave the camera on unseen. A newer start that is still
    // wanted (the preview shown again) is left alone.
    if (!self || !self->isPreviewShown.get()) camera->stop();
}

void CameraPageModel::onAppear() { env_.credentialService->refreshStatus(); }

}  // namespace tavi
