#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/session/LoginSession.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace tavi::platform {

// The requests to lock and the lock's one locker, where the locker is known
// by its window (no screensaver service reports the lock). Whoever keeps the
// session's lock tells it what it heard and what each look at the keyboard
// found, and reads back what holds. Not thread-safe.
//
// A lock begins with a request to lock (logind's Lock, a sleep, the X
// screensaver turning on or cycling) or with a source's report of the
// session locked. Each beginning opens a wait of `lockerWait`, counted in
// time awake, for the locker: a request, a source's report, and while no
// locker has been found each screensaver turn-on or cycle and each wake (a
// sleep's request waits from its wake, or `wakeWait` when the wake is never
// heard). The locker is the first client found holding the keyboard with its
// lock window in front while a wait is open, where the window went up after
// that wait's beginning or at most `Keyboard::lockWindowLead` before it, by a
// client (or program) that had no window showing from that lead before the
// lock's first beginning to that lead before this one, and the keyboard was
// not held as that beginning came: a client that held it then is no locker
// of it until it lets go. A later beginning only narrows who may be the
// locker: once a beginning found the keyboard held, every later one counts it
// held too until a look finds it free, whatever new window is in front then
// (X11 cannot tie a grab to a window, and the locker trying to grab past a
// game shows its cover all the same). From then until the lock ends
// that client alone is the locker; the lock ends when it lets go of the
// keyboard or its window leaves. A request no locker answered in time
// lapses, and the X screensaver's request also ends as it turns off: each
// kind of request is its own, so one ending leaves the others standing.
class LockerTracker {
public:
    enum class Request { lock, sleep, screenSaver };

    // What one look at the keyboard found.
    struct Look {
        bool grabbed = false;  // another client holds the keyboard
        // With the keyboard held and no locker yet: the lock window in front,
        // new since the plan's `windowsSince`.
        std::optional<LockerWindow> lockWindow;
        bool lockerLeft = false;  // the locker's window left since it was found
    };
    // What the next look asks of the keyboard.
    struct Plan {
        std::optional<LockerWindow> locker;  // whether its window left
        // With no locker: the beginning a lock window must be new against
        // (the earliest open wait's that the keyboard was not held at);
        // nothing when no window can be the locker now.
        std::optional<MonoTime> windowsSince;
        // The lock's first beginning: a client that had a window showing from
        // then to `windowsSince` is from before the beginning.
        MonoTime lockBegan{};
    };
    // What a look changed.
    enum class Outcome {
        none,
        lockerFound,
        lockerLetGo,
        lockerLeft,
        requestLapsed,
        // A client held the keyboard as a beginning came: no locker of it.
        keyboardHeldAtBeginning,
        // That client let go: a locker may take the keyboard now.
        heldKeyboardLetGo,
    };

    static constexpr std::chrono::milliseconds lockerWait{3000};
    static constexpr std::chrono::seconds wakeWait{15};
    // How often the keyboard is looked at: quickly while waiting for the
    // locker, then slowly until it lets go.
    static constexpr std::chrono::milliseconds searchInterval{100};
    static constexpr std::chrono::milliseconds holdInterval{250};

    // `waitClock` less `suspendClock` is the time awake; `lockClock` stamps
    // each beginning, as the keyboard's window rules read it.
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

    // What to look at now; nothing outside a lock.
    std::optional<Plan> plan() const;
    // One look at `keyboard` as `plan` asks.
    static Look lookAt(Keyboard& keyboard, const Plan& plan);
    Outcome looked(const Look& look);

    // The lock as the session's readers see it; nothing outside a lock.
    std::optional<LockStart> currentLock() const;
    // A request of `kind` waits for a locker.
    bool isPending(Request kind) const;
    // A locker holds the lock: the session is locked by it.
    bool lockerHolds() const { return locker_.has_value(); }
    // How long after the last look the next is due; zero when one is due at
    // once (a beginning not looked at yet), nothing when none is needed.
    std::optional<Duration> lookInterval() const;

private:
    // One beginning's wait for the locker.
    struct Wait {
        std::optional<Request> kind;  // the request it came with; none for a report or a wake
        Duration from{};              // time awake when the wait began
        MonoTime at{};                // when its beginning came, on the lock clock
        bool awaitingWake = false;    // made as the machine went to sleep, not yet woken
        // Whether a client held the keyboard as it came; unknown until the next look.
        std::optional<bool> held;
    };
    // More beginnings than this within one wait are a flood: the oldest go.
    static constexpr std::size_t waitsKept = 32;

    Duration awake() const;
    bool open(const Wait& wait) const;
    void addWait(std::optional<Request> kind);
    // A client holding the keyboard with its lock window in front now would be the locker.
    bool searching() const;
    void begin();
    // The lock is over once nothing holds it.
    void endIfUnheld();

    const MonotonicClock& waitClock_;
    const SuspendClock& suspendClock_;
    const MonotonicClock& lockClock_;
    std::vector<Wait> waits_;  // oldest first
    std::optional<bool> sourcesLocked_;
    std::optional<MonoTime> began_;
    // A beginning of this lock found the keyboard held, and no look found it
    // free since: the grab is from before every later beginning too.
    bool heldFromBefore_ = false;
    std::optional<LockerWindow> locker_;
};

}  // namespace tavi::platform
