#pragma once

#include "Tavi/platform/session/LoginSession.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavi::platform {

// The login session through D-Bus (sd-bus):
// - systemd-logind on the system bus: our session's Lock and Unlock signals
//   and its LockedHint property (the lock probe), and the manager's
//   PrepareForSleep for sleep and wake;
// - the screensaver on the session bus (org.freedesktop.ScreenSaver and
//   org.gnome.ScreenSaver): ActiveChanged(false) as the screensaver's end.
//
// A signal counts only when it comes from the connection that currently owns
// the service's well-known name (followed through NameOwnerChanged) and, for
// a session signal, names our own session's object. Several of these sources
// report one lock, so a lock or an unlock is passed on once per change.
//
// Events are delivered on the adapter's own bus thread.
class SdBusLoginSession final : public LoginSession {
public:
    struct Options {
        std::string systemBusAddress;   // empty: the system bus
        std::string sessionBusAddress;  // empty: the user's session bus
        std::string sessionId;          // empty: $XDG_SESSION_ID, else logind's "auto"
    };

    explicit SdBusLoginSession(Options options = {});
    ~SdBusLoginSession() override;
    SdBusLoginSession(const SdBusLoginSession&) = delete;
    SdBusLoginSession& operator=(const SdBusLoginSession&) = delete;

    // LockedHint of our session; unknown when logind does not answer.
    ScreenLockState screenLockState() override;
    Subscription observeEvents(EventHandler handler) override;

    // Our session's object path; empty when logind could not name it.
    const std::string& sessionPath() const { return sessionPath_; }
    // Why a bus could not be used, for diagnostics; empty when both work.
    const std::string& problem() const { return problem_; }

private:
    static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);

    sd_bus* open(const std::string& address, bool system);
    void watch(sd_bus* bus, const char* service);
    void handle(sd_bus_message* message);
    void report(SessionEvent event);
    void reportLock(bool locked);
    void run();

    std::string sessionPath_;
    std::string problem_;
    sd_bus* systemBus_ = nullptr;   // used by the bus thread only
    sd_bus* sessionBus_ = nullptr;  // used by the bus thread only
    sd_bus* probeBus_ = nullptr;    // used under probeMutex_
    std::mutex probeMutex_;
    // Current owner (unique name) of each watched well-known name; bus thread only.
    std::map<std::string, std::string, std::less<>> owners_;
    std::optional<bool> reportedLocked_;
    Signal<SessionEvent> events_;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace tavi::platform
