/*
 * Connects a software updater to properties the application can observe. The delegate turns the
 * updater's callbacks into a version or none, which travels through onAvailableVersion into the
 * controller's availableVersion; a separate observation feeds canCheckForUpdates. When the updater
 * shows an update itself, the delegate brings the application forward instead of reporting a
 * version.
 */
#include "Tavi/app/UpdaterController.hpp"

namespace tavi {

UpdatePresentationDelegate::UpdatePresentationDelegate(Executor& mainExecutor,
                                                       std::function<bool()> isStatusItemVisible)
    : isStatusItemVisible(std::move(isStatusItemVisible)), mainExecutor_(mainExecutor) {}

bool UpdatePresentationDelegate::shouldUpdaterShowScheduledUpdate(const platform::UpdateItem&, bool immediateFocus) {
    if (immediateFocus) return true;
    // Without a visibility callback the tray item counts as hidden, so the updater shows the
    // update itself.
    return !(isStatusItemVisible && isStatusItemVisible());
}

void UpdatePresentationDelegate::willShowUpdate(bool updaterShowsIt, const platform::UpdateItem& update) {
    if (updaterShowsIt) {
        presentAsRegularApp();
    } else {
        report(update.displayVersion);
    }
}

void UpdatePresentationDelegate::userAttendedToUpdate(const platform::UpdateItem&) { report(std::nullopt); }

void UpdatePresentationDelegate::didNotFindUpdate() { reportOnMain(std::nullopt); }

void UpdatePresentationDelegate::userMadeChoice(platform::UpdateChoice choice, const platform::UpdateItem&) {
    // A dismissed update stays known, and the tray item keeps showing it.
    if (choice == platform::UpdateChoice::dismiss) return;
    reportOnMain(std::nullopt);
}

void UpdatePresentationDelegate::presentAsRegularApp() {
    // Stays set until willFinishUpdateSession() clears it.
    isPresentingUpdateUI = true;
    if (activateApplication) activateApplication();
}

void UpdatePresentationDelegate::report(std::optional<std::string> version) {
    if (onAvailableVersion) onAvailableVersion(std::move(version));
}

void UpdatePresentationDelegate::reportOnMain(std::optional<std::string> version) {
    // The token is tested when the task runs, so a report still queued after the delegate is gone
    // is dropped. It keeps only the flag alive, not the delegate, which must therefore not be
    // destroyed on another thread while the task runs.
    mainExecutor_.post([weak = std::weak_ptr<bool>(alive_), this, version = std::move(version)]() mutable {
        if (weak.lock()) report(std::move(version));
    });
}

std::shared_ptr<UpdaterController> UpdaterController::make(std::shared_ptr<platform::SoftwareUpdater> updater,
                                                           std::function<bool()> isStatusItemVisible,
                                                           Executor& mainExecutor) {
    std::shared_ptr<UpdaterController> controller(
        new UpdaterController(std::move(updater), std::move(isStatusItemVisible), mainExecutor));
    // The controller owns the delegate, which owns this callback; a strong pointer here would form
    // a cycle and neither would be freed.
    std::weak_ptr<UpdaterController> weak = controller;
    controller->delegate_->onAvailableVersion = [weak](std::optional<std::string> version) {
        if (auto self = weak.lock()) self->availableVersion.set(std::move(version));
    };
    controller->updater_->setDelegate(controller->delegate_);
    // The updater may report from any thread: every write happens on the main executor.
    controller->canCheckObservation_ =
        controller->updater_->observeCanCheckForUpdates([weak, &mainExecutor](bool value) {
            // The controller is looked up only once the task runs, so a queued value does not
            // prolong its life. The executor is held by reference and must outlive the
            // observation.
            mainExecutor.post([weak, value] {
                if (auto self = weak.lock()) self->canCheckForUpdates.set(value);
            });
        });
    return controller;
}

UpdaterController::UpdaterController(std::shared_ptr<platform::SoftwareUpdater> updater,
                                     std::function<bool()> isStatusItemVisible, Executor& mainExecutor)
    : updater_(std::move(updater)),
      delegate_(std::make_shared<UpdatePresentationDelegate>(mainExecutor, std::move(isStatusItemVisible))),
      mainExecutor_(mainExecutor) {}

void UpdaterController::checkForUpdates() {
    if (availableVersion.get()) delegate_->presentAsRegularApp();
    updater_->checkForUpdates();
}

}  // namespace tavi
