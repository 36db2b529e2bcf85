#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/session/LoginSession.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SettingsEnums.hpp"
#include "Tavi/security/TaviSettings.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace tavi {

// Locks the credential session once it has stayed unlocked longer than the
// auto-lock interval (counted from its last unlock or use), and, when the user
// asks for it, after a sleep of 8 hours or more. Checks every 300 s, once when
// made and at every wake. All times are on the executor's monotonic clock, so
// setting the wall clock back postpones nothing. Made once by the application.
//
// A sleep is measured two ways and the longer counts: from the will-sleep
// stamp, and by the suspend clock between wakes. The stamp alone can miss a
// night asleep: the machine may suspend before the stamp's job runs, which
// then stamps the moment it woke.
class SessionAutoLocker : public std::enable_shared_from_this<SessionAutoLocker> {
public:
    static constexpr Duration checkInterval = std::chrono::seconds(300);
    static constexpr Duration longSleep = std::chrono::hours(8);

    // Builds the locker, starts the timer and the sleep and wake observers, and
    // checks once.
    static std::shared_ptr<SessionAutoLocker> make(std::shared_ptr<CredentialService> credentialService,
                                                   std::shared_ptr<SecureCredentialManager> credentials,
                                                   std::shared_ptr<TaviSettings> settings,
                                                   std::shared_ptr<platform::LoginSession> session,
                                                   Executor& mainExecutor,
                                                   const SuspendClock& suspendClock = systemSuspendClock());
    ~SessionAutoLocker();
    SessionAutoLocker(const SessionAutoLocker&) = delete;
    SessionAutoLocker& operator=(const SessionAutoLocker&) = delete;

    // The interval rule.
    void checkExpiry();
    // The long-sleep rule, falling back to the interval rule.
    void handleWake();
    // Notes the start of a sleep.
    void recordSleepStart();

    // How long a session may stay unused; nothing for `never`.
    static std::optional<Duration> expiry(AutoLockInterval interval);

private:
    SessionAutoLocker(std::shared_ptr<CredentialService> credentialService,
                      std::shared_ptr<SecureCredentialManager> credentials, std::shared_ptr<TaviSettings> settings,
                      std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                      const SuspendClock& suspendClock);
    void start();
    void scheduleCheck();
    void lockSession();

    std::shared_ptr<CredentialService> credentialService_;
    std::shared_ptr<SecureCredentialManager> credentials_;
    std::shared_ptr<TaviSettings> settings_;
    std::shared_ptr<platform::LoginSession> session_;
    Executor& mainExecutor_;
    const SuspendClock& suspendClock_;
    // Time suspended as read at creation or at the last wake.
    Duration suspendedAtLastWake_;
    TimerHandle timer_;
    Subscription sessionEvents_;
    std::optional<MonoTime> sleepStartedAt_;
};

}  // namespace tavi
