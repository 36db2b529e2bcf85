#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"

#include <functional>
#include <optional>

namespace tavi::platform {

// Whether the login session's screen is locked right now. `unknown` (no
// answer from the session manager) never counts as unlocked.
enum class ScreenLockState { locked, unlocked, unknown };

// What the desktop announces about the session. `screenLocked` is the moment
// the session is locked (a source reports it locked), not a request to lock.
enum class SessionEvent {
    screenLocked,
    screenUnlocked,
    screensaverStopped,  // the screensaver ended (not an unlock by itself)
    willSleep,           // the machine is about to suspend
    displaysDidSleep,
    displaysDidWake,
    didWake,  // the machine resumed from suspend
};

// The lock the session is in or has been asked for.
struct LockStart {
    // The first request to lock or report of the session locked.
    MonoTime began{};
    // The lock's one locker, where it is known by its window: the first
    // client found holding the keyboard with its window in front soon after
    // one of the lock's beginnings. Nothing until then, and for a lock none
    // took in time.
    std::optional<LockerWindow> locker = {};
};

// The login session: a direct probe of its lock state and a stream of its
// lock, screensaver, sleep and wake events.
class LoginSession {
public:
    using EventHandler = std::function<void(SessionEvent)>;

    virtual ~LoginSession() = default;

    // The lock state as the session's sources last reported it. Any thread;
    // never blocks (the scan loop reads it at every pass).
    virtual ScreenLockState screenLockState() = 0;

    // Whether the current owner of the desktop's screensaver service reports
    // it active (its screen locker is up). False when no screensaver service
    // runs or its state is not known. Any thread; never blocks.
    virtual bool isScreensaverActive() = 0;

    // The current lock; nothing while the session is neither locked nor asked
    // to lock. Any thread; never blocks.
    virtual std::optional<LockStart> currentLock() = 0;

    // Calls `handler` for every event until the subscription ends. Events
    // arrive one at a time, in order, on a thread of the implementation's
    // choosing: receivers hand them over to their own executor.
    virtual Subscription observeEvents(EventHandler handler) = 0;
};

}  // namespace tavi::platform
