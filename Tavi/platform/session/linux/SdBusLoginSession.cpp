/*
 * Works out whether the login session is locked from logind's hint, two screensaver services and a
 * LockerTracker fed with looks at the keyboard, and turns changes into events. The constructor
 * makes its blocking calls first and starts the thread last; from then on run() drives the buses,
 * takes requests and looks at the keyboard. What arrives goes through update(), which changes
 * state_ under stateMutex_, hands the sources' joint answer to the tracker and emits after
 * releasing the lock. A reply counts only while its generation is the source's latest and its
 * sender is the service's current owner.
 */
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"

#include "Tavi/base/Logger.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>
#include <vector>

namespace tavi::platform {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBusDriver = "org.freedesktop.DBus";

// One screensaver service. Its bus name is also the interface name of its calls and signals.
struct ScreenSaver {
    const char* name;
    const char* path;
};
// In the order they are read, after logind's hint.
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

// A service that does not answer within this is taken as not knowing.
constexpr std::uint64_t kCallTimeoutUsec = 500'000;

// sd-bus gives null for a field a message lacks, and a string_view must not be built from null.
std::string_view orEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Takes an errno value of either sign, as sd-bus returns it negative: -2 and 2 give the same text.
std::string errorText(int code) { return std::strerror(code < 0 ? -code : code); }

// Source 0 is logind's hint, and 1 and 2 follow the order of kScreenSavers, so reordering that
// table means reordering these cases. Any other number means that no source reported the lock and
// a locker's grab alone made it.
const char* sourceWord(int source) {
    switch (source) {
        case 0: return "logind's LockedHint";
        case 1: return "the screensaver (org.freedesktop.ScreenSaver)";
        case 2: return "the screensaver (org.gnome.ScreenSaver)";
        default: return "a keyboard grab after a lock request";
    }
}

Logger sessionLog() { return Logger("session"); }

}  // namespace

// Source n is read from kScreenSavers[n - 1], so a service added to the table also needs a source
// number and its words in sourceWord().
static_assert(std::size(kScreenSavers) + 1 == 3, "one source per screensaver, after logind's hint");

SdBusLoginSession::SdBusLoginSession(Options options)
    : keyboard_(std::move(options.keyboard)),
      screenSaver_(std::move(options.screenSaver)),
      state_{.reported = {},
             .tracker = LockerTracker(options.waitClock ? *options.waitClock : systemMonotonicClock(),
                                      options.suspendClock ? *options.suspendClock : systemSuspendClock())} {
    // Both connections are opened for this object alone. An sd-bus connection must not be used by
    // two threads at once: the constructor uses them until run() starts, and the destructor again
    // after the join.
    systemBus_ = open(options.systemBusAddress, true);
    sessionBus_ = open(options.sessionBusAddress, false);
    // Set before the first call, because GetSession and GetNameOwner block the constructor: a mute
    // service costs it half a second for each call.
    for (sd_bus* bus : {systemBus_, sessionBus_}) {
        if (bus) sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    }

    // The caller's id comes first, then XDG_SESSION_ID if it is set and not empty, then "auto",
    // which leaves finding the session to logind.
    std::string sessionId = options.sessionId;
    if (sessionId.empty()) {
        const char* fromEnvironment = std::getenv("XDG_SESSION_ID");
        sessionId = fromEnvironment && *fromEnvironment ? fromEnvironment : "auto";
    }
    if (systemBus_) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(systemBus_, kLogin, kLoginPath, kManager, "GetSession", &error, &reply, "s",
                               sessionId.c_str()) >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0 && path) {
            // The path points into the reply, so it is copied before the reply is released.
            sessionPath_ = path;
        } else {
            problem_ = "logind did not name the session: " + std::string(orEmpty(error.message));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    // Owners are followed from before they are first asked, so no change is missed.
    if (systemBus_) watch(systemBus_, kLogin);
    if (sessionBus_) {
        for (const auto& saver : kScreenSavers) watch(sessionBus_, saver.name);
    }
    if (systemBus_ && !sessionPath_.empty()) {
        // These rules name no sender, so handle() compares each signal's sender with the owner
        // that watch() recorded.
        const std::string sessionRule =
            "type='signal',interface='" + std::string(kSession) + "',path='" + sessionPath_ + "'";
        const std::string propertiesRule = "type='signal',interface='" + std::string(kProperties) +
                                           "',member='PropertiesChanged',path='" + sessionPath_ + "'";
        sd_bus_add_match(systemBus_, nullptr, sessionRule.c_str(), &SdBusLoginSession::onSignal, this);
        sd_bus_add_match(systemBus_, nullptr, propertiesRule.c_str(), &SdBusLoginSession::onSignal, this);
    }
    if (systemBus_) {
        // Sleep is announced by logind's manager and not by the session, so it is followed even
        // when the session path is unknown.
        const std::string sleepRule = "type='signal',interface='" + std::string(kManager) +
                                      "',member='PrepareForSleep',path='" + kLoginPath + "'";
        sd_bus_add_match(systemBus_, nullptr, sleepRule.c_str(), &SdBusLoginSession::onSignal, this);
    }
    if (sessionBus_) {
        for (const auto& saver : kScreenSavers) {
            const std::string rule = "type='signal',interface='" + std::string(saver.name) +
                                     "',member='ActiveChanged',path='" + saver.path + "'";
            sd_bus_add_match(sessionBus_, nullptr, rule.c_str(), &SdBusLoginSession::onSignal, this);
        }
    }
    // The first answers are the state the session was in when we came; they
    // are no event.
    for (int source = 0; source < kSourceCount; ++source) refresh(source, true);

    if (keyboard_) {
        leavingFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (leavingFd_ >= 0) {
            // The handler captures only the descriptor and adds to its counter. The look itself is
            // left to the bus thread, which polls this descriptor.
            leaving_ = keyboard_->observeLockersLeaving([fd = leavingFd_] {
                const std::uint64_t one = 1;
                [[maybe_unused]] auto written = write(fd, &one, sizeof one);
            });
        }
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, as run() uses the members set up above without a lock. With no bus and no
    // screensaver source there is nothing to read, and without the stop descriptor the thread
    // could not be told to end.
    if (stopFd_ >= 0 && (systemBus_ || sessionBus_ || screenSaver_)) thread_ = std::thread([this] { run(); });
}

SdBusLoginSession::~SdBusLoginSession() {
    // run() returns once stopFd_ is readable. If it ended earlier by itself, the thread is still
    // joinable and the join returns at once.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
    // The handler writes to leavingFd_, so it is cancelled before that descriptor number is closed
    // and can be given out again.
    leaving_.cancel();
    if (leavingFd_ >= 0) close(leavingFd_);
    // Releasing a slot drops its pending call, so no reply can reach a Query that is gone.
    for (Query& query : queries_) sd_bus_slot_unref(query.slot);
    queries_.clear();
    for (sd_bus* bus : {systemBus_, sessionBus_}) {
        if (bus) sd_bus_flush_close_unref(bus);
    }
}

// Opens one bus, or returns null and adds the reason to problem_. When both fail, the two reasons
// stand there joined by "; ", the system bus first.
sd_bus* SdBusLoginSession::open(const std::string& address, bool system) {
    sd_bus* bus = nullptr;
    int result;
    if (address.empty()) {
        result = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
        // Marks the connection as one to a message bus, so that sd-bus sends the Hello that earns
        // it a unique name.
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
    }
    if (result < 0) {
        if (bus) sd_bus_unref(bus);
        problem_ += std::string(problem_.empty() ? "" : "; ") + (system ? "system" : "session") +
                    " bus unavailable: " + errorText(result);
        return nullptr;
    }
    return bus;
}

// Subscribes to changes of a service's owner and records the present one. The question goes to the
// bus driver, so it does not start the service. A name nobody owns gets no entry in owners_, and
// refresh() then asks nothing.
void SdBusLoginSession::watch(sd_bus* bus, const char* service) {
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
        std::string(service) + "'";
    sd_bus_add_match(bus, nullptr, rule.c_str(), &SdBusLoginSession::onNameOwnerChanged, this);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (sd_bus_call_method(bus, kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner", &error, &reply, "s",
                           service) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
        owners_[service] = owner;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

sd_bus* SdBusLoginSession::busOf(int source) const { return source == kHintSource ? systemBus_ : sessionBus_; }

const char* SdBusLoginSession::serviceOf(int source) const {
    return source == kHintSource ? kLogin : kScreenSavers[source - 1].name;
}

// Asks one source for its state without waiting; the reply reaches onQueryReply() when run()
// processes the bus. `initial` marks the constructor's questions, whose answers raise no event.
void SdBusLoginSession::refresh(int source, bool initial) {
    // Answers to earlier questions, and anything the source said before, are out of date.
    ++generations_[source];
    // Finished queries are cleared here and not in their reply callback, which still reads the
    // query after marking it done. Unanswered ones stay, as sd-bus holds their address.
    queries_.remove_if([](Query& query) {
        if (!query.done) return false;
        sd_bus_slot_unref(query.slot);
        return true;
    });
    sd_bus* bus = busOf(source);
    const auto owner = owners_.find(serviceOf(source));
    // Checked after the generation has moved on, so late replies of a service that lost its owner
    // are dropped though nothing new is asked.
    if (!bus || owner == owners_.end() || owner->second.empty()) return;
    if (source == kHintSource && sessionPath_.empty()) return;

    // Its address becomes the callback's userdata, so the element must neither move nor be erased
    // while the call is out.
    Query& query = queries_.emplace_back(Query{this, source, generations_[source], initial, nullptr, false});
    int result;
    if (source == kHintSource) {
        result = sd_bus_call_method_async(bus, &query.slot, kLogin, sessionPath_.c_str(), kProperties, "Get",
                                          &SdBusLoginSession::onQueryReply, &query, "ss", kSession, "LockedHint");
    } else {
        const ScreenSaver& saver = kScreenSavers[source - 1];
        result = sd_bus_call_method_async(bus, &query.slot, saver.name, saver.path, saver.name, "GetActive",
                                          &SdBusLoginSession::onQueryReply, &query, nullptr);
    }
    // A call that was not sent gets no reply, so it is marked done for a later refresh() to clear.
    if (result < 0) query.done = true;
}

int SdBusLoginSession::onQueryReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* query = static_cast<Query*>(userdata);
    query->done = true;
    query->self->handleQueryReply(*query, reply);
    return 0;
}

// Takes a reply as the source's new report. An error, a timeout, a sender other than the current
// owner or an unreadable value leaves `answer` empty, and the source becomes unknown instead of
// keeping its old word.
void SdBusLoginSession::handleQueryReply(Query& query, sd_bus_message* reply) {
    const int source = query.source;
    // If a question went out at generation 5 and a signal then raised the count to 6, the reply
    // still carries 5 and is dropped.
    if (query.generation != generations_[source]) return;  // a newer signal or owner came since
    std::optional<bool> answer;
    const auto owner = owners_.find(serviceOf(source));
    const bool fromOwner =
        owner != owners_.end() && !owner->second.empty() && orEmpty(sd_bus_message_get_sender(reply)) == owner->second;
    if (fromOwner && !sd_bus_message_is_method_error(reply, nullptr)) {
        int value = 0;
        // Properties.Get wraps the boolean in a variant, while GetActive returns it bare.
        const int read = source == kHintSource ? sd_bus_message_read(reply, "v", "b", &value)
                                               : sd_bus_message_read(reply, "b", &value);
        if (read >= 0) answer = value != 0;
    }
    update([&](State& state) { state.reported[source] = answer; }, query.initial);
}

// Runs when a service gains, changes or loses its owner. An empty new owner means the service is
// gone: its report is cleared, refresh() finds nobody to ask, and the source stays unknown until
// an owner appears.
int SdBusLoginSession::onNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* adapter = static_cast<SdBusLoginSession*>(self);
    // Only the bus itself announces owners.
    if (orEmpty(sd_bus_message_get_sender(message)) != kBusDriver) return 0;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || !name) return 0;
    const bool onSystem = sd_bus_message_get_bus(message) == adapter->systemBus_;
    for (int source = 0; source < kSourceCount; ++source) {
        if (orEmpty(name) != adapter->serviceOf(source)) continue;
        if ((source == kHintSource) != onSystem) return 0;  // each service is followed on its own bus
        // Stored before refresh(), which asks only a service with a known owner and whose reply is
        // checked against this name.
        adapter->owners_[name] = orEmpty(newOwner);
        // Whatever the old owner said no longer counts; the new one is asked.
        adapter->update([source](State& state) { state.reported[source].reset(); });
        adapter->refresh(source, false);
        return 0;
    }
    return 0;
}

int SdBusLoginSession::onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    static_cast<SdBusLoginSession*>(self)->handle(message);
    return 0;
}

// Sorts a signal by bus, sender, interface and path. Signals carry the sender's unique name, in
// the form ":1.7", and owners_ holds names of that form to compare with.
void SdBusLoginSession::handle(sd_bus_message* message) {
    const std::string_view sender = orEmpty(sd_bus_message_get_sender(message));
    const std::string_view path = orEmpty(sd_bus_message_get_path(message));
    const std::string_view interface = orEmpty(sd_bus_message_get_interface(message));
    const std::string_view member = orEmpty(sd_bus_message_get_member(message));
    sd_bus* bus = sd_bus_message_get_bus(message);
    const auto ownedBy = [&](const char* service) {
        auto found = owners_.find(service);
        return found != owners_.end() && !found->second.empty() && found->second == sender;
    };

    if (bus == systemBus_ && ownedBy(kLogin)) {
        if (interface == kSession && path == sessionPath_ && !sessionPath_.empty()) {
            if (member == "Lock") requestLock(LockerTracker::Request::lock, "logind's Lock");
            if (member == "Unlock") requestUnlock("logind's Unlock");
            return;
        }
        if (interface == kProperties && member == "PropertiesChanged" && path == sessionPath_ &&
            !sessionPath_.empty()) {
            // The body holds an interface name, a map of changed properties and a list of
            // invalidated names. sd-bus reads in sequence, so each part has to be read or skipped
            // before the next can be reached.
            const char* changedInterface = nullptr;
            if (sd_bus_message_read(message, "s", &changedInterface) < 0 || orEmpty(changedInterface) != kSession) {
                return;
            }
            if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return;
            while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
                const char* property = nullptr;
                if (sd_bus_message_read(message, "s", &property) < 0) return;
                int locked = 0;
                if (orEmpty(property) == "LockedHint" && sd_bus_message_read(message, "v", "b", &locked) >= 0) {
                    // Moves the generation on, so that a reply still under way, which may be older
                    // than this signal, cannot overwrite it.
                    ++generations_[kHintSource];
                    update([locked](State& state) { state.reported[kHintSource] = locked != 0; });
                } else if (sd_bus_message_skip(message, "v") < 0) {
                    return;
                }
                if (sd_bus_message_exit_container(message) < 0) return;
            }
            if (sd_bus_message_exit_container(message) < 0) return;
            // A property announced without its value is asked for.
            char** invalidated = nullptr;
            if (sd_bus_message_read_strv(message, &invalidated) >= 0 && invalidated) {
                bool hint = false;
                // All names are compared before any is freed; the array and its strings belong to
                // this caller.
                for (char** name = invalidated; *name; ++name) hint = hint || orEmpty(*name) == "LockedHint";
                for (char** name = invalidated; *name; ++name) std::free(*name);
                std::free(invalidated);
                if (hint) refresh(kHintSource, false);
            }
            return;
        }
        if (interface == kManager && member == "PrepareForSleep" && path == kLoginPath) {
            int starting = 0;
            if (sd_bus_message_read(message, "b", &starting) < 0) return;
            // xss-lock starts its locker as the machine goes to sleep, and
            // the locker may only come up as it wakes.
            if (starting) {
                requestLock(LockerTracker::Request::sleep, "logind's PrepareForSleep");
            } else {
                woke();
            }
            // Emitted after the tracker was told, so a handler that reads the current lock finds
            // the request or the wake already counted.
            events_.emit(starting ? SessionEvent::willSleep : SessionEvent::didWake);
        }
        return;
    }
    if (bus == sessionBus_) {
        for (int source = 1; source < kSourceCount; ++source) {
            const ScreenSaver& saver = kScreenSavers[source - 1];
            // Only the screensaver service's own owner speaks for it.
            if (interface != saver.name || path != saver.path || member != "ActiveChanged" || !ownedBy(saver.name)) {
                continue;
            }
            int active = 0;
            if (sd_bus_message_read(message, "b", &active) < 0) return;
            ++generations_[source];
            update([source, active](State& state) { state.reported[source] = active != 0; });
            return;
        }
    }
}

// Passes a request to the tracker and asks every source again. This alone does not make the
// session locked: a source has to say so, or look() has to find the locker. A request that begins
// a lock makes nextLook() due at once.
void SdBusLoginSession::requestLock(LockerTracker::Request kind, const char* by) {
    sessionLog().notice(std::string("lock requested: ") + by);
    update([kind](State& state) { state.tracker.request(kind); });
    // Lockers that set the hint may have set it before the request reached
    // us; the sources are asked again rather than trusted to announce it.
    // Until they answer, what they said last stands.
    for (int source = 0; source < kSourceCount; ++source) refresh(source, false);
}

void SdBusLoginSession::requestUnlock(const char* by) {
    sessionLog().notice(std::string("unlock requested: ") + by);
    // A request to unlock does not end a lock whose locker still holds the
    // keyboard: the locker's letting go is the unlock.
    update([](State& state) { state.tracker.unlockRequested(); });
    for (int source = 0; source < kSourceCount; ++source) refresh(source, false);
}

// While no locker is found, the tracker's wait starts afresh here: a sleep's request, which had up
// to 15 seconds for the wake to be heard, now has 3 seconds of time awake for its locker.
void SdBusLoginSession::woke() {
    update([](State& state) { state.tracker.woke(); });
}

// Ends the screensaver's request unless a locker answered it. If the look finds the locker, the
// tracker clears its requests, withdraw() returns false and the lock stands.
void SdBusLoginSession::withdrawScreenSaverRequest() {
    {
        std::lock_guard lock(stateMutex_);
        if (!state_.tracker.isPending(LockerTracker::Request::screenSaver)) return;
    }
    // A locker that grabbed a moment ago is still the lock's.
    if (keyboard_) look();
    bool ended = false;
    update([&](State& state) { ended = state.tracker.withdraw(LockerTracker::Request::screenSaver); });
    if (ended) sessionLog().notice("lock request over: the X screensaver turned off before a locker took the keyboard");
}

// Gives the time of the next look, or nothing without a keyboard or when the tracker needs none.
// The clock's epoch, long past, stands for at once. Otherwise it is lastLook_ plus the interval:
// 100 ms while searching, 250 ms while a locker holds.
std::optional<SdBusLoginSession::Clock::time_point> SdBusLoginSession::nextLook() const {
    if (!keyboard_) return std::nullopt;
    std::lock_guard lock(stateMutex_);
    const std::optional<Duration> interval = state_.tracker.lookInterval();
    if (!interval) return std::nullopt;
    if (*interval == Duration::zero()) return Clock::time_point{};
    return lastLook_ + std::chrono::duration_cast<Clock::duration>(*interval);
}

// Looks at the keyboard once and tells the tracker what was found. The plan is taken under the
// lock but the keyboard is asked without it, so screenLockState() does not wait for that answer.
void SdBusLoginSession::look() {
    lastLook_ = Clock::now();
    std::optional<LockerTracker::Plan> plan;
    {
        std::lock_guard lock(stateMutex_);
        plan = state_.tracker.plan();
    }
    if (!plan) return;
    const LockerTracker::Look look = LockerTracker::lookAt(*keyboard_, *plan);
    LockerTracker::Outcome outcome = LockerTracker::Outcome::none;
    update([&](State& state) { outcome = state.tracker.looked(look); });
    switch (outcome) {
        case LockerTracker::Outcome::lockerFound: sessionLog().notice("the screen locker holds the keyboard"); break;
        case LockerTracker::Outcome::lockerLetGo:
            sessionLog().notice("the screen locker let go of the keyboard");
            break;
        case LockerTracker::Outcome::lockerLeft: sessionLog().notice("the screen locker's window left"); break;
        case LockerTracker::Outcome::requestLapsed:
            sessionLog().notice("lock request lapsed: no locker took the keyboard");
            break;
        case LockerTracker::Outcome::keyboardHeldAtBeginning:
            sessionLog().notice("a client from before the lock's beginning holds the keyboard: it is no locker until it lets go");
            break;
        case LockerTracker::Outcome::heldKeyboardLetGo:
            sessionLog().notice("the client from before the lock's beginning let go of the keyboard");
            break;
        case LockerTracker::Outcome::none: break;
    }
}

// Joins the reports: one "locked" outweighs any "unlocked", and silent sources do not count.
// Unknown, unlocked, locked gives locked; unlocked, unknown, unknown gives unlocked; three
// unknowns give nothing.
std::optional<bool> SdBusLoginSession::sourcesSay(const State& state) {
    std::optional<bool> said;
    for (const auto& reported : state.reported) {
        if (reported.has_value()) said = said.value_or(false) || *reported;
    }
    return said;
}

// A locker that holds the keyboard makes the session locked even if the sources say unlocked or
// nothing. A request still waiting for its locker does not.
ScreenLockState SdBusLoginSession::reading(const State& state) {
    const std::optional<bool> said = sourcesSay(state);
    if (said == true || state.tracker.lockerHolds()) return ScreenLockState::locked;
    return said ? ScreenLockState::unlocked : ScreenLockState::unknown;
}

// Changes to state_ go through here. `change` runs with stateMutex_ held and must not take it
// again; the events go out after its release, so a handler can read the state.
void SdBusLoginSession::update(const std::function<void(State&)>& change, bool initialAnswer) {
    ScreenLockState now;
    int lockingSource = kSourceCount;
    {
        std::lock_guard lock(stateMutex_);
        change(state_);
        // Done after each change and before the reading, because the end of a reported lock also
        // makes the tracker drop its locker, which the reading depends on.
        state_.tracker.sourcesSay(sourcesSay(state_));
        now = reading(state_);
        for (int source = 0; source < kSourceCount; ++source) {
            if (state_.reported[source] == true) {
                lockingSource = source;
                break;
            }
        }
    }
    // Unknown raises no event and leaves lastReported_ alone, so locked, unknown, locked again is
    // announced once. lastReported_ needs no lock, as update() runs on the bus thread.
    if (now == ScreenLockState::unknown || lastReported_ == now) return;
    // Kept for an initial answer too: a session found locked at start raises nothing then, but its
    // unlocking does.
    lastReported_ = now;
    // The state found at start is where we begin, not something that happened.
    if (initialAnswer) return;
    if (now == ScreenLockState::locked) {
        sessionLog().notice(std::string("session locked: ") + sourceWord(lockingSource));
        events_.emit(SessionEvent::screenLocked);
    } else {
        sessionLog().notice("session unlocked");
        events_.emit(SessionEvent::screenUnlocked);
    }
}

// Each turn handles what has come, looks at the keyboard if that is due, and sleeps until a
// descriptor or deadline. The work precedes the poll because it can change the deadlines.
void SdBusLoginSession::run() {
    std::vector<sd_bus*> buses;
    for (sd_bus* bus : {systemBus_, sessionBus_}) {
        if (bus) buses.push_back(bus);
    }
    while (true) {
        for (auto it = buses.begin(); it != buses.end();) {
            int processed;
            // Repeated until nothing is left, since sd-bus may hold messages it has already read
            // from the socket, for which poll() would not wake.
            while ((processed = sd_bus_process(*it, nullptr)) > 0) {}
            if (processed >= 0) {
                ++it;
                continue;
            }
            // A bus that went away is dropped rather than polled in a loop, and
            // what its services said no longer counts.
            const bool system = *it == systemBus_;
            // Only this local list forgets the bus; the member keeps it for the destructor to
            // close.
            it = buses.erase(it);
            update([system](State& state) {
                for (int source = 0; source < kSourceCount; ++source) {
                    if ((source == kHintSource) == system) state.reported[source].reset();
                }
            });
        }
        if (screenSaver_) {
            for (const LockRequestNews news : screenSaver_->takeNews()) {
                if (news == LockRequestNews::requested) {
                    requestLock(LockerTracker::Request::screenSaver, screenSaver_->name());
                } else {
                    withdrawScreenSaverRequest();
                }
            }
        }
        if (leavingFd_ >= 0) {
            // One read takes the whole count and resets it, so several windows leaving between two
            // turns cause one look. With nothing written the read fails at once, as the descriptor
            // does not block.
            std::uint64_t count = 0;
            // A locker's window left: looked at now, not at the next look.
            if (read(leavingFd_, &count, sizeof count) == sizeof count && count > 0) lastLook_ = Clock::time_point{};
        }
        if (const auto due = nextLook(); due && *due <= Clock::now()) look();

        std::vector<pollfd> fds;
        // UINT64_MAX means no deadline. sd-bus gives its deadlines as absolute CLOCK_MONOTONIC
        // times in microseconds, hence the clock read below.
        std::uint64_t timeoutUsec = UINT64_MAX;
        for (sd_bus* bus : buses) {
            // Asked anew each turn, as the events sd-bus waits for change, for instance while it
            // has output queued.
            fds.push_back(pollfd{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
            std::uint64_t until = UINT64_MAX;
            if (sd_bus_get_timeout(bus, &until) >= 0 && until < timeoutUsec) timeoutUsec = until;
        }
        if (screenSaver_ && screenSaver_->descriptor() >= 0)
            fds.push_back(pollfd{screenSaver_->descriptor(), POLLIN, 0});
        if (leavingFd_ >= 0) fds.push_back(pollfd{leavingFd_, POLLIN, 0});
        // Has to stay the last entry: the check after poll() finds it with fds.back().
        fds.push_back(pollfd{stopFd_, POLLIN, 0});
        int timeoutMs = -1;
        if (timeoutUsec != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUsec =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // Rounded up, so that poll() does not return just before the deadline and spin: 1500
            // microseconds left give 2 ms. A deadline already past gives 0.
            timeoutMs = timeoutUsec <= nowUsec ? 0 : static_cast<int>((timeoutUsec - nowUsec + 999) / 1000);
        }
        if (const auto due = nextLook()) {
            // Also rounded up. A look overdue gives 0, and the shorter wait wins: a bus deadline
            // in 40 ms and a look in 100 ms give 40.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
            const int grabMs = static_cast<int>(std::max<decltype(wait)>(0, wait));
            timeoutMs = timeoutMs < 0 ? grabMs : std::min(timeoutMs, grabMs);
        }
        // An interrupted poll() goes round the loop again; any other failure ends the thread.
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
        if (fds.back().revents & POLLIN) return;
    }
}

ScreenLockState SdBusLoginSession::screenLockState() {
    std::lock_guard lock(stateMutex_);
    return reading(state_);
}

// Starts at 1 to leave out logind's hint. A service that has not answered counts as not active.
bool SdBusLoginSession::isScreensaverActive() {
    std::lock_guard lock(stateMutex_);
    for (int source = 1; source < kSourceCount; ++source) {
        if (state_.reported[source] == true) return true;
    }
    return false;
}

// Set as soon as a request begins a lock, so it can hold a value while screenLockState() still
// says unlocked or unknown.
std::optional<LockStart> SdBusLoginSession::currentLock() {
    std::lock_guard lock(stateMutex_);
    return state_.tracker.currentLock();
}

// The state found at start raises no event, so an observer reads screenLockState() for where it
// begins.
Subscription SdBusLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
