#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

struct ScreenSaver {
    const char* name;
    const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

// A short answer or none: the probe runs in the middle of typing.
constexpr std::uint64_t kProbeTimeoutUsec = 500'000;

std::string_view orEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

std::string errorText(int code) { return std::strerror(code < 0 ? -code : code); }

}  // namespace

SdBusLoginSession::SdBusLoginSession(Options options) {
    systemBus_ = open(options.systemBusAddress, true);
    probeBus_ = open(options.systemBusAddress, true);
    sessionBus_ = open(options.sessionBusAddress, false);

    std::string sessionId = options.sessionId;
    if (sessionId.empty()) {
        const char* fromEnvironment = std::getenv("XDG_SESSION_ID");
        sessionId = fromEnvironment && *fromEnvironment ? fromEnvironment : "auto";
    }
    if (probeBus_) {
        sd_bus_set_method_call_timeout(probeBus_, kProbeTimeoutUsec);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(probeBus_, kLogin, kLoginPath, kManager, "GetSession", &error, &reply, "s",
                               sessionId.c_str()) >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0 && path) {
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
        const std::string sessionRule =
            "type='signal',interface='" + std::string(kSession) + "',path='" + sessionPath_ + "'";
        const std::string propertiesRule = "type='signal',interface='" + std::string(kProperties) +
                                           "',member='PropertiesChanged',path='" + sessionPath_ + "'";
        sd_bus_add_match(systemBus_, nullptr, sessionRule.c_str(), &SdBusLoginSession::onSignal, this);
        sd_bus_add_match(systemBus_, nullptr, propertiesRule.c_str(), &SdBusLoginSession::onSignal, this);
    }
    if (systemBus_) {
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

    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ >= 0 && (systemBus_ || sessionBus_)) thread_ = std::thread([this] { run(); });
}

SdBusLoginSession::~SdBusLoginSession() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
    for (sd_bus* bus : {systemBus_, sessionBus_, probeBus_}) {
        if (bus) sd_bus_flush_close_unref(bus);
    }
}

sd_bus* SdBusLoginSession::open(const std::string& address, bool system) {
    sd_bus* bus = nullptr;
    int result;
    if (address.empty()) {
        result = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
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

int SdBusLoginSession::onNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* adapter = static_cast<SdBusLoginSession*>(self);
    // Only the bus itself announces owners.
    if (orEmpty(sd_bus_message_get_sender(message)) != kBusDriver) return 0;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || !name) return 0;
    const bool onSystem = sd_bus_message_get_bus(message) == adapter->systemBus_;
    const bool isLogin = orEmpty(name) == kLogin;
    if (isLogin != onSystem) return 0;  // each service is followed on its own bus
    if (!isLogin) {
        bool known = false;
        for (const auto& saver : kScreenSavers) known = known || orEmpty(name) == saver.name;
        if (!known) return 0;
    }
    adapter->owners_[name] = orEmpty(newOwner);
    return 0;
}

int SdBusLoginSession::onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    static_cast<SdBusLoginSession*>(self)->handle(message);
    return 0;
}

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
            if (member == "Lock") reportLock(true);
            if (member == "Unlock") reportLock(false);
            return;
        }
        if (interface == kProperties && member == "PropertiesChanged" && path == sessionPath_ &&
            !sessionPath_.empty()) {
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
                    reportLock(locked != 0);
                } else if (sd_bus_message_skip(message, "v") < 0) {
                    return;
                }
                if (sd_bus_message_exit_container(message) < 0) return;
            }
            return;
        }
        if (interface == kManager && member == "PrepareForSleep" && path == kLoginPath) {
            int starting = 0;
            if (sd_bus_message_read(message, "b", &starting) < 0) return;
            report(starting ? SessionEvent::willSleep : SessionEvent::didWake);
        }
        return;
    }
    if (bus == sessionBus_) {
        for (const auto& saver : kScreenSavers) {
            if (interface != saver.name || path != saver.path || member != "ActiveChanged" || !ownedBy(saver.name)) {
                continue;
            }
            int active = 0;
            if (sd_bus_message_read(message, "b", &active) < 0) return;
            if (!active) report(SessionEvent::screensaverStopped);
            return;
        }
    }
}

void SdBusLoginSession::reportLock(bool locked) {
    if (reportedLocked_ == locked) return;
    reportedLocked_ = locked;
    report(locked ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
}

void SdBusLoginSession::report(SessionEvent event) { events_.emit(event); }

void SdBusLoginSession::run() {
    std::vector<sd_bus*> buses;
    for (sd_bus* bus : {systemBus_, sessionBus_}) {
        if (bus) buses.push_back(bus);
    }
    while (true) {
        for (auto it = buses.begin(); it != buses.end();) {
            int processed;
            while ((processed = sd_bus_process(*it, nullptr)) > 0) {}
            // A bus that went away is dropped rather than polled in a loop.
            it = processed < 0 ? buses.erase(it) : it + 1;
        }
        std::vector<pollfd> fds;
        std::uint64_t timeoutUsec = UINT64_MAX;
        for (sd_bus* bus : buses) {
            fds.push_back(pollfd{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
            std::uint64_t until = UINT64_MAX;
            if (sd_bus_get_timeout(bus, &until) >= 0 && until < timeoutUsec) timeoutUsec = until;
        }
        fds.push_back(pollfd{stopFd_, POLLIN, 0});
        int timeoutMs = -1;
        if (timeoutUsec != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUsec =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            timeoutMs = timeoutUsec <= nowUsec ? 0 : static_cast<int>((timeoutUsec - nowUsec + 999) / 1000);
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
        if (fds.back().revents & POLLIN) return;
    }
}

ScreenLockState SdBusLoginSession::screenLockState() {
    std::lock_guard lock(probeMutex_);
    if (!probeBus_ || sessionPath_.empty()) return ScreenLockState::unknown;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    const int result = sd_bus_get_property_trivial(probeBus_, kLogin, sessionPath_.c_str(), kSession, "LockedHint",
                                                   &error, 'b', &locked);
    sd_bus_error_free(&error);
    if (result < 0) return ScreenLockState::unknown;
    return locked ? ScreenLockState::locked : ScreenLockState::unlocked;
}

Subscription SdBusLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
