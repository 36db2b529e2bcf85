#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Tavi/base/Property.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"
#include "Tavi/settings/SettingsSession.hpp"

namespace tavi {

enum class PasswordPageState { noPassword, locked, unlocked };

// The Password tab: whether a login password is stored; behind the session,
// its change through the onboarding panel, the auto-lock interval, the lock
// after a long sleep, and the hold that removes the password and every face.
class PasswordPageModel : public std::enable_shared_from_this<PasswordPageModel> {
public:
    static std::shared_ptr<PasswordPageModel> make(SettingsEnvironment& environment);

    Property<std::optional<std::string>> statusMessage;
    Property<bool> passwordIsUnverified{false};

    PasswordPageState pageState() const;

    // The auto-lock slider: four stops, 7, 14, 30 days and never.
    double autoLockIndex() const;
    void setAutoLockIndex(double index);

    void setPassword();
    void changePassword() { setPassword(); }

    // Removes the stored password first and the faces only when that worked,
    // so a failure never leaves faces gone and the password kept. The status
    // is refreshed either way.
    void removePasswordAndFaces();

    // The locked state's unlock: the session, then the face store.
    SessionUnlockAction unlockAction();

    void onAppear();
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit PasswordPageModel(SettingsEnvironment& environment) : env_(environment) {}
    void readUnverifiedFlag();
    void refreshAfterOverlay();
    static Task<std::optional<std::string>> unlockThenReload(std::shared_ptr<CredentialService> service,
                                                             std::weak_ptr<FaceEnrollmentStore> store);

    SettingsEnvironment& env_;
    Subscription overlayClosed_;
};

}  // namespace tavi
