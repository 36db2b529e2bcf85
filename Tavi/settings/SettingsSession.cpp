/*
 * Drives locking and unlocking of the credential session for the settings window, apart from the
 * widgets that show it. Both models claim one shared flight flag through beginUnlock, then spawn a
 * coroutine on the main executor that waits for the unlock and reports back if its model still
 * exists. FlightEnd clears the flag when the coroutine ends, so that another unlock can start.
 * SettingsOverlay wraps the notch controller without owning it, and its closing is one of the
 * events on which the lock button's model re-reads the session status.
 */
#include "Tavi/settings/SettingsSession.hpp"

#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

// The functions hold the controller weakly, so a kept SettingsOverlay does not prolong its life.
// Once it is gone the phase reads as closed, observing gives an empty subscription, and the other
// two do nothing.
SettingsOverlay SettingsOverlay::of(std::shared_ptr<NotchOverlayController> controller) {
    std::weak_ptr<NotchOverlayController> weak = controller;
    return SettingsOverlay{
        [weak] {
            auto c = weak.lock();
            return c ? c->phase.get() : NotchPhase::closed;
        },
        [weak](std::function<void(NotchPhase)> changed) {
            auto c = weak.lock();
            if (!c) return Subscription{};
            return c->phase.observe([changed = std::move(changed)](const NotchPhase& phase) { changed(phase); });
        },
        [weak](std::optional<UnlockAnimationStyle> style) {
            if (auto c = weak.lock()) c->preview(style, {});
        },
        [weak](bool success) {
            if (auto c = weak.lock()) c->resolve(success, std::nullopt);
        },
    };
}

// Filters the phase changes down to those that arrive at closed. Without an observePhase function
// the subscription is empty and the callback is never called.
Subscription SettingsOverlay::observeClosed(std::function<void()> closed) const {
    if (!observePhase) return {};
    return observePhase([closed = std::move(closed)](NotchPhase phase) {
        if (phase == NotchPhase::closed) closed();
    });
}

Subscription SettingsOverlay::observeChanges(std::function<void()> changed) const {
    if (!observePhase) return {};
    return observePhase([changed = std::move(changed)](NotchPhase) { changed(); });
}

namespace {

// A free coroutine with the service as a by-value parameter, so the coroutine's own frame keeps
// the service alive across the wait. A coroutine lambda would leave its captures in the closure,
// which may be gone by then.
Task<std::optional<std::string>> unlockWithService(std::shared_ptr<CredentialService> service) {
    co_await service->unlockSession();
    co_return service->sessionError.get();
}

}  // namespace

SessionUnlockAction credentialUnlock(std::shared_ptr<CredentialService> credentialService) {
    return [service = std::move(credentialService)] { return unlockWithService(service); };
}

// Only claims the flag; a caller that gets true must see that it is cleared again, which FlightEnd
// does here. Check and set are separate steps, so calls belong on one thread.
bool beginUnlock(SessionUnlockFlight& flight) {
    if (flight.inFlight.get()) return false;
    flight.inFlight.set(true);
    return true;
}

namespace {
// Ends the flight however the unlock ends, also when its view is gone.
struct FlightEnd {
    SessionUnlockFlight* flight;
    ~FlightEnd() { flight->inFlight.set(false); }
};
}  // namespace

// --- SessionLockButtonModel

std::shared_ptr<SessionLockButtonModel> SessionLockButtonModel::make(SettingsEnvironment& environment) {
    std::shared_ptr<SessionLockButtonModel> model(new SessionLockButtonModel(environment));
    // The callbacks below capture this weak reference, so the subscriptions stored in the model
    // cannot keep it alive.
    std::weak_ptr<SessionLockButtonModel> weak = model;
    model->overlayClosed_ = environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->env_.credentialService->refreshStatus();
    });
    // The session may change on any thread (the auto locker, a prompt on the
    // pool); the status is re-read on the main executor.
    Executor* main = &environment.mainExecutor;
    model->sessionChanged_ = environment.notifications.addObserver(
        std::string(SecureCredentialManager::sessionDidChange), [weak, main](const Notification&) {
            // The weak reference is locked only when the posted work runs, since the model may go
            // between the notification and that moment.
            main->post([weak] {
                if (auto self = weak.lock()) self->env_.credentialService->refreshStatus();
            });
        });
    return model;
}

bool SessionLockButtonModel::isSessionUnlocked() const { return env_.credentialService->isSessionUnlocked.get(); }

// Unlocked is tested first, so the label already reads as unlocked if the session opens while
// isUnlocking is still set.
std::string_view SessionLockButtonModel::labelText() const {
    if (isSessionUnlocked()) return settingsText::sessionUnlocked;
    if (isUnlocking.get()) return settingsText::authenticating;
    return settingsText::sessionLocked;
}

std::string_view SessionLockButtonModel::symbolName() const {
    return isSessionUnlocked() ? "lock.open.fill" : "lock.fill";
}

// The flight flag also covers an unlock begun elsewhere, during which this model's own isUnlocking
// stays false.
bool SessionLockButtonModel::isEnabled() const { return !isUnlocking.get() && !env_.unlockFlight.inFlight.get(); }

// Locking takes effect at once: the key is dropped before the flag tells observers. Unlocking goes
// on only if the shared flight could be claimed, and isUnlocking is set after that, so a refused
// click leaves the label as it was.
void SessionLockButtonModel::toggleSession() {
    if (isSessionUnlocked()) {
        env_.credentials->setSessionKey(std::nullopt);
        env_.credentialService->isSessionUnlocked.set(false);
        return;
    }
    if (isUnlocking.get() || !beginUnlock(env_.unlockFlight)) return;
    isUnlocking.set(true);
    spawn(env_.mainExecutor, runUnlock(weak_from_this(), env_.credentialService, &env_.unlockFlight));
}

// Static and given a weak reference, so a waiting prompt does not hold the model. The flight
// pointer must stay valid until the unlock ends. isUnlocking is cleared before FlightEnd runs, so
// the button becomes enabled with the second change.
Task<void> SessionLockButtonModel::runUnlock(std::weak_ptr<SessionLockButtonModel> weakSelf,
                                             std::shared_ptr<CredentialService> service, SessionUnlockFlight* flight) {
    FlightEnd end{flight};
    co_await service->unlockSession();
    if (auto self = weakSelf.lock()) self->isUnlocking.set(false);
}

void SessionLockButtonModel::onAppear() { env_.credentialService->refreshStatus(); }

// --- SessionLockedStateModel

std::shared_ptr<SessionLockedStateModel> SessionLockedStateModel::make(SettingsEnvironment& environment,
                                                                       SessionUnlockAction unlock) {
    return std::shared_ptr<SessionLockedStateModel>(new SessionLockedStateModel(environment, std::move(unlock)));
}

std::string_view SessionLockedStateModel::buttonTitle() const {
    return isUnlocking.get() ? settingsText::authenticating : settingsText::unlockSessionButton;
}

bool SessionLockedStateModel::isButtonEnabled() const {
    return !isUnlocking.get() && !env_.unlockFlight.inFlight.get();
}

// Removes the error of the previous attempt before the new one starts, so the two are not shown
// together.
void SessionLockedStateModel::performUnlock() {
    if (isUnlocking.get() || !beginUnlock(env_.unlockFlight)) return;
    isUnlocking.set(true);
    sessionError.set(std::nullopt);
    spawn(env_.mainExecutor, run(weak_from_this(), unlock_, &env_.unlockFlight));
}

Task<void> SessionLockedStateModel::run(std::weak_ptr<SessionLockedStateModel> weakSelf, SessionUnlockAction unlock,
                                        SessionUnlockFlight* flight) {
    FlightEnd end{flight};
    std::optional<std::string> error;
    // An empty action counts as a success without an error. The action is a by-value parameter, so
    // what it captured lives until its task has finished.
    if (unlock) {
        auto task = unlock();
        error = co_await std::move(task);
    }
    // The strong reference keeps the model alive through both updates. The error is stored first,
    // so it is already in place when the button leaves its authenticating state.
    auto self = weakSelf.lock();
    if (!self) co_return;
    self->sessionError.set(std::move(error));
    self->isUnlocking.set(false);
}

}  // namespace tavi
