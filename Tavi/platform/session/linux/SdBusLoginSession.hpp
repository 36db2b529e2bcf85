#pragma once

#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/session/LoginSession.hpp"
#include "Tavi/platform/session/linux/LockRequestSource.hpp"
#include "Tavi/platform/session/LockerTracker.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavi::platform {

// The login session through D-Bus (sd-bus). The lock state is read from the
// sources real desktops use, in this order:
// 1. systemd-logind's LockedHint of our session (system bus), kept current
//    from its PropertiesChanged;
// 2. the screensaver's active state (org.freedesktop.ScreenSaver and
//    org.gnome.ScreenSaver on the session bus): GetActive, then ActiveChanged;
// 3. on X11, the lock's one locker holding the keyboard (lockers started on
//    a request, such as i3lock under xss-lock, never tell logind): the
//    first client found holding the keyboard with a window in front that
//    came with one of the lock's beginnings, soon after it (LockerTracker
//    says how soon, and what ends it). A client that already held the
//    keyboard when a beginning came (a full-screen game or remote-desktop
//    client) is no locker of it until it lets go: the keyboard is looked at
//    once as each beginning comes.
// The session is locked when any of them says so; unlocked when none does and
// at least one answered; unknown when none can be asked. A lock request is
// what xss-lock starts its locker on: logind's Lock, logind's
// PrepareForSleep(true) (the machine is about to sleep), and the X
// screensaver turning on. It is only a request: the lock event is the moment a
// source reports the session locked. A lock held by a locker that tells
// nobody ends when the locker lets go of the keyboard or its window leaves,
// heard as the keyboard hears it.
//
// The state is cached from signals, so reading it costs no bus call. A source
// is believed only from the connection that owns its well-known name now
// (followed through NameOwnerChanged) and, for logind, only for our own
// session's object. logind's PrepareForSleep gives sleep and wake.
//
// Events are delivered on the adapter's own bus thread.
class SdBusLoginSession final : public LoginSession {
public:
    struct Options {
        std::string systemBusAddress;   // empty: the system bus
        std::string sessionBusAddress;  // empty: the user's session bus
        std::string sessionId;          // empty: $XDG_SESSION_ID, else logind's "auto"
        // The keyboard whose grab, with a locker's window in front that came
        // with the lock, tells of a locker (X11); empty when the desktop has no
        // such thing. Asked on the bus thread.
        std::shared_ptr<Keyboard> keyboard = {};
        // The X screensaver, whose turning on is a lock request; none when
        // the desktop has no such thing. Read on the bus thread.
        std::shared_ptr<LockRequestSource> screenSaver = {};
        // The wait for a locker counts the time the machine is awake: this
        // clock's time less the suspend clock's. Null: the system's.
        const MonotonicClock* waitClock = nullptr;
        const SuspendClock* suspendClock = nullptr;
    };

    SdBusLoginSession() : SdBusLoginSession(Options{}) {}
    explicit SdBusLoginSession(Options options);
    ~SdBusLoginSession() override;
    SdBusLoginSession(const SdBusLoginSession&) = delete;
    SdBusLoginSession& operator=(const SdBusLoginSession&) = delete;

    ScreenLockState screenLockState() override;
    bool isScreensaverActive() override;
    std::optional<LockStart> currentLock() override;
    Subscription observeEvents(EventHandler handler) override;

    // Our session's object path; empty when logind could not name it.
    const std::string& sessionPath() const { return sessionPath_; }
    // Why a bus could not be used, for diagnostics; empty when both work.
    const std::string& problem() const { return problem_; }

private:
    using Clock = BootClock;

    // The sources whose state is asked for: logind's hint, then each screensaver.
    static constexpr int kHintSource = 0;
    static constexpr int kSourceCount = 3;

    struct Query {
        SdBusLoginSession* self = nullptr;
        int source = 0;
        std::uint64_t generation = 0;
        bool initial = false;  // asked at start: its answer is where we begin
        sd_bus_slot* slot = nullptr;
        bool done = false;
    };

    // What the sources say, and the requests and the lock's locker; guarded by stateMutex_.
    struct State {
        std::optional<bool> reported[kSourceCount];
        LockerTracker tracker;
    };

    static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onQueryReply(sd_bus_message* reply, void* query, sd_bus_error* error);
    // What the sources say together: locked when any does, unlocked when
    // none does and one answered, nothing when none can be asked.
    static std::optional<bool> sourcesSay(const State& state);
    static ScreenLockState reading(const State& state);

    sd_bus* open(const std::string& address, bool system);
    void watch(sd_bus* bus, const char* service);
    sd_bus* busOf(int source) const;
    const char* serviceOf(int source) const;
    // Asks the current owner of `source` for its state; answers to earlier
    // questions no longer count.
    void refresh(int source, bool initial);
    void handle(sd_bus_message* message);
    void handleQueryReply(Query& query, sd_bus_message* reply);
    // Changes the state under the lock, then reports a change of the reading
    // (except one made by an answer asked at start).
    void update(const std::function<void(State&)>& change, bool initialAnswer = false);
    void requestLock(LockerTracker::Request kind, const char* by);
    void requestUnlock(const char* by);
    // The machine woke: a request made as it went to sleep counts from now.
    void woke();
    // The X screensaver turned off: its request, if no locker holds the
    // keyboard yet, is over once the keyboard has been looked at a last time.
    void withdrawScreenSaverRequest();
    // Looks at the keyboard for the lock's locker.
    void look();
    std::optional<Clock::time_point> nextLook() const;
    void run();

    std::string sessionPath_;
    std::string problem_;
    std::shared_ptr<Keyboard> keyboard_;
    std::shared_ptr<LockRequestSource> screenSaver_;
    sd_bus* systemBus_ = nullptr;   // used by the bus thread only
    sd_bus* sessionBus_ = nullptr;  // used by the bus thread only
    // Current owner (unique name) of each watched well-known name; bus thread only.
    std::map<std::string, std::string, std::less<>> owners_;
    std::uint64_t generations_[kSourceCount] = {};  // bus thread only
    std::list<Query> queries_;                      // bus thread only
    Clock::time_point lastLook_{};                  // bus thread only
    std::optional<ScreenLockState> lastReported_;  // bus thread only
    mutable std::mutex stateMutex_;
    State state_;
    Signal<SessionEvent> events_;
    // Turns readable when a locker's window leaves.
    int leavingFd_ = -1;
    Subscription leaving_;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace tavi::platform
