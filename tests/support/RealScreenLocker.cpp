#include "tests/support/RealScreenLocker.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    XSync(display, False);
    XCloseDisplay(display);
    return moved;
}

std::optional<std::string> RealScreenLocker::unavailable(LockerProgram program, const std::string& user) {
    std::error_code ec;
    if (!std::filesystem::exists(programPath(program), ec)) {
        return programPath(program) + " is not installed (run scripts/setup)";
    }
    if (geteuid() != 0) return std::string("not root, so the locker cannot run as the test account");
    if (!lookUp(user)) return "no account named " + user;
    return std::nullopt;
}

std::expected<RealScreenLocker, std::string> RealScreenLocker::start(LockerProgram program, const std::string& user,
                                                                     const std::string& display) {
    if (auto why = unavailable(program, user)) return std::unexpected(*why);
    const Account account = *lookUp(user);

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls (this process has threads).
    const std::string path = programPath(program);
    std::vector<std::string> arguments{std::string(lockerName(program))};
    if (program == LockerProgram::i3lock) arguments.push_back("--nofork");  // its exit is the unlock
    std::vector<std::string> environment{"DISPLAY=" + display, "HOME=" + account.home, "USER=" + user,
                                         "LOGNAME=" + user,    "PATH=/usr/bin:/bin",   "LANG=C.UTF-8"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return std::unexpected(std::string("fork failed"));
    if (pid == 0) {
        setsid();  // a process group of its own, ended as a whole
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
        }
        if (setgroups(1, &account.gid) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(126);
        if (chdir("/") != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return RealScreenLocker(program, pid, display);
}

RealScreenLocker::RealScreenLocker(RealScreenLocker&& other) noexcept
    : program_(other.program_), pid_(other.pid_), display_(std::move(other.display_)), status_(other.status_) {
    other.pid_ = -1;
}

RealScreenLocker::~RealScreenLocker() {
    if (pid_ <= 0) return;
    if (running()) {
        kill(-pid_, SIGTERM);
        waitForExit(std::chrono::seconds(3));
    }
    // Whatever of the group is left (a saver the locker started) goes too.
    kill(-pid_, SIGKILL);
    if (running()) reap(0);
}

void RealScreenLocker::reap(int options) {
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
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
}

bool RealScreenLocker::holdsKeyboard() { return running() && keyboardGrabbedByAnother(display_); }

bool RealScreenLocker::waitUntilHoldingKeyboard(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (keyboardGrabbedByAnother(display_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool RealScreenLocker::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavi::test
