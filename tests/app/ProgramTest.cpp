#include "Tavi/app/SingleInstance.hpp"
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <QDBusConnection>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "Tavi/platform/x11/linux/X11Properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavi::test {
namespace {

bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// The program itself, started with its own home and its standard error on a pipe.
class Program {
public:
    Program(const std::filesystem::path& home, std::vector<std::string> extraEnvironment = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
                entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("QT_QPA_PLATFORM=")) {
                continue;
            }
            env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
        // Under Xvfb when there is one, as on a desktop.
        const char* display = std::getenv("DISPLAY");
        env.push_back(std::string("QT_QPA_PLATFORM=") + (display && *display ? "xcb" : "offscreen"));
        holdTheXServersTurn();
        for (auto& e : extraEnvironment) env.push_back(std::move(e));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::string binary = TAVI_APP_BINARY;
        char* argv[] = {binary.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }

    pid_t pid() const { return pid_; }
    const std::string& log() const { return log_; }

    // Reads standard error until `text` shows up, the stream ends or the guard passes.
    bool waitForLog(const std::string& text, std::chrono::milliseconds guard = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + guard;
        while (log_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) return log_.find(text) != std::string::npos;
            log_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits for the exit within `limit`; its status, or nothing when still running.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return std::nullopt;
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        ::close(pidfd);
        if (ready <= 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        exited_ = true;
        waitForLog("\x01", std::chrono::milliseconds(200));  // the rest of its output
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Whether the process holds a camera device open.
    bool holdsCamera() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.string().starts_with("/dev/video")) return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string log_;
};

// Whether the X server shows a mapped window of process `pid` (by the
// _NET_WM_PID the toolkit sets on its windows) among the window manager's clients.
bool showsWindowOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    auto cardinals = [display](Window window, const char* name, Atom type) {
        return platform::readLongList(display, window, XInternAtom(display, name, False), type, 4096);
    };
    bool shown = false;
    for (unsigned long window : cardinals(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
        XWindowAttributes attributes{};
        if (!owner.empty() && static_cast<pid_t>(owner.front()) == pid &&
            XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
            shown = true;
        }
    }
    XCloseDisplay(display);
    return shown;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProgramTest, StartsHandsASecondStartOverAndEndsCleanlyOnTerm) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    TempDir home;
    // Settings from an earlier run: the program must leave them as they are.
    const auto defaultsFile = home.path() / ".config" / "tavi" / "defaults.json";
    {
        platform::JsonFileUserDefaults defaults(defaultsFile);
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasCompletedOnboarding", true));
        ASSERT_TRUE(defaults.setBool("VeskSettings.hasAcknowledgedSecurityNotice", true));
        ASSERT_TRUE(defaults.setString("tavi.appearance", "dark"));
    }
    const std::string before = contents(defaultsFile);

    Program first(home.path());
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.waitForLog("info: started")) << first.log();
    EXPECT_NE(first.log().find("info: starting"), std::string::npos);
    EXPECT_NE(first.log().find("launch: running"), std::string::npos) << first.log();

    Program second(home.path());
    ASSERT_GT(second.pid(), 0);
    const auto secondStatus = second.waitForExit(std::chrono::seconds(120));
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_EQ(*secondStatus, 0) << second.log();
    // The process holding the name is named, plainly.
    EXPECT_NE(second.log().find("error: not starting: pid " + std::to_string(first.pid()) + " ("), std::string::npos)
        << second.log();
    EXPECT_TRUE(first.waitForLog("started again in this session")) << first.log();
    EXPECT_FALSE(first.holdsCamera());

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    // The program times its own shutdown, from the signal to the end of its
    // work; the process itself gets a generous guard, as a loaded machine
    // may not schedule it at once.
    const auto status = first.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running long after SIGTERM\n" << first.log();
    EXPECT_EQ(*status, 0) << first.log();
    EXPECT_NE(first.log().find("terminating"), std::string::npos);
    const auto stopped = first.log().find("stopped ");
    ASSERT_NE(stopped, std::string::npos) << first.log();
    const long shutdownMs = std::strtol(first.log().c_str() + stopped + 8, nullptr, 10);
    EXPECT_LT(shutdownMs, 1000) << first.log();

    // Every file intact: the settings unchanged but for the pane that the
    // settings window, opened by the second start, remembers; the data folder private.
    platform::JsonFileUserDefaults reread(defaultsFile);
    EXPECT_FALSE(reread.loadError().has_value());
    const auto withoutPane = home.path() / "defaults-without-pane.json";
    std::filesystem::copy_file(defaultsFile, withoutPane);
    {
        platform::JsonFileUserDefaults copy(withoutPane);
        EXPECT_EQ(copy.stringValue("tavi.unlock.settings.lastPane"), std::optional<std::string>("general"));
        ASSERT_TRUE(copy.removeObject("tavi.unlock.settings.lastPane"));
    }
    EXPECT_EQ(contents(withoutPane), before);
    const auto data = home.path() / ".local/share" / "Tavi";
    ASSERT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(permissionsOf(data), 0700u);
}

// The libraries the program loads before it runs a line of its own: video
// capture and image decoding (FFmpeg, GStreamer, GDAL and the hundreds behind
// them) are not among them; they come later, from their own module.
TEST(ProgramTest, VideoAndImageCodecsAreNotLoadedWithTheProgram) {
    const std::string command = std::string("ldd '") + TAVI_APP_BINARY + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << listing;
    ASSERT_NE(listing.find("libopencv_dnn"), std::string::npos) << listing;
    for (const char* heavy : {"libopencv_videoio", "libopencv_imgcodecs", "libavcodec", "libgstreamer", "libgdal"}) {
        EXPECT_EQ(listing.find(heavy), std::string::npos) << heavy << " is loaded with the program";
    }
}

TEST(ProgramTest, AFirstRunShowsTheOnboardingPanelAndStillEndsCleanlyOnTerm) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || std::getenv("TAVI_WINDOW_MANAGER_UNAVAILABLE")) {
        GTEST_SKIP() << "no X server with a window manager (run through scripts/with-services); skipping";
    }
    TempDir home;
    Program program(home.path());
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.waitForLog("info: started")) << program.log();
    EXPECT_NE(program.log().find("launch: first-run onboarding"), std::string::npos) << program.log();
    // The overlay's panel comes up with the onboarding in it.
    bool shown = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(shown = showsWindowOf(program.pid())) && std::chrono::steady_clock::now() < until) {
        program.waitForLog("\x01", std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shown) << "no window of the program was mapped\n" << program.log();

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const auto status = program.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running long after SIGTERM\n" << program.log();
    EXPECT_EQ(*status, 0) << program.log();
    const auto stopped = program.log().find("stopped ");
    ASSERT_NE(stopped, std::string::npos) << program.log();
    EXPECT_LT(std::strtol(program.log().c_str() + stopped + 8, nullptr, 10), 1000) << program.log();
    EXPECT_FALSE(showsWindowOf(program.pid()));
    // Nothing of the unfinished onboarding marks it done.
    platform::JsonFileUserDefaults defaults(home.path() / ".config" / "tavi" / "defaults.json");
    EXPECT_FALSE(defaults.loadError().has_value());
    EXPECT_NE(defaults.boolValue("VeskSettings.hasCompletedOnboarding"), std::optional<bool>(true));
}

TEST(SingleInstanceTest, TheFirstClaimServesAndALaterOneHandsOver) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    appApplication();
    int reopened = 0;
    auto first = SingleInstance::claim(QDBusConnection::sessionBus(), [&] { ++reopened; });
    if (first.role != SingleInstance::Role::primary) {
        GTEST_SKIP() << "the name is taken on this bus (another Tavi Unlock runs here); skipping";
    }
    // A later start, on a connection of its own, from a thread of its own.
    auto later = std::async(std::launch::async, [] {
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("later-start"));
        auto claim = SingleInstance::claim(bus, [] {});
        QDBusConnection::disconnectFromBus(QStringLiteral("later-start"));
        return std::pair(claim.role, claim.holder);
    });
    ASSERT_TRUE(spinUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto [role, holder] = later.get();
    EXPECT_EQ(role, SingleInstance::Role::handedOver);
    EXPECT_TRUE(holder.starts_with("pid " + std::to_string(::getpid()) + " (")) << holder;
    ASSERT_TRUE(spinUntil([&] { return reopened == 1; }));

    // Once the first lets go, the next start serves.
    first.instance.reset();
    auto next = SingleInstance::claim(QDBusConnection::sessionBus(), [] {});
    EXPECT_EQ(next.role, SingleInstance::Role::primary);
}

// A process that holds the name and never answers: the start names it and
// gives up within a few seconds.
TEST(SingleInstanceTest, AHolderThatNeverAnswersIsNamedAndGivenUpOnSoon) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    appApplication();
    sd_bus* silent = nullptr;
    ASSERT_GE(sd_bus_new(&silent), 0);
    sd_bus_set_address(silent, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    sd_bus_set_bus_client(silent, 1);
    ASSERT_GE(sd_bus_start(silent), 0);
    if (sd_bus_request_name(silent, SingleInstance::serviceName, 0) < 0) {
        sd_bus_flush_close_unref(silent);
        GTEST_SKIP() << "the name is taken on this bus (another Tavi Unlock runs here); skipping";
    }
    // From here on nothing reads the silent connection: calls to it stay unanswered.
    const auto start = std::chrono::steady_clock::now();
    auto claim = SingleInstance::claim(QDBusConnection::sessionBus(), [] {});
    const auto waited = std::chrono::steady_clock::now() - start;
    sd_bus_flush_close_unref(silent);
    EXPECT_EQ(claim.role, SingleInstance::Role::unreachable);
    EXPECT_TRUE(claim.holder.starts_with("pid " + std::to_string(::getpid()) + " (")) << claim.holder;
    EXPECT_NE(claim.holder.find("test_app"), std::string::npos) << claim.holder;
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tavi::test
