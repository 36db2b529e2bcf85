#pragma once

// xss-lock from the distribution, run as a local account on the test X server
// and the private bus that stands in for the system bus, as a desktop session
// runs it: it asks logind for its session and a sleep delay lock, and starts
// its locker on logind's Lock, the X screensaver turning on (or, with a
// notifier, the notifier first and the locker as the screensaver cycles) and
// logind's PrepareForSleep. Needs root (to run as the account) and xss-lock
// installed by scripts/setup.

#include "tests/support/BusPeer.hpp"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavi::test {

class XssLock {
public:
    // Why xss-lock cannot be run as `user` here; none when it can.
    static std::optional<std::string> unavailable(const std::string& user);

    // Starts xss-lock with `arguments` (its options, then "--" and the locker
    // with its own) as `user` on `display`, with `systemBusAddress` as its
    // system bus, in a session and process group of its own. It does not wait
    // for xss-lock to register with logind (see waitUntilRegistered).
    static std::expected<XssLock, std::string> start(const std::string& user, const std::string& display,
                                                     const std::string& systemBusAddress,
                                                     std::vector<std::string> arguments);

    XssLock(XssLock&& other) noexcept;
    XssLock& operator=(XssLock&&) = delete;
    XssLock(const XssLock&) = delete;
    XssLock& operator=(const XssLock&) = delete;
    // Ends xss-lock (which ends its locker and notifier) and whatever it started that is left.
    ~XssLock();

    pid_t pid() const { return pid_; }
    // xss-lock is still running (it has not exited).
    bool running();
    // What xss-lock wrote to its standard error so far: its warnings, for failure messages.
    std::string messages() const;
    // Whether it runs and what it runs, or how it ended: for failure messages.
    std::string state();

    // Polls (every 10 ms) until xss-lock has asked `logind` for its session,
    // listens to that session's signals and holds a sleep delay lock, so that
    // logind's signals reach it; false when it exits first or the time is up.
    bool waitUntilRegistered(BusPeer& logind, std::chrono::milliseconds timeout);

    // The running child of xss-lock whose program is `program` (its locker,
    // e.g. "i3lock", or its notifier, e.g. "dimmer"), if there is one.
    std::optional<pid_t> child(std::string_view program);
    // Whether the child `program` runs and a client other than this process holds the keyboard.
    bool holdsKeyboard(std::string_view program);
    // Polls (every 10 ms) until a child `program` runs, or xss-lock exits, or the time is up.
    bool waitForChild(std::string_view program, std::chrono::milliseconds timeout);
    // Polls (every 10 ms) until the child `program` holds the keyboard, or xss-lock exits, or the time is up.
    bool waitUntilHoldingKeyboard(std::string_view program, std::chrono::milliseconds timeout);
    // Polls (every 10 ms) until no child `program` runs or the time is up.
    bool waitUntilGone(std::string_view program, std::chrono::milliseconds timeout);

private:
    XssLock(pid_t pid, std::string display, int errors) : pid_(pid), display_(std::move(display)), errors_(errors) {}
    bool registeredWith(BusPeer& logind) {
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
            if (listens && delays) return true;
        }
        return false;
    }
    void reap(int options);

    pid_t pid_ = -1;
    std::string display_;
    int errors_ = -1;  // xss-lock's standard error, a file already unlinked
    std::optional<int> status_;
};

}  // namespace tavi::test
