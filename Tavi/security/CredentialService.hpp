#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/session/LoginSession.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavi {

// The observable front of the credential machinery: whether a password is
// stored and the credential session unlocked, the session unlock with user
// presence, and password injection (guards, typing into the lock screen,
// confirmation of the unlock). One object for the whole run, on the main
// executor; the engine, the auto-locker and the settings window share it.
class CredentialService : public std::enable_shared_from_this<CredentialService> {
public:
    // The engine receives these values.
    enum class InjectionResult {
        injected = 0,               // the password and Return were typed
        skipped = 1,                // a guard refused before anything was read or typed
        aborted = 2,                // typing stopped: the screen unlocked or the field let go
        passwordFieldNotReady = 3,  // the lock screen's password field did not come up in time
        failed = 4,                 // reading, decrypting or typing failed otherwise
    };

    // Milliseconds from Return to the unlock, or nothing when none was seen in time.
    using ConfirmationCallback = std::function<void(std::optional<std::int64_t>)>;

    static constexpr Duration pollInterval = std::chrono::milliseconds(50);
    static constexpr Duration secureInputWait = std::chrono::milliseconds(1500);
    static constexpr Duration confirmationWindow = std::chrono::seconds(5);

    struct Dependencies {
        std::shared_ptr<Keychain> keychain;
        std::shared_ptr<SecureCredentialManager> credentials;
        std::shared_ptr<MacPasswordGuard> passwordGuard;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<platform::Keyboard> keyboard;
        std::shared_ptr<platform::LoginSession> session;
    };

    // Reads the initial values; registers nothing. `pool` runs the blocking
    // calls (the presence prompt, the Keychain read); `wallClock` dates the
    // status text.
    static std::shared_ptr<CredentialService> make(Dependencies dependencies, Executor& mainExecutor, TaskPool& pool,
                                                   const WallClock& wallClock);

    CredentialService(const CredentialService&) = delete;
    CredentialService& operator=(const CredentialService&) = delete;

    // Whether key events can be posted; read once at creation.
    Property<bool> accessibilityGranted;
    Property<bool> hasStoredPassword;
    // Lockers of the session set this to false themselves after clearing the key.
    Property<bool> isSessionUnlocked;
    Property<std::optional<std::string>> sessionError;
    Property<std::string> statusMessage;

    // Re-reads hasStoredPassword (no prompt), then isSessionUnlocked.
    void refreshStatus();

    // Unlocks the credential session with user presence. Never fails:
    // isSessionUnlocked and sessionError tell the outcome.
    Task<void> unlockSession();

    // Types the stored password into the lock screen after the guards. One
    // injection at a time: a call while another runs returns `skipped`.
    // With `verifyLockScreen`, an `injected` result starts a watch that calls
    // `onConfirmation` once, later, on the main executor.
    Task<InjectionResult> injectStoredPassword(bool verifyLockScreen, ConfirmationCallback onConfirmation);

    // Whether the lock screen's password field holds the keyboard, waiting up
    // to 1.5 s; false at once when the task is cancelled.
    Task<bool> waitForSecureInput();

    bool isInjecting() const { return injecting_; }

private:
    CredentialService(Dependencies dependencies, Executor& mainExecutor, TaskPool& pool, const WallClock& wallClock);

    static Task<InjectionResult> inject(std::shared_ptr<CredentialService> self, bool verifyLockScreen,
                                        ConfirmationCallback onConfirmation);
    static Task<void> unlock(std::shared_ptr<CredentialService> self);
    static Task<void> watchUnlockConfirmation(std::weak_ptr<CredentialService> weakSelf,
                                              ConfirmationCallback onConfirmation);
    // Reads the password on the pool and types it; what went wrong, if anything.
    struct TypingFailure {
        bool aborted = false;
        std::string description;
    };
    static Task<std::optional<TypingFailure>> typeStoredPassword(std::shared_ptr<CredentialService> self,
                                                                 bool requireLockScreen);
    std::string currentTimeText() const;

    Dependencies ports_;
    Executor& mainExecutor_;
    TaskPool& pool_;
    const WallClock& wallClock_;
    bool injecting_ = false;
    Logger log_{"unlock"};
};

}  // namespace tavi
