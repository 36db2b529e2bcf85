/*
 * Runs a real screen locker under a separate account and observes it from outside.
 * spawnAsAccount() builds a command line and a fresh environment for setpriv, which switches the
 * account and then becomes the program, so the returned pid is the program's own. RealScreenLocker
 * owns that pid: its queries go through reap(), which collects the exit status once and keeps it.
 * Whether the screen is locked is judged by trying to grab the keyboard over a separate X
 * connection.
 */
#include "tests/support/RealScreenLocker.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace tavi::test {
namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

std::optional<Account> lookUp(const std::string& user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name returns 0 with `found` left null, so both are checked. The entry's strings
    // lie in `buffer`, and the home directory is copied out before that is freed.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return Account{entry.pw_uid, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/"};
}

std::string programPath(LockerProgram program) { return "/usr/bin/" + std::string(lockerName(program)); }

}  // namespace

std::string_view lockerName(LockerProgram program) {
    switch (program) {
        case LockerProgram::i3lock: return "i3lock";
        case LockerProgram::xsecurelock: return "xsecurelock";
    }
    return "locker";
}

// Finds out by attempting the grab, as the server reports an existing one only through the
// refusal. A grab that succeeds is released at once, though this connection holds the keyboard for
// that moment. A display that cannot be opened gives false, the same answer as a free keyboard.
bool keyboardGrabbedByAnother(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const int status =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool movePointerTo(const std::string& displayName, int x, int y) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const bool moved = XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime) != 0;
    // Waits until the server has processed the motion, so the pointer has been handled before the
    // caller goes on.
    XSync(display, False);
    XCloseDisplay(display);
    return moved;
}

// Returns the reason as text, or nothing when programs can be started as `user`.
std::optional<std::string> accountUnavailable(const std::string& user) {
    std::error_code ec;
    if (!std::filesystem::exists("/usr/bin/setpriv", ec)) return std::string("setpriv (util-linux) is not installed");
    if (geteuid() != 0) return std::string("not root, so nothing can run as the test account");
    if (!lookUp(user)) return "no account named " + user;
    return std::nullopt;
}

std::expected<pid_t, std::string> spawnAsAccount(const std::string& user, const std::string& display,
                                                 const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& moreEnvironment, int errorFd) {
    if (auto why = accountUnavailable(user)) return std::unexpected(*why);
    // Dereferenced without a check because accountUnavailable() has just found the same account.
    const Account account = *lookUp(user);

    // setpriv (util-linux) becomes the account and runs the program. It is
    // spawned without copying this process (no fork), whose big memory would
    // otherwise be copied on write for a while after, slowing the engine.
    const std::string path = "/usr/bin/setpriv";
    std::vector<std::string> all{"setpriv",
                                 "--reuid=" + std::to_string(account.uid),
                                 "--regid=" + std::to_string(account.gid),
                                 "--clear-groups",
                                 "--",
                                 program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Built from nothing, so no variable of the test process reaches the program unless the caller
    // passes it in `moreEnvironment`.
    std::vector<std::string> environment{"DISPLAY=" + display, "HOME=" + account.home, "USER=" + user,
                                         "LOGNAME=" + user,    "PATH=/usr/bin:/bin",   "LANG=C.UTF-8"};
    environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // With a negative errorFd the program inherits this process's standard error.
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&files, errorFd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&files, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // a process group of its own, ended as a whole
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &files, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    // Only a failure to start setpriv shows up here. If setpriv cannot change the account or run
    // the program, the caller still gets a pid and sees an early exit.
    if (failed != 0) return std::unexpected("cannot start " + path + ": " + std::strerror(failed));
    return pid;
}

std::optional<std::string> RealScreenLocker::unavailable(LockerProgram program, const std::string& user) {
    std::error_code ec;
    if (!std::filesystem::exists(programPath(program), ec)) {
        return programPath(program) + " is not installed (run scripts/setup)";
    }
    return accountUnavailable(user);
}

std::expected<RealScreenLocker, std::string> RealScreenLocker::start(LockerProgram program, const std::string& user,
                                                                     const std::string& display) {
    if (auto why = unavailable(program, user)) return std::unexpected(*why);
    std::vector<std::string> arguments;
    if (program == LockerProgram::i3lock) arguments.push_back("--nofork");  // its exit is the unlock
    auto pid = spawnAsAccount(user, display, programPath(program), arguments);
    if (!pid) return std::unexpected(pid.error());
    return RealScreenLocker(program, *pid, display);
}

RealScreenLocker::RealScreenLocker(RealScreenLocker&& other) noexcept
    : program_(other.program_), pid_(other.pid_), display_(std::move(other.display_)), status_(other.status_) {
    // The moved-from object must give up the pid, or its destructor would end the locker that the
    // new object now owns.
    other.pid_ = -1;
}

RealScreenLocker::~RealScreenLocker() {
    if (pid_ <= 0) return;
    if (running()) {
        // The negative pid addresses the whole process group, which exists because the locker was
        // started as the leader of its own session. It gets up to 3 seconds to leave in order
        // before being killed.
        kill(-pid_, SIGTERM);
        waitForExit(std::chrono::seconds(3));
    }
    // Whatever of the group is left (a saver the locker started) goes too.
    kill(-pid_, SIGKILL);
    // The blocking wait is reached only if the locker was still unreaped after SIGKILL, and it
    // keeps a zombie from being left behind.
    if (running()) reap(0);
}

void RealScreenLocker::reap(int options) {
    // A child can be waited for once only, so a status already collected is kept and waitpid() is
    // not called again. With WNOHANG and a live child, waitpid() returns 0 and status_ stays
    // empty.
    if (pid_ <= 0 || status_) return;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, options);
    if (done == pid_) status_ = status;
}

bool RealScreenLocker::running() {
    reap(WNOHANG);
    return pid_ > 0 && !status_;
}

std::optional<int> RealScreenLocker::exitStatus() {
    reap(WNOHANG);
    // A locker that calls exit(3) gives 3. One ended by a signal gives nothing, as does one still
    // running; running() tells these two apart.
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
}

// The grab attempt does not tell who holds the keyboard, so any other client's grab counts as the
// locker's while it runs.
bool RealScreenLocker::holdsKeyboard() { return running() && keyboardGrabbedByAnother(display_); }

bool RealScreenLocker::waitUntilHoldingKeyboard(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        // Tested before the deadline, so even a zero timeout makes one attempt. A locker that
        // exits ends the wait with false at once.
        if (keyboardGrabbedByAnother(display_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool RealScreenLocker::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // running() also reaps, so a true result means the exit status is already stored. Running out
    // of time leaves the locker untouched.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavi::test
