#pragma once

// A peer on a private D-Bus that plays logind (and the screensaver) for
// tests: it owns their names, answers logind's calls for the session "c7"
// and the screensaver's GetActive, and sends their signals.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tavi::test {

inline constexpr const char* kLogin = "org.freedesktop.login1";
inline constexpr const char* kLoginPath = "/org/freedesktop/login1";
inline constexpr const char* kOurSession = "/org/freedesktop/login1/session/c7";
inline constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c9";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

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
    // Answers GetSession("c7") and LockedHint like logind.
    void serveLogind() {
        std::lock_guard lock(mutex_);
        sd_bus_add_object(bus_, nullptr, kLoginPath, &BusPeer::onCall, this);
        sd_bus_add_object(bus_, nullptr, kOurSession, &BusPeer::onCall, this);
    }
    void setLockedHint(bool locked) { lockedHint_ = locked; }
    // How often LockedHint was asked for.
    int lockedHintReads() const { return lockedHintReads_.load(); }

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
        if (std::string_view(session) == kOurSession) lockedHint_ = locked;
        std::lock_guard lock(mutex_);
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(bus_, &m, session, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        sd_bus_message_append(m, "s", kSessionInterface);
        sd_bus_message_append(m, "a{sv}", 2, "Active", "b", 1, "LockedHint", "b", static_cast<int>(locked));
        sd_bus_message_append(m, "as", 0);
        sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(bus_);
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
    static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* peer = static_cast<BusPeer*>(self);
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
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace tavi::test
