/*
 * Pairs a lock state the test sets with a real LockerTracker. The two are independent: a report
 * through sourcesSay changes the tracker's lock, not what screenLockState returns. `lockMutex_`
 * covers the tracker, the keyboard and the last outcome.
 */
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"

namespace tavi::platform {

FakeLoginSession::FakeLoginSession(const MonotonicClock* waitClock, const MonotonicClock& lockClock)
    : tracker_(waitClock ? *waitClock : ownWaitClock_, suspend_, lockClock) {}

ScreenLockState FakeLoginSession::screenLockState() {
    probes_.fetch_add(1);
    return state_.load();
}

std::optional<LockStart> FakeLoginSession::currentLock() {
    std::lock_guard lock(lockMutex_);
    if (keyboard_) {
        // Planning, looking and applying the look happen under one lock, so no request slips in
        // between. Outside a lock there is no plan, and the last outcome stays as it was.
        if (const auto plan = tracker_.plan()) lastOutcome_ = tracker_.looked(LockerTracker::lookAt(*keyboard_, *plan));
    }
    return tracker_.currentLock();
}

void FakeLoginSession::requestLock(LockerTracker::Request kind) {
    std::lock_guard lock(lockMutex_);
    tracker_.request(kind);
}

void FakeLoginSession::sourcesSay(std::optional<bool> locked) {
    std::lock_guard lock(lockMutex_);
    tracker_.sourcesSay(locked);
}

void FakeLoginSession::lookWith(std::shared_ptr<Keyboard> keyboard) {
    std::lock_guard lock(lockMutex_);
    keyboard_ = std::move(keyboard);
}

LockerTracker::Outcome FakeLoginSession::lastOutcome() {
    std::lock_guard lock(lockMutex_);
    return lastOutcome_;
}

Subscription FakeLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
