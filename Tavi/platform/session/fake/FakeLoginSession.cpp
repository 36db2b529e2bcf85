#include "Tavi/platform/session/fake/FakeLoginSession.hpp"

namespace tavi::platform {

ScreenLockState FakeLoginSession::screenLockState() {
    probes_.fetch_add(1);
    return state_.load();
}

std::optional<LockStart> FakeLoginSession::currentLock() {
    std::lock_guard lock(lockMutex_);
    if (finder_ && lock_ && !lock_->keyboardHeldBefore) {
        if (lock_->locker && finder_->hasLockerLeft(*lock_->locker)) lock_->locker.reset();
        if (!lock_->locker && finder_->isSecureInputEnabled()) lock_->locker = finder_->lockWindowInFront(lock_->began);
    }
    return lock_;
}

void FakeLoginSession::findLockerWith(std::shared_ptr<Keyboard> keyboard) {
    std::lock_guard lock(lockMutex_);
    finder_ = std::move(keyboard);
}

void FakeLoginSession::setCurrentLock(std::optional<LockStart> lock) {
    std::lock_guard guard(lockMutex_);
    lock_ = lock;
}

Subscription FakeLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
