/*
 * Types the stored password at the lock screen and publishes the state of each attempt through
 * observable properties. The credential session must be unlocked first; an injection then passes
 * its checks, may wait for the password field, reads the password, types it and leaves a watcher
 * polling for the unlock. Unlocking the session and reading the password run on the pool. The
 * unlock and injection coroutines hold a shared pointer so that the service survives their
 * suspensions, while the watcher holds a weak one. The in-flight mark is a plain bool, so
 * injections must all be started on one thread.
 */
#include "Tavi/security/CredentialService.hpp"

#include "Tavi/security/Keystroke.hpp"
#include "Tavi/security/LockMonitor.hpp"
#include "Tavi/security/SecurityText.hpp"

#include <ctime>

namespace tavi {
namespace {

std::string text(std::string_view view) { return std::string(view); }

// Clears the in-flight mark however the injection ends.
class InFlight {
public:
    // The guard lives in the coroutine's frame, so the mark stays set across every co_await until
    // the injection returns.
    explicit InFlight(bool& flag) : flag_(flag) { flag_ = true; }
    ~InFlight() { flag_ = false; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    bool& flag_;
};

}  // namespace

// The service must be owned by a shared_ptr from the start, because its coroutines call
// shared_from_this().
std::shared_ptr<CredentialService> CredentialService::make(Dependencies dependencies, Executor& mainExecutor,
                                                           TaskPool& pool, const WallClock& wallClock) {
    return std::shared_ptr<CredentialService>(
        new CredentialService(std::move(dependencies), mainExecutor, pool, wallClock));
}

// The first properties read dependencies before ports_ moves it away. Members are initialised in
// the order of their declaration, so ports_ must stay declared after them.
CredentialService::CredentialService(Dependencies dependencies, Executor& mainExecutor, TaskPool& pool,
                                     const WallClock& wallClock)
    : accessibilityGranted(dependencies.keyboard->isTrusted()),
      hasStoredPassword(dependencies.keychain->exists(SecureCredentialManager::encryptedPasswordAccount)),
      isSessionUnlocked(dependencies.credentials->isSessionUnlocked()),
      sessionError(std::nullopt),
      statusMessage(text(securityText::injectionStatusIdle)),
      ports_(std::move(dependencies)),
      mainExecutor_(mainExecutor),
      pool_(pool),
      wallClock_(wallClock) {}

void CredentialService::refreshStatus() {
    hasStoredPassword.set(ports_.keychain->exists(SecureCredentialManager::encryptedPasswordAccount));
    isSessionUnlocked.set(ports_.credentials->isSessionUnlocked());
}

Task<void> CredentialService::unlockSession() { return unlock(shared_from_this()); }

Task<void> CredentialService::unlock(std::shared_ptr<CredentialService> self) {
    // An error from an earlier attempt is cleared first, so it does not stay visible while this
    // one runs.
    self->sessionError.set(std::nullopt);
    auto result = co_await runOnPool(
        self->pool_,
        [](std::shared_ptr<SecureCredentialManager> credentials) {
            return credentials->unlockSession(securityText::unlockSessionReason);
        },
        self->ports_.credentials);
    if (result) {
        self->isSessionUnlocked.set(true);
    } else {
        // A failed attempt also marks a session as locked that was shown as unlocked before.
        self->isSessionUnlocked.set(false);
        self->sessionError.set(description(result.error()));
    }
}

Task<CredentialService::InjectionResult> CredentialService::injectStoredPassword(bool verifyLockScreen,
                                                                                 ConfirmationCallback onConfirmation) {
    return inject(shared_from_this(), verifyLockScreen, std::move(onConfirmation));
}

Task<CredentialService::InjectionResult> CredentialService::inject(std::shared_ptr<CredentialService> self,
                                                                   bool verifyLockScreen,
                                                                   ConfirmationCallback onConfirmation) {
    // Two injections must never interleave their keystrokes.
    if (self->injecting_) {
        // statusMessage is left alone here, since it belongs to the injection that is still
        // running.
        self->log_.error("injection skipped: another injection is in progress");
        co_return InjectionResult::skipped;
    }
    InFlight inFlight(self->injecting_);
    auto& ports = self->ports_;

    if (!ports.keyboard->isTrusted()) {
        self->statusMessage.set(text(securityText::injectionStatusAccessibility));
        self->log_.error("injection skipped: Accessibility not granted");
        co_return InjectionResult::skipped;
    }
    if (!ports.credentials->isSessionUnlocked()) {
        self->statusMessage.set(text(securityText::injectionStatusSessionLocked));
        self->log_.error("injection skipped: credential session locked");
        co_return InjectionResult::skipped;
    }
    // A missing value counts as not stale, so only a stored true blocks the injection.
    if (ports.defaults->boolValue(MacPasswordGuard::storedPasswordSuspectedStaleKey).value_or(false)) {
        self->statusMessage.set(text(securityText::injectionStatusStale));
        self->log_.error("injection skipped: stored password suspected stale");
        co_return InjectionResult::skipped;
    }
    // Without verifyLockScreen there is no lock check, no wait for the field and no watcher
    // afterwards.
    if (verifyLockScreen) {
        if (!isSessionScreenLocked(*ports.session)) {
            self->statusMessage.set(text(securityText::injectionStatusNotLocked));
            co_return InjectionResult::skipped;
        }
        const bool fieldUp = co_await self->waitForSecureInput();
        // False from the wait means either cancelled or timed out, and isCancelled() tells them
        // apart. A cancelled wait leaves the status text unchanged.
        if (!fieldUp && isCancelled()) {
            self->log_.notice("injection cancelled while waiting for the lock screen's password field");
            co_return InjectionResult::skipped;
        }
        if (!fieldUp) {
            self->statusMessage.set(text(securityText::injectionStatusFieldNotUp));
            self->log_.notice("injection held back: secure input off at the lock screen");
            // Nothing has been typed yet, and the separate result lets the caller tell a late
            // field from a refused injection.
            co_return InjectionResult::passwordFieldNotReady;
        }
    }
    // This value is only logged; it does not hold back the typing.
    const bool secureInput = ports.keyboard->isSecureInputEnabled();
    self->log_.notice(std::string("injection starting: secureInput=") + (secureInput ? "true" : "false"));

    self->statusMessage.set(text(securityText::injectionStatusInjecting));
    auto failure = co_await typeStoredPassword(self, verifyLockScreen);
    // The optional carries the failure, so an empty one means that the password was typed.
    if (!failure) {
        self->statusMessage.set(text(securityText::injectionStatusInjectedAt) + self->currentTimeText());
        self->log_.notice("injection completed");
        if (verifyLockScreen) {
            // The watcher is spawned, not awaited, so the caller gets its result at once. The
            // in-flight mark is cleared while the watcher still polls, so another injection can
            // start in that time.
            spawn(self->mainExecutor_, watchUnlockConfirmation(self, std::move(onConfirmation)));
        }
        co_return InjectionResult::injected;
    }
    if (failure->aborted) {
        self->statusMessage.set(text(securityText::injectionStatusAborted));
        self->log_.notice("injection aborted: screen unlocked or password field gone while typing");
        co_return InjectionResult::aborted;
    }
    self->statusMessage.set(text(securityText::injectionStatusFailed) + failure->description);
    self->log_.error("injection failed: " + failure->description);
    co_return InjectionResult::failed;
}

// Probes before it looks at the deadline, so a field that is already up returns without sleeping,
// and there is at least one probe however short the wait.
Task<bool> CredentialService::waitForSecureInput() {
    // A member coroutine keeps only the raw this pointer, so this copy is what keeps the service
    // alive during the sleeps.
    auto self = shared_from_this();
    Executor& executor = self->mainExecutor_;
    const MonoTime deadline = executor.now() + secureInputWait;
    while (true) {
        if (lockScreenHoldsInput(*self->ports_.keyboard, *self->ports_.session)) co_return true;
        if (executor.now() >= deadline) co_return false;
        // Cancelled (the screen unlocked, the scan ended): nobody waits for the
        // field any more, and every further probe would disturb the keyboard.
        const bool slept = co_await sleepUntil(executor.now() + pollInterval);
        if (!slept) co_return false;
    }
}

Task<std::optional<CredentialService::TypingFailure>> CredentialService::typeStoredPassword(
    std::shared_ptr<CredentialService> self, bool requireLockScreen) {
    // The Keychain read may block, so it runs on the pool; the password is
    // wiped when `password` goes out of scope, on success and on failure.
    auto password = co_await runOnPool(
        self->pool_, [](std::shared_ptr<SecureCredentialManager> credentials) { return credentials->readPassword(); },
        self->ports_.credentials);
    // The false marks this as an ordinary failure, so inject reports failed and shows this text.
    if (!password) co_return TypingFailure{false, description(password.error())};
    auto typed =
        co_await Keystroke::typePassword(self->ports_.keyboard, self->ports_.session, *password, requireLockScreen);
    // Cleared as soon as typing ends, whether it worked or not, before any error text is built.
    password->clear();
    if (typed) co_return std::nullopt;
    // Only KeystrokeError::aborted makes inject report aborted; other typing errors are reported
    // as failed.
    co_return TypingFailure{typed.error() == KeystrokeError::aborted, std::string(description(typed.error()))};
}

Task<void> CredentialService::watchUnlockConfirmation(std::weak_ptr<CredentialService> weakSelf,
                                                      ConfirmationCallback onConfirmation) {
    // Only the executor's address is kept, and the strong pointer is dropped at the end of the
    // block. The executor must therefore outlive the watcher, even if the service does not.
    Executor* executor;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        executor = &self->mainExecutor_;
    }
    const MonoTime start = executor->now();
    const MonoTime deadline = start + confirmationWindow;
    // Each round sleeps before it checks. As the deadline is tested before the sleep, the last
    // check can fall slightly after it.
    while (executor->now() < deadline) {
        co_await sleepUntil(executor->now() + pollInterval);
        // Locked again after each sleep and released at the end of the round, so the watcher does
        // not keep the service alive between polls. If the service is gone, it ends without
        // calling onConfirmation.
        auto self = weakSelf.lock();
        if (!self) co_return;
        // Only an answer of "unlocked" confirms; an unknown state keeps polling.
        if (self->ports_.session->screenLockState() != platform::ScreenLockState::unlocked) continue;
        // Counted from the watcher's own start, which comes after typing has finished.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(executor->now() - start).count();
        // A confirmed unlock also removes the count of unconfirmed injections and the unverified
        // mark, so earlier misses no longer weigh on the stored password.
        self->log_.notice("injection confirmed: screen unlocked " + std::to_string(ms) + "ms after Return");
        (void)self->ports_.defaults->removeObject(MacPasswordGuard::unconfirmedInjectionCountKey);
        (void)self->ports_.defaults->removeObject(MacPasswordGuard::storedPasswordUnverifiedKey);
        if (onConfirmation) onConfirmation(static_cast<std::int64_t>(ms));
        co_return;
    }
    auto self = weakSelf.lock();
    if (!self) co_return;
    // The 5.0 seconds are fixed text, so a change to confirmationWindow needs a change here too.
    self->log_.error("injection not confirmed: screen still locked 5.0 seconds after Return");
    self->ports_.passwordGuard->recordInjection(false);
    // An empty value tells the caller that the window passed without an unlock; a confirmed one
    // gets the milliseconds instead.
    if (onConfirmation) onConfirmation(std::nullopt);
}

std::string CredentialService::currentTimeText() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wallClock_.now());
    std::tm local{};
    // Fills the local struct, where plain localtime would use a buffer shared by the whole
    // process.
    localtime_r(&seconds, &local);
    char buffer[64];
    // %X is the time in the form of the current locale. If it did not fit, strftime would return 0
    // and the text would be empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &local);
    return std::string(buffer, length);
}

}  // namespace tavi
