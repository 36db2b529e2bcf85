/*
 * Shows and edits the enrolled faces of the shared store, keeping only a pending deletion and the
 * last write error itself. The page state is worked out from the store on each call, and the store
 * is reloaded when the page appears, when the overlay closes and after an unlock. Deleting takes
 * two steps, requestDeletion() and then confirmDeletion() or cancelDeletion(). The guided flows go
 * through startFlow(), which starts nothing while onboarding is on the overlay.
 */
#include "Tavi/settings/FacePageModel.hpp"

#include <algorithm>

#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::shared_ptr<FacePageModel> FacePageModel::make(SettingsEnvironment& environment) {
    std::shared_ptr<FacePageModel> model(new FacePageModel(environment));
    std::weak_ptr<FacePageModel> weak = model;
    model->overlayClosed_ = environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->env_.faceStore->reload();
    });
    return model;
}

FacePageState FacePageModel::pageState() const {
    const auto& store = *env_.faceStore;
    // The order decides which state wins: a locked store reads as locked even with a load failure,
    // and one that failed to load is not mistaken for one with no faces enrolled.
    if (store.isLocked.get()) return FacePageState::locked;
    if (store.loadFailure.get()) return FacePageState::unreadable;
    if (store.identities->empty()) return FacePageState::notEnrolled;
    return FacePageState::enrolled;
}

bool FacePageModel::canStartFlow() const { return env_.overlay.currentPhase() != NotchPhase::onboarding; }

bool FacePageModel::isStale(const FaceIdentity& identity) const {
    const std::string current = env_.unlockModelIdentifier ? env_.unlockModelIdentifier() : std::string();
    return identity.modelIdentifier != current;
}

bool FacePageModel::showsNoneEnabledWarning() const {
    return !env_.faceStore->identities->empty() && env_.faceStore->enabledIdentities().empty();
}

bool FacePageModel::isEnabled(const Uuid& id) const {
    const auto& list = env_.faceStore->identities.get();
    auto found = std::ranges::find(list, id, &FaceIdentity::id);
    return found == list.end() ? true : found->isEnabled;
}

void FacePageModel::setEnabled(const Uuid& id, bool enabled) {
    auto result = env_.faceStore->setEnabled(enabled, id);
    // A successful write also clears the error left by an earlier one.
    writeError.set(result ? std::nullopt : std::optional<std::string>(description(result.error())));
}

void FacePageModel::requestDeletion(FaceIdentity identity) { identityPendingDeletion.set(std::move(identity)); }

void FacePageModel::cancelDeletion() { identityPendingDeletion.set(std::nullopt); }

void FacePageModel::confirmDeletion() {
    // A copy, so the id stays valid even if the property changes while the store deletes.
    const auto pending = identityPendingDeletion.get();
    if (!pending) return;
    auto result = env_.faceStore->deleteIdentity(pending->id);
    if (result) {
        writeError.set(std::nullopt);
    } else {
        // The file still holds the identity: the list must too. The store
        // keeps its list on a failed save; should it not, the file is the truth.
        const auto& list = env_.faceStore->identities.get();
        if (std::ranges::find(list, pending->id, &FaceIdentity::id) == list.end()) env_.faceStore->reload();
        writeError.set(description(result.error()));
    }
    identityPendingDeletion.set(std::nullopt);
}

Task<std::optional<std::string>> FacePageModel::unlockAndReload(std::shared_ptr<SecureCredentialManager> credentials,
                                                                std::weak_ptr<FaceEnrollmentStore> store,
                                                                TaskPool* pool) {
    // The unlock waits for the password prompt, so it runs on the pool and does not block the
    // caller's thread.
    auto result = co_await runOnPool(
        *pool,
        [](std::shared_ptr<SecureCredentialManager> c) { return c->unlockSession(settingsText::unlockToViewReason); },
        credentials);
    if (!result) co_return description(result.error());
    // The store is held weakly: if it went away during the prompt, the reload is skipped and the
    // unlock still counts as a success.
    if (auto locked = store.lock()) locked->reload();
    co_return std::nullopt;
}

SessionUnlockAction FacePageModel::unlockToView() {
    // Captures what the unlock needs instead of the model, so the action may outlive the page. The
    // pool is a plain pointer and must outlive the action.
    return [credentials = env_.credentials, store = std::weak_ptr<FaceEnrollmentStore>(env_.faceStore),
            pool = &env_.pool] { return unlockAndReload(credentials, store, pool); };
}

namespace {
// Taking the callable by value keeps it and its captures, such as the identity from recapture(),
// in this coroutine's frame until the task ends, since the task may still refer to them after
// flow() returns.
Task<void> runFlow(std::function<Task<void>()> flow) {
    auto task = flow();
    co_await std::move(task);
}
}  // namespace

void FacePageModel::startFlow(std::function<Task<void>()> flow) {
    if (!flow || !canStartFlow()) return;
    spawn(env_.mainExecutor, runFlow(std::move(flow)));
}

void FacePageModel::setUpFaceUnlock() { startFlow(env_.flows.presentReenrollPrimaryFace); }

void FacePageModel::enrollAnotherFace() { startFlow(env_.flows.presentEnrollAnotherFace); }

void FacePageModel::recapture(FaceIdentity identity) {
    // Tested here because the lambda below is never empty itself, so startFlow() could not tell
    // that the flow is missing.
    if (!env_.flows.presentReenrollFace) return;
    startFlow([flow = env_.flows.presentReenrollFace, identity = std::move(identity)] { return flow(identity); });
}

void FacePageModel::onAppear() { env_.faceStore->reload(); }

}  // namespace tavi
