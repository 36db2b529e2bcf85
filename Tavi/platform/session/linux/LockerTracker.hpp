#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/session/LoginSession.hpp"

#include <array>
#include <chrono>
#include <optional>

namespace tavi::platform {

// The requests to lock and the lock's one locker, where the locker is known
// by its window (no screensaver service reports the lock). The session
// adapter tells it what it heard and what each look at the keyboard found,
// under its own lock, and reads back what holds. Not thread-safe.
//
// A lock begins with a request to lock (logind's Lock, a sleep, the X
// screensaver turning on or cycling) or with a source's report of the
// session locked. Its locker is the first client that holds the keyboard
// with its lock window in front within `lockerWait`, counted in time awake,
// of a beginning: a request, the report, each screensaver turn-on or cycle
// or wake while no locker has been found, and for a sleep the wake (a sleep
// whose wake is never heard waits `wakeWait`). From then until the lock
// ends, that client alone is the locker; the lock ends when it lets go of
// the keyboard or its window leaves. A request no locker answered in time
// lapses, and the X screensaver's request also ends as it turns off: each
// kind of request is its own, so one ending leaves the others standing. A
// client that held the keyboard as the lock began is no locker until it
// lets go.
class LockerTracker {
public:
    enum class Request { lock, sleep, screenSaver };

    // What one look at the keyboard found.
    struct Look {
        bool grabbed = false;  // another client holds the keyboard
        // With the keyboard held and no locker yet: the lock window in front.
        std::optional<LockerWindow> lockWindow;
        bool lockerLeft = false;  // the locker's window left since it was found
    };
    // What a look changed.
    enum class Outcome { none, lockerFound, lockerLetGo, lockerLeft, requestLapsed };

    static constexpr std::chrono::milliseconds lockerWait{3000};
    static constexpr std::chrono::seconds wakeWait{15};
    // How often the keyboard is looked at: quickly while waiting for the
    // locker, then slowly until it lets go.
    static constexpr std::chrono::milliseconds searchInterval{100};
    static constexpr std::chrono::milliseconds holdInterval{250};

    // `waitClock` less `suspendClock` is the time awake; `lockClock` stamps a
    // lock's beginning, as the keyboard's window rules read it.
    LockerTracker(const MonotonicClock& waitClock, const SuspendClock& suspendClock,
                  const MonotonicClock& lockClock = systemMonotonicClock());

    // A request to lock; ignored while a locker holds the lock.
    void request(Request kind);
    // The reason for `kind`'s request is gone (the screensaver turned off).
    // True when it ended a request no locker had answered.
    bool withdraw(Request kind);
    // A request to unlock: ends the requests, not a lock a locker holds.
    void unlockRequested();
    // The machine woke.
    void woke();
    // What the session's sources say now: locked, unlocked, or nothing (none
    // can be asked). A locker that tells its lock also tells its unlock: a
    // report of the session locked that ends ends the locker's lock too.
    void sourcesSay(std::optional<bool> locked);
    Outcome looked(const Look& look);

    // The lock as the session's readers see it; nothing outside a lock.
    std::optional<LockStart> currentLock() const;
    std::optional<MonoTime> lockBegan() const { return began_; }
    const std::optional<LockerWindow>& locker() const { return locker_; }
    // A request of `kind` waits for a locker.
    bool isPending(Request kind) const { return requests_[static_cast<std::size_t>(kind)].has_value(); }
    // A locker holds the lock: the session is locked by it.
    bool lockerHolds() const { return locker_.has_value(); }
    // Whether a client holding the keyboard with its lock window in front now
    // would be the locker.
    bool searching() const;
    // How long after the last look the next is due; zero when one is due at
    // once (as a lock begins), nothing when none is needed.
    std::optional<Duration> lookInterval() const;

private:
    struct Pending {
        Duration from{};            // time awake when its wait began
        bool awaitingWake = false;  // made as the machine went to sleep, not yet woken
    };

    Duration awake() const;
    bool open(const Pending& pending) const;
    bool anyPending() const;
    void begin();
    // The lock is over once nothing holds it.
    void endIfUnheld();
    void clearRequests();

    const MonotonicClock& waitClock_;
    const SuspendClock& suspendClock_;
    const MonotonicClock& lockClock_;
    std::array<std::optional<Pending>, 3> requests_;
    // A beginning that holds no lock of its own (the report of the lock, a
    // wake): a locker may still be found until lockerWait after it.
    std::optional<Duration> searchFrom_;
    std::optional<bool> sourcesLocked_;
    std::optional<MonoTime> began_;
    bool looked_ = false;      // the keyboard was looked at since the lock began
    bool heldBefore_ = false;  // a client held it then, and has not let go since
    std::optional<LockerWindow> locker_;
};

}  // namespace tavi::platform
