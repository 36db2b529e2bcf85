/*
 * Turns a run of wrong passwords into a time before which remaining() reports a wait; the caller
 * asks it before a check and records the outcome after.
 */
#include "Tavi/onboarding/PasswordAttemptThrottle.hpp"

namespace tavi {

Duration PasswordAttemptThrottle::remaining(MonoTime now) const {
    if (wrongInARow_ == 0 || now >= allowedAt_) return Duration::zero();
    return allowedAt_ - now;
}

void PasswordAttemptThrottle::recordWrong(MonoTime now) {
    ++wrongInARow_;
    // The count is already raised here, so 1 means the first wrong try.
    allowedAt_ = now + (wrongInARow_ == 1 ? firstWait : laterWait);
}

void PasswordAttemptThrottle::recordRight() {
    wrongInARow_ = 0;
    allowedAt_ = {};
}

long PasswordAttemptThrottle::secondsOf(Duration d) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(d).count();
    return static_cast<long>(seconds < 0 ? 0 : seconds);
}

}  // namespace tavi
