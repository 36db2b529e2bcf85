#pragma once

#include <chrono>

#include "Tavi/base/Clock.hpp"

namespace tavi {

// Spaces out checks of the login password after wrong ones. Each wrong
// password is a failed login of the account, and a few in a row lock it
// (pam_faillock), so after the first wrong try the next waits 10 s, after
// further ones 60 s. A right password starts over. Shared by every onboarding
// of the run, so closing the panel and opening it again does not skip a wait.
class PasswordAttemptThrottle {
public:
    static constexpr Duration firstWait = std::chrono::seconds(10);
    static constexpr Duration laterWait = std::chrono::seconds(60);

    // Time left before the next check may run; zero when it may run now.
    Duration remaining(MonoTime now) const;
    void recordWrong(MonoTime now);
    void recordRight();
    int wrongInARow() const { return wrongInARow_; }

    // Whole seconds for the user, rounded up.
    static long secondsOf(Duration d);

private:
    int wrongInARow_ = 0;
    MonoTime allowedAt_{};
};

}  // namespace tavi
