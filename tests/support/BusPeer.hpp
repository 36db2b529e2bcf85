#pragma once

// A peer on a private D-Bus that plays logind (and the screensaver) for
// tests: it owns their names, answers logind's calls for the session "c7"
// and the screensaver's GetActive, and sends their signals. As logind, it
// also answers what xss-lock asks of it: the session of a process, inhibitor
// locks, and the session's locked and idle hints.
#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavi::test {

inline constexpr const char* kLogin = "org.freedesktop.login1";
inline constexpr const char* kLoginPath = "/org/freedesktop/login1";
inline constexpr const char* kOurSession = "/org/freedesktop/login1/session/c7";
inline constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c9";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// The private buses scripts/with-services starts: logind's and the
// screensaver's.
struct PrivateBuses {
    std::string system;
    std::string session;
};

// Where the private buses are, or why there are none.
inline std::expected<PrivateBuses, std::string> privateBusesFromEnvironment() {
    if (const char* why = std::getenv("TAVI_TEST_SYSTEM_BUS_UNAVAILABLE"))
        return std::unexpected(std::string("no private system bus: ") + why);
    const char* system = std::getenv("TAVI_TEST_SYSTEM_BUS_ADDRESS");
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!system || !*system || !session || !*session)
        return std::unexpected(std::string("no private buses (run under scripts/with-services)"));
    return PrivateBuses{system, session};
}

// An inhibitor lock that logind handed out (Manager.Inhibit), and whether
// its holder still has it.
struct InhibitorLock {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    std::string caller;  // the unique bus name that asked for it
    bool held = true;
};

// A GetSessionByPID call: the process asked about, and who asked.
struct SessionLookup {
    std::uint32_t pid = 0;
    std::string caller;
};

// One connection to a bus, served on its own thread: it may own names, answer
// logind's methods and send signals.
class BusPeer {
public:
    explicit BusPeer(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~BusPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (auto& lock : inhibitors_) {
            if (lock.readEnd >= 0) close(lock.readEnd);
        }
    }
    bool ok() const { return ok_; }

    bool requestName(const char* name) {
        std::lock_guard lock(mutex_);
        return sd_bus_request_name(bus_, name, 0) >= 0;
    }
    void releaseName(const char* name) {
        std::lock_guard lock(mutex_);
        sd_bus_release_name(bus_, name);
    }
    // Answers like logind: GetSession("c7"), GetSessionByPID (any process is
    // in "c7"), Inhibit, the LockedHint property, and the session's
    // SetLockedHint and SetIdleHint.
    void serveLogind() {
        std::lock_guard lock(mutex_);
        sd_bus_add_object(bus_, nullptr, kLoginPath, &BusPeer::onCall, this);
        sd_bus_add_object(bus_, nullptr, kOurSession, &BusPeer::onCall, this);
    }
    void setLockedHint(bool locked) { lockedHint_ = locked; }
    bool lockedHint() const { return lockedHint_.load(); }
    // How often LockedHint was asked for.
    int lockedHintReads() const { return lockedHintReads_.load(); }

    // How SetLockedHint is honoured: at once, as logind does (zero, the
    // default), that long after the call, or never (none: the call is
    // answered and the hint stays), as on a desktop whose hint comes late or
    // not at all.
    void honourLockedHint(std::optional<std::chrono::milliseconds> after) {
        std::lock_guard lock(mutex_);
        honourAfter_ = after;
    }
    // The values SetLockedHint was called with, oldest first.
    std::vector<bool> lockedHintCalls() const {
        std::lock_guard lock(mutex_);
        return lockedHintCalls_;
    }
    // The GetSessionByPID calls, oldest first.
    std::vector<SessionLookup> sessionLookups() const {
        std::lock_guard lock(mutex_);
        return sessionLookups_;
    }
    // The match rules the bus holds for a connection (its unique name): the
    // signals it listens to. Asked of the bus's own statistics interface.
    std::vector<std::string> matchRules(const std::string& connection) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> rules;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr, &reply, nullptr) < 0) {
            return rules;
        }
        if (sd_bus_message_enter_container(reply, 'a', "{sas}") > 0) {
            while (sd_bus_message_enter_container(reply, 'e', "sas") > 0) {
                const char* name = nullptr;
                sd_bus_message_read(reply, "s", &name);
                sd_bus_message_enter_container(reply, 'a', "s");
                const char* rule = nullptr;
                while (sd_bus_message_read(reply, "s", &rule) > 0) {
                    if (connection == (name ? name : "")) rules.emplace_back(rule);
                }
                sd_bus_message_exit_container(reply);
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_message_unref(reply);
        return rules;
    }

    // Every inhibitor lock handed out, oldest first. Its holder got the write
    // end of a pipe whose read end stays here: once every copy of that end is
    // closed, the lock is released.
    std::vector<InhibitorLock> inhibitors() {
        std::lock_guard lock(mutex_);
        std::vector<InhibitorLock> locks;
        for (auto& held : inhibitors_) {
            noteRelease(held);
            locks.push_back(held.lock);
        }
        return locks;
    }
    std::size_t heldInhibitors() {
        std::size_t count = 0;
        for (const auto& lock : inhibitors()) count += lock.held ? 1 : 0;
        return count;
    }
    // Polls (every 10 ms) until exactly `count` inhibitor locks are held or the time is up.
    bool waitForHeldInhibitors(std::size_t count, std::chrono::milliseconds timeout) {
        return pollUntil([&] { return heldInhibitors() == count; }, timeout, std::chrono::milliseconds(10));
    }

    // Answers GetActive like the desktop's screensaver (org.freedesktop.ScreenSaver).
    void serveScreenSaver() {
        std::lock_guard lock(mutex_);
        sd_bus_add_object(bus_, nullptr, kScreenSaverPath, &BusPeer::onCall, this);
    }
    void setActive(bool active) { active_ = active; }
    // The screensaver's state changes: GetActive answers it from now on and
    // ActiveChanged tells it.
    void emitActiveChanged(bool active) {
        active_ = active;
        emitBool(kScreenSaverPath, kScreenSaver, "ActiveChanged", active);
    }

    void emitEmpty(const char* path, const char* interface, const char* member) {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, path, interface, member, nullptr);
        sd_bus_flush(bus_);
    }
    void emitBool(const char* path, const char* interface, const char* member, bool value) {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, path, interface, member, "b", static_cast<int>(value));
        sd_bus_flush(bus_);
    }
    // LockedHint changes (for `session`, our own by default) and PropertiesChanged tells it.
    void emitLockedHint(bool locked, const char* session = kOurSession) {
        std::lock_guard lock(mutex_);
        sendLockedHint(locked, session);
    }
    // A round trip to the bus: everything sent before has been routed.
    void sync() {
        std::lock_guard lock(mutex_);
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, &reply, nullptr);
        sd_bus_message_unref(reply);
    }

private:
    struct HeldInhibitor {
        InhibitorLock lock;
        int readEnd = -1;
    };
    struct DueHint {
        std::chrono::steady_clock::time_point at;
        bool locked = false;
    };

    // With mutex_ held.
    void sendLockedHint(bool locked, const char* session) {
        if (std::string_view(session) == kOurSession) lockedHint_ = locked;
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(bus_, &m, session, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        sd_bus_message_append(m, "s", kSessionInterface);
        sd_bus_message_append(m, "a{sv}", 2, "Active", "b", 1, "LockedHint", "b", static_cast<int>(locked));
        sd_bus_message_append(m, "as", 0);
        sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(bus_);
    }
    // With mutex_ held: the read end hangs up once the holder closed every copy of the lock.
    static void noteRelease(HeldInhibitor& held) {
        if (held.readEnd < 0) return;
        pollfd p{held.readEnd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
            close(held.readEnd);
            held.readEnd = -1;
            held.lock.held = false;
        }
    }
    static std::string callerOf(sd_bus_message* m) {
        const char* sender = sd_bus_message_get_sender(m);
        return sender ? sender : "";
    }
    // A call answered: an error, or positive so that sd-bus looks no further.
    static int handled(int sent) { return sent < 0 ? sent : 1; }
    // With mutex_ held (the calls are answered on the peer's thread, inside sd_bus_process).
    int onLogindCall(sd_bus_message* m) {
        const std::string_view path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
        if (path == kLoginPath && sd_bus_message_is_method_call(m, kManagerInterface, "GetSessionByPID")) {
            std::uint32_t pid = 0;
            sd_bus_message_read(m, "u", &pid);
            sessionLookups_.push_back({pid, callerOf(m)});
            return handled(sd_bus_reply_method_return(m, "o", kOurSession));
        }
        if (path == kLoginPath && sd_bus_message_is_method_call(m, kManagerInterface, "Inhibit")) {
            const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
            sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) return handled(sd_bus_reply_method_errno(m, errno, nullptr));
            const int sent = sd_bus_reply_method_return(m, "h", ends[1]);  // the message carries a copy
            close(ends[1]);
            inhibitors_.push_back(
                {{what ? what : "", who ? who : "", why ? why : "", mode ? mode : "", callerOf(m), true}, ends[0]});
            return handled(sent);
        }
        if (path == kOurSession && sd_bus_message_is_method_call(m, kSessionInterface, "SetLockedHint")) {
            int locked = 0;
            sd_bus_message_read(m, "b", &locked);
            lockedHintCalls_.push_back(locked != 0);
            const int answered = handled(sd_bus_reply_method_return(m, ""));
            if (honourAfter_ && *honourAfter_ == std::chrono::milliseconds::zero()) {
                sendLockedHint(locked != 0, kOurSession);
            } else if (honourAfter_) {
                dueHints_.push_back({std::chrono::steady_clock::now() + *honourAfter_, locked != 0});
            }
            return answered;
        }
        if (path == kOurSession && sd_bus_message_is_method_call(m, kSessionInterface, "SetIdleHint")) {
            return handled(sd_bus_reply_method_return(m, ""));  // nothing here reads the idle hint
        }
        return 0;
    }
    static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* peer = static_cast<BusPeer*>(self);
        if (const int answered = peer->onLogindCall(m); answered != 0) return answered;
        if (sd_bus_message_is_method_call(m, kManagerInterface, "GetSession")) {
            const char* id = nullptr;
            sd_bus_message_read(m, "s", &id);
            if (std::string_view(id ? id : "") != "c7") {
                return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSuchSession", "no session");
            }
            return sd_bus_reply_method_return(m, "o", kOurSession);
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            sd_bus_message_read(m, "ss", &interface, &property);
            if (std::string_view(property ? property : "") == "LockedHint") {
                ++peer->lockedHintReads_;
                return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(peer->lockedHint_.load()));
            }
        }
        if (sd_bus_message_is_method_call(m, kScreenSaver, "GetActive")) {
            return sd_bus_reply_method_return(m, "b", static_cast<int>(peer->active_.load()));
        }
        return 0;
    }
    void run() {
        while (!stop_) {
            int fd;
            short events;
            {
                std::lock_guard lock(mutex_);
                while (sd_bus_process(bus_, nullptr) > 0) {}
                // Hints honoured late land in the order they were asked for.
                while (!dueHints_.empty() && dueHints_.front().at <= std::chrono::steady_clock::now()) {
                    sendLockedHint(dueHints_.front().locked, kOurSession);
                    dueHints_.pop_front();
                }
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            pollfd p{fd, events, 0};
            poll(&p, 1, 20);
        }
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lockedHint_{false};
    std::atomic<int> lockedHintReads_{0};
    std::atomic<bool> active_{false};
    // Guarded by mutex_.
    std::optional<std::chrono::milliseconds> honourAfter_{std::chrono::milliseconds::zero()};
    std::deque<DueHint> dueHints_;
    std::vector<bool> lockedHintCalls_;
    std::vector<SessionLookup> sessionLookups_;
    std::vector<HeldInhibitor> inhibitors_;
    mutable std::mutex mutex_;
    std::thread thread_;
};

}  // namespace tavi::test
