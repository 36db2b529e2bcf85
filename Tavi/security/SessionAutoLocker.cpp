#include "Tavi/security/SessionAutoLocker.hpp"

#include <algorithm>

namespace tavi {

std::shared_ptr<SessionAutoLocker> SessionAutoLocker::make(std::shared_ptr<CredentialService> credentialService,
                                                           std::shared_ptr<SecureCredentialManager> credentials,
                                                           std::shared_ptr<TaviSettings> settings,
                                                           std::shared_ptr<platform::LoginSession> session,
                                                           Executor& mainExecutor,
                                                           const SuspendClock& suspendClock) {
    auto locker = std::shared_ptr<SessionAutoLocker>(new SessionAutoLocker(std::move(credentialService),
                                                                           std::move(credentials), std::move(settings),
                                                                           std::move(session), mainExecutor, suspendClock));
    locker->start();
    return locker;
}

SessionAutoLocker::SessionAutoLocker(std::shared_ptr<CredentialService> credentialService,
                                     std::shared_ptr<SecureCredentialManager> credentials,
                                     std::shared_ptr<TaviSettings> settings,
                                     std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                                     const SuspendClock& suspendClock)
    : credentialService_(std::move(credentialService)),
      credentials_(std::move(credentials)),
      settings_(std::move(settings)),
      session_(std::move(session)),
      mainExecutor_(mainExecutor),
      suspendClock_(suspendClock),
      suspendedAtLastWake_(suspendClock.timeSuspended()) {}

SessionAutoLocker::~SessionAutoLocker() { timer_.cancel(); }

void SessionAutoLocker::start() {
    scheduleCheck();
    // Events arrive on the session's thread; each is handed to the main
    // executor and does nothing once the locker is gone.
    std::weak_ptr<SessionAutoLocker> weakSelf = weak_from_this();
    Executor* executor = &mainExecutor_;
    sessionEvents_ = session_->observeEvents([weakSelf, executor](platform::SessionEvent event) {
        if (event == platform::SessionEvent::willSleep) {
            executor->post([weakSelf] {
                if (auto self = weakSelf.lock()) self->recordSleepStart();
            });
        } else if (event == platform::SessionEvent::didWake) {
            executor->post([weakSelf] {
                if (auto self = weakSelf.lock()) self->handleWake();
            });
        }
    });
    checkExpiry();
}

void SessionAutoLocker::scheduleCheck() {
    std::weak_ptr<SessionAutoLocker> weakSelf = weak_from_this();
    timer_ = mainExecutor_.postAfter(checkInterval, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->scheduleCheck();
        self->checkExpiry();
    });
}

std::optional<Duration> SessionAutoLocker::expiry(AutoLockInterval interval) {
    using std::chrono::seconds;
    switch (interval) {
        case AutoLockInterval::sevenDays: return seconds(604800);
        case AutoLockInterval::fourteenDays: return seconds(1209600);
        case AutoLockInterval::thirtyDays: return seconds(2592000);
        case AutoLockInterval::never: return std::nullopt;
    }
    return std::nullopt;
}

void SessionAutoLocker::checkExpiry() {
    if (!credentials_->isSessionUnlocked()) return;
    const auto unlockedAt = credentials_->sessionUnlockedAtMonotonic();
    const MonoTime now = mainExecutor_.now();
    const auto limit = expiry(settings_->autoLockInterval.get());
    if (!limit || !unlockedAt) return;
    if (now - *unlockedAt >= *limit) lockSession();
}

void SessionAutoLocker::handleWake() {
    const auto sleptSince = std::exchange(sleepStartedAt_, std::nullopt);
    const Duration suspendedNow = suspendClock_.timeSuspended();
    const Duration suspendedSinceLastWake = suspendedNow - std::exchange(suspendedAtLastWake_, suspendedNow);
    if (!credentials_->isSessionUnlocked()) {
        checkExpiry();
        return;
    }
    Duration slept = suspendedSinceLastWake;
    if (sleptSince) slept = std::max(slept, mainExecutor_.now() - *sleptSince);
    if (settings_->lockSessionAfterLongSleep.get() && slept >= longSleep) {
        lockSession();
    } else {
        checkExpiry();
    }
}

void SessionAutoLocker::recordSleepStart() { sleepStartedAt_ = mainExecutor_.now(); }

void SessionAutoLocker::lockSession() {
    credentials_->setSessionKey(std::nullopt);
    credentialService_->isSessionUnlocked.set(false);
}

}  // namespace tavi
