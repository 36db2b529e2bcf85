#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"

namespace tavi {

// A gated page's unlock: none when it succeeded, else the text to show.
using SessionUnlockAction = std::function<Task<std::optional<std::string>>()>;

// The standard unlock of pages gated on the session flag: waits for the
// credential service's unlock, then hands back its error text.
SessionUnlockAction credentialUnlock(std::shared_ptr<CredentialService> credentialService);

// Runs `action` as the one unlock in flight: none, with nothing run, while
// another unlock is open.
bool beginUnlock(SessionUnlockFlight& flight);

// The session button at the top of the General tab: shows whether the
// credential session is unlocked and locks it at once or unlocks it with the
// password prompt. It follows the session wherever it changes (the auto
// locker, a page, the Face Lab): every "SecureCredentialManager.sessionDidChange"
// re-reads the status, as does the overlay closing.
class SessionLockButtonModel : public std::enable_shared_from_this<SessionLockButtonModel> {
public:
    static std::shared_ptr<SessionLockButtonModel> make(SettingsEnvironment& environment);

    Property<bool> isUnlocking{false};

    bool isSessionUnlocked() const;
    std::string_view labelText() const;
    std::string_view symbolName() const;
    // Clicks are taken while no unlock (this one or any other) is open.
    bool isEnabled() const;
    void toggleSession();
    void onAppear();
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit SessionLockButtonModel(SettingsEnvironment& environment) : env_(environment) {}
    static Task<void> runUnlock(std::weak_ptr<SessionLockButtonModel> weakSelf,
                                std::shared_ptr<CredentialService> service, SessionUnlockFlight* flight);

    SettingsEnvironment& env_;
    Subscription overlayClosed_;
    Subscription sessionChanged_;
};

// The placeholder of a gated page: one button running the page's unlock, the
// last error under it.
class SessionLockedStateModel : public std::enable_shared_from_this<SessionLockedStateModel> {
public:
    static std::shared_ptr<SessionLockedStateModel> make(SettingsEnvironment& environment, SessionUnlockAction unlock);

    Property<bool> isUnlocking{false};
    Property<std::optional<std::string>> sessionError;

    std::string_view buttonTitle() const;
    bool isButtonEnabled() const;
    void performUnlock();

private:
    SessionLockedStateModel(SettingsEnvironment& environment, SessionUnlockAction unlock)
        : env_(environment), unlock_(std::move(unlock)) {}
    static Task<void> run(std::weak_ptr<SessionLockedStateModel> weakSelf, SessionUnlockAction unlock,
                          SessionUnlockFlight* flight);

    SettingsEnvironment& env_;
    SessionUnlockAction unlock_;
};

}  // namespace tavi
