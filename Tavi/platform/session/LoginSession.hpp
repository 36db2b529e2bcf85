#pragma once

#include "Tavi/base/Signal.hpp"

#include <functional>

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

    // Calls `handler` for every event until the subscription ends. Events
    // arrive one at a time, in order, on a thread of the implementation's
    // choosing: receivers hand them over to their own executor.
    virtual Subscription observeEvents(EventHandler handler) = 0;
};

}  // namespace tavi::platform
