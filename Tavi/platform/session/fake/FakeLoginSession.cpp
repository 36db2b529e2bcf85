#include "Tavi/platform/session/fake/FakeLoginSession.hpp"

namespace tavi::platform {

ScreenLockState FakeLoginSession::screenLockState() {
    probes_.fetch_add(1);
    return state_.load();
}

std::optional<LockStart> FakeLoginSession::currentLock() {
    std::lock_guard lock(lockMutex_);
    return lock_;
}

void FakeLoginSession::setCurrentLock(std::optional<LockStart> lock) {
    std::lock_guard guard(lockMutex_);
    lock_ = lock;
}

Subscription FakeLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
