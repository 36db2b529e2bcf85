#pragma once

// A screen locker from the distribution, started as a local account on the
// test X server the way xss-lock starts one when logind asks for a lock. The
// locker checks the password through PAM as that account and exits once it
// accepts one. Needs root (to run as the account) and the locker installed by
// scripts/setup.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavi::test {

enum class LockerProgram { i3lock, xsecurelock };

std::string_view lockerName(LockerProgram program);

// True when a client other than the asking one holds the keyboard grab of `display`.
bool keyboardGrabbedByAnother(const std::string& display);

// Moves the pointer of `display` to (x, y) through XTest, as a hand on the mouse would.
bool movePointerTo(const std::string& display, int x, int y);

// Why a program cannot be run as `user` here (setpriv missing, not root, no
// such account); none when it can.
std::optional<std::string> accountUnavailable(const std::string& user);

// Starts `program` (a full path) with `arguments` as `user`, through setpriv,
// in a session and process group of its own, on `display` with the plain
// environment of a desktop session (DISPLAY, HOME, USER, LOGNAME, PATH, LANG)
// and `moreEnvironment`. Standard input and output are /dev/null; standard
// error is `errorFd`, or /dev/null when it is negative. Its process id, or why
// it did not start.
std::expected<pid_t, std::string> spawnAsAccount(const std::string& user, const std::string& display,
                                                 const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& moreEnvironment = {},
                                                 int errorFd = -1);

class RealScreenLocker {
public:
    // Why `program` cannot be started as `user` here; none when it can.
    static std::optional<std::string> unavailable(LockerProgram program, const std::string& user);

    // Starts the locker as `user` on `display` in a process group of its own.
    // It does not wait for the locker to take the keyboard (see holdsKeyboard).
    static std::expected<RealScreenLocker, std::string> start(LockerProgram program, const std::string& user,
                                                              const std::string& display);

    RealScreenLocker(RealScreenLocker&& other) noexcept;
    RealScreenLocker& operator=(RealScreenLocker&&) = delete;
    RealScreenLocker(const RealScreenLocker&) = delete;
    RealScreenLocker& operator=(const RealScreenLocker&) = delete;
    // Ends the locker and everything it started, if still running.
    ~RealScreenLocker();

    // The locker is still running (it has not exited).
    bool running();
    // Its exit status once it has exited normally; none while it runs or after a signal.
    std::optional<int> exitStatus();
    // Whether it is running and a client other than this process holds the keyboard.
    bool holdsKeyboard();
    // Polls (every 20 ms) until the locker holds the keyboard, or exits, or the time is up.
    bool waitUntilHoldingKeyboard(std::chrono::milliseconds timeout);
    // Polls (every 20 ms) until the locker has exited or the time is up.
    bool waitForExit(std::chrono::milliseconds timeout);

    LockerProgram program() const { return program_; }

private:
    RealScreenLocker(LockerProgram program, pid_t pid, std::string display)
        : program_(program), pid_(pid), display_(std::move(display)) {}
    void reap(int options);

    LockerProgram program_;
    pid_t pid_ = -1;
    std::string display_;
    std::optional<int> status_;
};

}  // namespace tavi::test
