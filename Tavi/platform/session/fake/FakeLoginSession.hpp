#pragma once

#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/session/LockerTracker.hpp"
#include "Tavi/platform/session/LoginSession.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavi::platform {

// A login session driven by the test: the lock state is whatever the test
// sets, and emit() delivers an event to every observer on the calling thread.
// Its lock and locker are kept as the session adapter keeps them (a
// LockerTracker): the test tells it the requests and reports, and with a
// keyboard (lookWith) every read of the lock first looks at the keyboard as
// the adapter's own looks do. Waits count on `waitClock` (none: a clock of
// its own that never moves, so no wait lapses unless the test gives a clock
// and moves it); beginnings are stamped on `lockClock`, as the keyboard's
// window rules read them.
class FakeLoginSession final : public LoginSession {
public:
    explicit FakeLoginSession(const MonotonicClock* waitClock = nullptr,
                              const MonotonicClock& lockClock = systemMonotonicClock());

    ScreenLockState screenLockState() override;
    bool isScreensaverActive() override { return screensaverActive_.load(); }
    std::optional<LockStart> currentLock() override;
    Subscription observeEvents(EventHandler handler) override;

    void setScreenLockState(ScreenLockState state) { state_.store(state); }
    void setScreensaverActive(bool active) { screensaverActive_.store(active); }
    void emit(SessionEvent event) { events_.emit(event); }

    // What the lock hears, as the adapter tells its tracker.
    void requestLock(LockerTracker::Request kind = LockerTracker::Request::lock);
    // The sources' report: locked, unlocked, or nothing (none can be asked).
    void sourcesSay(std::optional<bool> locked);
    // Each read of the lock looks at `keyboard` first; none: the lock is read as it stands.
    void lookWith(std::shared_ptr<Keyboard> keyboard);
    // What the last look changed.
    LockerTracker::Outcome lastOutcome();

    std::size_t observerCount() const { return events_.observerCount(); }
    std::size_t probeCount() const { return probes_.load(); }

private:
    std::atomic<ScreenLockState> state_{ScreenLockState::unlocked};
    std::atomic<bool> screensaverActive_{false};
    std::atomic<std::size_t> probes_{0};
    const ManualMonotonicClock ownWaitClock_;
    ManualSuspendClock suspend_;
    std::mutex lockMutex_;
    LockerTracker tracker_;
    std::shared_ptr<Keyboard> keyboard_;
    LockerTracker::Outcome lastOutcome_ = LockerTracker::Outcome::none;
    Signal<SessionEvent> events_;
};

}  // namespace tavi::platform
