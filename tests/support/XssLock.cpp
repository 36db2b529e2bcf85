#include "tests/support/XssLock.hpp"

#include "tests/support/RealScreenLocker.hpp"
#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavi::test {
namespace {

constexpr const char* kXssLockPath = "/usr/bin/xss-lock";
constexpr std::chrono::milliseconds kPollEvery{10};

// What /proc tells of a process: its program (as the kernel names it, up to
// 15 characters), its state, its parent and when it started (which tells it
// from a later process given the same id).
struct ProcessInfo {
    pid_t pid = 0;
    std::string program;
    char state = '?';
    pid_t parent = 0;
    unsigned long long startedAt = 0;
};

std::optional<ProcessInfo> processInfo(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The program's name is in parentheses and may hold spaces or parentheses itself.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.program = line.substr(open + 1, close - open - 1);
    // Fields from the third on: state, parent, then 19 more up to the start time.
    std::istringstream rest(line.substr(close + 2));
    std::string skip;
    rest >> info.state >> info.parent;
    for (int field = 5; field < 22; ++field) rest >> skip;
    rest >> info.startedAt;
    return info;
}

// Every live process whose parent is `parent`.
std::vector<ProcessInfo> childrenOf(pid_t parent) {
    std::vector<ProcessInfo> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto info = processInfo(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
        if (info && info->parent == parent && info->state != 'Z') children.push_back(*info);
    }
    return children;
}

// `root`'s children, their children and so on.
std::vector<ProcessInfo> descendantsOf(pid_t root) {
    std::vector<ProcessInfo> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& child : childrenOf(parent)) {
            found.push_back(child);
            parents.push_back(child.pid);
        }
    }
    return found;
}

}  // namespace

// xss-lock's calls on the bus, as a monitor of the bus sees them (the bus lets
// root, which runs it, monitor): its lookups of its session and of the owner
// of a name, and the bus's answers to the latter.
class XssLock::BusCalls {
public:
    static std::expected<std::unique_ptr<BusCalls>, std::string> watch(const std::string& address) {
        std::unique_ptr<BusCalls> calls(new BusCalls);
        sd_bus_new(&calls->bus_);
        sd_bus_set_address(calls->bus_, address.c_str());
        sd_bus_set_monitor(calls->bus_, 1);
        sd_bus_set_bus_client(calls->bus_, 1);
        if (const int r = sd_bus_start(calls->bus_); r < 0) {
            return std::unexpected(std::string("cannot connect to the bus to watch it: ") + std::strerror(-r));
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(
            calls->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", &error, nullptr, "asu", 4,
            "type='method_call',interface='org.freedesktop.login1.Manager',member='GetSessionByPID'",
            "type='method_call',interface='org.freedesktop.DBus',member='GetNameOwner'",
            "type='method_return',sender='org.freedesktop.DBus'", "type='error',sender='org.freedesktop.DBus'", 0u);
        if (r < 0) {
            std::string why =
                std::string("cannot watch the bus: ") + (error.message ? error.message : std::strerror(-r));
            sd_bus_error_free(&error);
            return std::unexpected(why);
        }
        return calls;
    }
    ~BusCalls() { sd_bus_flush_close_unref(bus_); }
    BusCalls(const BusCalls&) = delete;
    BusCalls& operator=(const BusCalls&) = delete;

    // Whether `connection`'s proxy of its session is ready. xss-lock makes it
    // once logind has told it its session: the proxy asks the bus for the
    // owner of logind's name, and is ready the moment the answer comes, its
    // last step. Lookups of the name before that are the manager's proxy's.
    bool madeSessionProxy(const std::string& connection) {
        read();
        const auto session = std::find_if(calls_.begin(), calls_.end(), [&](const Call& call) {
            return call.caller == connection && call.member == "GetSessionByPID";
        });
        if (session == calls_.end()) return false;
        return std::any_of(calls_.begin(), calls_.end(), [&](const Call& call) {
            return call.caller == connection && call.member == "GetNameOwner" && call.argument == kLogin &&
                   call.serial > session->serial && call.answered;
        });
    }

private:
    struct Call {
        std::string caller;
        std::uint64_t serial = 0;
        std::string member;
        std::string argument;  // GetNameOwner's name
        bool answered = false;
    };

    BusCalls() = default;
    // Takes in what the bus has passed on since the last time, without waiting.
    void read() {
        for (;;) {
            sd_bus_message* m = nullptr;
            const int r = sd_bus_process(bus_, &m);
            if (m) {
                note(m);
                sd_bus_message_unref(m);
            }
            if (r <= 0) return;
        }
    }
    void note(sd_bus_message* m) {
        const char* sender = sd_bus_message_get_sender(m);
        std::uint64_t serial = 0;
        if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
            const char* member = sd_bus_message_get_member(m);
            if (!sender || !member || sd_bus_message_get_cookie(m, &serial) < 0) return;
            Call call{sender, serial, member, {}, false};
            const char* name = nullptr;
            if (call.member == "GetNameOwner" && sd_bus_message_read(m, "s", &name) > 0) call.argument = name;
            calls_.push_back(std::move(call));
            return;
        }
        // An answer of the bus's, to a call of one of the connections.
        const char* destination = sd_bus_message_get_destination(m);
        if (!destination || sd_bus_message_get_reply_cookie(m, &serial) < 0) return;
        for (auto& call : calls_) {
            if (call.caller == destination && call.serial == serial && call.member == "GetNameOwner") {
                call.answered = true;
            }
        }
    }

    sd_bus* bus_ = nullptr;
    std::vector<Call> calls_;
};

std::optional<std::string> XssLock::unavailable(const std::string& user) {
    std::error_code ec;
    if (!std::filesystem::exists(kXssLockPath, ec)) {
        return std::string(kXssLockPath) + " is not installed (run scripts/setup)";
    }
    return accountUnavailable(user);
}

std::expected<XssLock, std::string> XssLock::start(const std::string& user, const std::string& display,
                                                   const std::string& systemBusAddress,
                                                   std::vector<std::string> arguments) {
    if (auto why = unavailable(user)) return std::unexpected(*why);
    // Its warnings go to a file of ours, gone from the folder at once, read
    // through the descriptor kept here.
    char name[] = "/tmp/tavi-xss-lock-XXXXXX";
    const int errors = mkostemp(name, O_CLOEXEC);
    if (errors < 0)
        return std::unexpected(std::string("cannot make a file for xss-lock's messages: ") + std::strerror(errno));
    unlink(name);
    // Watched from before it starts, so that none of its calls is missed.
    auto busCalls = BusCalls::watch(systemBusAddress);
    if (!busCalls) {
        close(errors);
        return std::unexpected("cannot follow xss-lock's calls on the private system bus: " + busCalls.error());
    }
    auto pid =
        spawnAsAccount(user, display, kXssLockPath, arguments, {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress}, errors);
    if (!pid) {
        close(errors);
        return std::unexpected(pid.error());
    }
    return XssLock(*pid, display, errors, std::move(*busCalls));
}

XssLock::XssLock(pid_t pid, std::string display, int errors, std::unique_ptr<BusCalls> busCalls)
    : pid_(pid), display_(std::move(display)), errors_(errors), busCalls_(std::move(busCalls)) {}

XssLock::XssLock(XssLock&& other) noexcept
    : pid_(other.pid_),
      display_(std::move(other.display_)),
      errors_(other.errors_),
      status_(other.status_),
      busCalls_(std::move(other.busCalls_)),
      registered_(other.registered_) {
    other.pid_ = -1;
    other.errors_ = -1;
}

XssLock::~XssLock() {
    if (pid_ > 0) {
        // What xss-lock started, before it goes: an orphan would no longer be found through it.
        const auto started = descendantsOf(pid_);
        if (running()) {
            kill(pid_, SIGTERM);  // it ends its locker and notifier first
            pollUntil([this] { return !running(); }, std::chrono::seconds(3), kPollEvery);
        }
        for (const auto& process : started) {
            const auto now = processInfo(process.pid);
            if (now && now->startedAt == process.startedAt) kill(process.pid, SIGKILL);
        }
        kill(-pid_, SIGKILL);
        if (running()) reap(0);
    }
    if (errors_ >= 0) close(errors_);
}

void XssLock::reap(int options) {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (waitpid(pid_, &status, options) == pid_) status_ = status;
}

bool XssLock::running() {
    reap(WNOHANG);
    return pid_ > 0 && !status_;
}

std::string XssLock::messages() const {
    std::string text;
    if (errors_ < 0) return text;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t got; (got = pread(errors_, buffer, sizeof buffer, at)) > 0; at += got) text.append(buffer, got);
    return text;
}

std::string XssLock::state() {
    if (running()) {
        // Where it waits: blocked in a call of its own, or idle in its loop.
        std::string waits;
        std::ifstream("/proc/" + std::to_string(pid_) + "/wchan") >> waits;
        std::string text = "xss-lock runs (waiting in " + (waits.empty() ? std::string("?") : waits) + ")";
        for (const auto& process : descendantsOf(pid_)) {
            text += ", " + process.program + " (" + std::to_string(process.pid) + ", state " + process.state + ")";
        }
        return text;
    }
    if (!status_) return "xss-lock was never started";
    if (WIFSIGNALED(*status_)) return "xss-lock was killed by signal " + std::to_string(WTERMSIG(*status_));
    return "xss-lock exited with status " + std::to_string(WEXITSTATUS(*status_));
}

std::optional<pid_t> XssLock::child(std::string_view program) {
    if (!running()) return std::nullopt;
    for (const auto& process : childrenOf(pid_)) {
        if (process.program == program) return process.pid;
    }
    return std::nullopt;
}

bool XssLock::holdsKeyboard(std::string_view program) {
    return child(program).has_value() && keyboardGrabbedByAnother(display_);
}

bool XssLock::registeredWith(BusPeer& logind) {
    const std::string session = std::string("path='") + kOurSession + "'";
    for (const auto& lookup : logind.sessionLookups()) {
        if (lookup.pid != static_cast<std::uint32_t>(pid_)) continue;
        const auto rules = logind.matchRules(lookup.caller);
        const bool listens = std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
            return rule.find(session) != std::string::npos;
        });
        const auto locks = logind.inhibitors();
        const bool delays = std::any_of(locks.begin(), locks.end(), [&](const InhibitorLock& lock) {
            return lock.caller == lookup.caller && lock.what == "sleep" && lock.mode == "delay" && lock.held;
        });
        // A signal that comes before xss-lock's proxy of its session is ready
        // still reaches it (it listens already), and its answer to it, which
        // goes through that proxy, fails its assertion `logind_session'. Once
        // the bus has answered the proxy's last call, anything sent after
        // reaches xss-lock behind that answer.
        if (listens && delays && busCalls_->madeSessionProxy(lookup.caller)) return true;
    }
    return false;
}

bool XssLock::waitUntilRegistered(BusPeer& logind, std::chrono::milliseconds timeout) {
    if (!registered_) {
        registered_ =
            pollUntil([&] { return registeredWith(logind); }, timeout, kPollEvery, [this] { return !running(); });
    }
    if (registered_) busCalls_.reset();  // nothing more to watch for
    return registered_;
}

bool XssLock::waitForChild(std::string_view program, std::chrono::milliseconds timeout) {
    return pollUntil([&] { return child(program).has_value(); }, timeout, kPollEvery, [this] { return !running(); });
}

bool XssLock::waitUntilHoldingKeyboard(std::string_view program, std::chrono::milliseconds timeout) {
    return pollUntil([&] { return holdsKeyboard(program); }, timeout, kPollEvery, [this] { return !running(); });
}

bool XssLock::waitUntilGone(std::string_view program, std::chrono::milliseconds timeout) {
    return pollUntil([&] { return !child(program); }, timeout, kPollEvery);
}

}  // namespace tavi::test
