#pragma once

#include "Tavi/platform/session/LoginSession.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavi::platform {

// A login session driven by the test: the lock state is whatever the test
// sets, and emit() delivers an event to every observer on the calling thread.
class FakeLoginSession final : public LoginSession {
public:
    ScreenLockState screenLockState() override;
    bool isScreensaverActive() override { return screensaverActive_.load(); }
    std::optional<LockStart> currentLock() override;
    Subscription observeEvents(EventHandler handler) override;

    void setScreenLockState(ScreenLockState state) { state_.store(state); }
    void setScreensaverActive(bool active) { screensaverActive_.store(active); }
    // No lock until the test sets one, as the session reads unlocked.
    void setCurrentLock(std::optional<LockStart> lock);
    // With a keyboard, a lock set without its locker finds it when read, as
    // the session adapter does: the first client seen holding the keyboard
    // with its lock window in front, unless the keyboard was held since
    // before the lock. A locker whose window left is no longer the lock's,
    // and the next one is found.
    void findLockerWith(std::shared_ptr<Keyboard> keyboard);
    void emit(SessionEvent event) { events_.emit(event); }

    std::size_t observerCount() const { return events_.observerCount(); }
    std::size_t probeCount() const { return probes_.load(); }

private:
    std::atomic<ScreenLockState> state_{ScreenLockState::unlocked};
    std::atomic<bool> screensaverActive_{false};
    std::atomic<std::size_t> probes_{0};
    std::mutex lockMutex_;
    std::optional<LockStart> lock_;
    std::shared_ptr<Keyboard> finder_;
    Signal<SessionEvent> events_;
};

}  // namespace tavi::platform
