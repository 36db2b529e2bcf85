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
#include <memory>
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
    // listens to that session's signals, holds a sleep delay lock and has
    // made its proxy of the session, so that logind's signals reach it and
    // it can answer them; false when it exits first or the time is up.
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
    class BusCalls;

    XssLock(pid_t pid, std::string display, int errors, std::unique_ptr<BusCalls> busCalls);
    // Registered with `logind` as waitUntilRegistered tells.
    bool registeredWith(BusPeer& logind);
    void reap(int options);

    pid_t pid_ = -1;
    std::string display_;
    int errors_ = -1;  // xss-lock's standard error, a file already unlinked
    std::optional<int> status_;
    std::unique_ptr<BusCalls> busCalls_;  // until it has registered
    bool registered_ = false;
};

}  // namespace tavi::test
