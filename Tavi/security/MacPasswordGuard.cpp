#include "Tavi/security/MacPasswordGuard.hpp"

#include <string>

namespace tavi {

MacPasswordGuard::MacPasswordGuard(std::shared_ptr<platform::UserDefaults> defaults,
                                   std::shared_ptr<platform::PasswordDirectory> directory,
                                   NotificationCenter& notifications)
    : defaults_(std::move(defaults)), directory_(std::move(directory)), notifications_(notifications) {}

MacPasswordGuard::Verification MacPasswordGuard::verify(const SecureBuffer& password) {
    platform::DirectoryAnswer answer = directory_->verifyPassword(directory_->currentUserName(), password);
    switch (answer.verdict) {
        case platform::DirectoryVerdict::valid: return Verification::valid;
        case platform::DirectoryVerdict::invalid: return Verification::invalid;
        case platform::DirectoryVerdict::unknown: break;
    }
    log_.error("password verification unavailable: " + answer.description);
    return Verification::unknown;
}

void MacPasswordGuard::reset() {
    bool wasStale = false;
    {
        std::lock_guard lock(mutex_);
        wasStale = defaults_->boolValue(storedPasswordSuspectedStaleKey).value_or(false);
        (void)defaults_->removeObject(storedPasswordSuspectedStaleKey);
        (void)defaults_->removeObject(unconfirmedInjectionCountKey);
        (void)defaults_->removeObject(storedPasswordUnverifiedKey);
    }
    // Observers run after the lock is released: they may call back in.
    if (wasStale) notifications_.post(didChange);
}

bool MacPasswordGuard::recordInjection(bool confirmed) {
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (confirmed) {
            (void)defaults_->removeObject(unconfirmedInjectionCountKey);
            (void)defaults_->removeObject(storedPasswordUnverifiedKey);
            return false;
        }
        count = defaults_->integerValue(unconfirmedInjectionCountKey).value_or(0) + 1;
        (void)defaults_->setInteger(unconfirmedInjectionCountKey, count);
        if (count < staleThreshold) return false;
        if (defaults_->boolValue(storedPasswordSuspectedStaleKey).value_or(false)) return false;
        (void)defaults_->setBool(storedPasswordSuspectedStaleKey, true);
    }
    log_.error("stored password suspected stale after " + std::to_string(count) +
               " unconfirmed injections; face unlock disarmed");
    notifications_.post(didChange);
    return true;
}

}  // namespace tavi
