/*
 * Backs the Password tab by reading and changing the shared settings environment. The page state
 * is worked out from the credential service on each call, while the unverified flag is a copy that
 * has to be read again after something may have changed it. For that reason opening the page,
 * closing the overlay and removing the password all refresh the service and the flag.
 */
#include "Tavi/settings/PasswordPageModel.hpp"

#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::shared_ptr<PasswordPageModel> PasswordPageModel::make(SettingsEnvironment& environment) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<PasswordPageModel> model(new PasswordPageModel(environment));
    model->readUnverifiedFlag();
    // The subscription lives in the model, so a strong capture could keep the model alive through
    // its own callback.
    std::weak_ptr<PasswordPageModel> weak = model;
    model->overlayClosed_ = environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->refreshAfterOverlay();
    });
    return model;
}

PasswordPageState PasswordPageModel::pageState() const {
    if (!env_.credentialService->hasStoredPassword.get()) return PasswordPageState::noPassword;
    return env_.credentialService->isSessionUnlocked.get() ? PasswordPageState::unlocked : PasswordPageState::locked;
}

double PasswordPageModel::autoLockIndex() const {
    return settings_index::autoLockIndex(env_.settings->autoLockInterval.get());
}

void PasswordPageModel::setAutoLockIndex(double index) {
    // An index that maps to no interval leaves the setting as it was.
    if (auto interval = settings_index::autoLockInterval(index)) env_.settings->autoLockInterval.set(*interval);
}

namespace {
// Taking flow by value keeps the callable in this coroutine's frame until its task ends, which
// matters when the flow is itself a coroutine lambda that uses its captures.
Task<void> presentFlow(std::function<Task<void>()> flow) {
    auto task = flow();
    co_await std::move(task);
}
}  // namespace

void PasswordPageModel::setPassword() {
    if (!env_.flows.presentPasswordOnly) return;
    spawn(env_.mainExecutor, presentFlow(env_.flows.presentPasswordOnly));
}

void PasswordPageModel::removePasswordAndFaces() {
    auto removed = env_.credentials->removeAll();
    if (removed) env_.faceStore->resetAll();
    env_.credentialService->refreshStatus();
    readUnverifiedFlag();
    statusMessage.set(removed ? std::string(settingsText::passwordAndFacesRemoved)
                              : settingsText::couldNotRemove(description(removed.error())));
}

// Static, with its own hold on the service, so an unlock can finish after the page is gone. The
// store is held weakly and its reload is skipped if it no longer exists. The reload does not
// depend on the unlock's outcome; the caller learns of an error from the returned sessionError.
Task<std::optional<std::string>> PasswordPageModel::unlockThenReload(std::shared_ptr<CredentialService> service,
                                                                     std::weak_ptr<FaceEnrollmentStore> store) {
    co_await service->unlockSession();
    if (auto locked = store.lock()) locked->reload();
    co_return service->sessionError.get();
}

SessionUnlockAction PasswordPageModel::unlockAction() {
    return [service = env_.credentialService, store = std::weak_ptr<FaceEnrollmentStore>(env_.faceStore)] {
        return unlockThenReload(service, store);
    };
}

void PasswordPageModel::readUnverifiedFlag() {
    // A flag that was never stored reads as false.
    passwordIsUnverified.set(
        env_.kitDefaults.store().boolValue(MacPasswordGuard::storedPasswordUnverifiedKey).value_or(false));
}

void PasswordPageModel::onAppear() {
    env_.credentialService->refreshStatus();
    readUnverifiedFlag();
}

void PasswordPageModel::refreshAfterOverlay() {
    env_.credentialService->refreshStatus();
    readUnverifiedFlag();
    env_.faceStore->reload();
}

}  // namespace tavi
