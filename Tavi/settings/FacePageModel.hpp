#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Tavi/base/Property.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"
#include "Tavi/settings/SettingsSession.hpp"

namespace tavi {

enum class FacePageState { locked, unreadable, notEnrolled, enrolled };

// The Face tab: the enrolled identities of the shared face store, switched
// on and off, deleted after a confirmation, recaptured or added through the
// onboarding flows on the overlay. Guarded by the store's own lock.
class FacePageModel : public std::enable_shared_from_this<FacePageModel> {
public:
    static std::shared_ptr<FacePageModel> make(SettingsEnvironment& environment);

    Property<std::optional<FaceIdentity>> identityPendingDeletion;
    Property<std::optional<std::string>> writeError;

    FacePageState pageState() const;
    // Guided flows start only while no onboarding flow is on the overlay.
    bool canStartFlow() const;
    // Enrolled with another embedding model than the unlock engine's now.
    bool isStale(const FaceIdentity& identity) const;
    // Identities enrolled, none of them enabled.
    bool showsNoneEnabledWarning() const;

    // The switch of one identity: true for an id no longer in the store.
    bool isEnabled(const Uuid& id) const;
    void setEnabled(const Uuid& id, bool enabled);

    void requestDeletion(FaceIdentity identity);
    void cancelDeletion();
    // Deletes the pending identity. A failed save leaves the identity listed
    // (the file still holds it) and shows the error; the dialog closes.
    void confirmDeletion();

    // The lock layer's unlock: the password prompt, then a reload.
    SessionUnlockAction unlockToView();

    void setUpFaceUnlock();
    void enrollAnotherFace();
    void recapture(FaceIdentity identity);

    void onAppear();
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit FacePageModel(SettingsEnvironment& environment) : env_(environment) {}
    static Task<std::optional<std::string>> unlockAndReload(std::shared_ptr<SecureCredentialManager> credentials,
                                                            std::weak_ptr<FaceEnrollmentStore> store, TaskPool* pool);
    void startFlow(std::function<Task<void>()> flow);

    SettingsEnvironment& env_;
    Subscription overlayClosed_;
};

}  // namespace tavi
