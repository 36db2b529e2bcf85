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

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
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

// A connection that takes the program's bus name and never reads a message:
// calls to it stay unanswered.
class SilentHolder {
public:
    SilentHolder() {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        connected_ = true;
        holdsName_ = sd_bus_request_name(bus_, SingleInstance::serviceName, 0) >= 0;
    }
    ~SilentHolder() { close(); }
    SilentHolder(const SilentHolder&) = delete;
    SilentHolder& operator=(const SilentHolder&) = delete;

    bool connected() const { return connected_; }
    bool holdsName() const { return holdsName_; }
    void close() { bus_ = sd_bus_flush_close_unref(bus_); }

private:
    sd_bus* bus_ = nullptr;
    bool connected_ = false;
    bool holdsName_ = false;
};

// How a program is started beyond its home and environment.
struct Launch {
    std::filesystem::path binary = TAVI_APP_BINARY;
    // When set, standard error is appended to this file rather than read by the test.
    std::filesystem::path stderrFile;
    // When set, the file-size limit (`ulimit -f`), in bytes.
    std::optional<rlim_t> fileSizeLimit;
};

// The program itself, started with its own home and its standard error on a pipe.
class Program {
public:
    Program(const std::filesystem::path& home, std::vector<std::string> extraEnvironment = {}, Launch launch = {}) {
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
        int errTarget = fds[1];
        if (!launch.stderrFile.empty()) {
            errTarget = ::open(launch.stderrFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (errTarget < 0) errTarget = fds[1];
        }
        std::string binary = launch.binary.string();
        char* argv[] = {binary.data(), nullptr};
        // Everything the child needs is made before the fork: after it, only
        // calls that are safe in a copy of a threaded process.
        const rlimit fileSize{launch.fileSizeLimit.value_or(0), launch.fileSizeLimit.value_or(0)};
        const bool limitFileSize = launch.fileSizeLimit.has_value();
        // Its other end closes at the exec (or the child's end): until then the
        // child is a copy of this process, with this process's files mapped.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // As from a shell: this process may ignore the file-size signal
            // (its own settings writes do), and an ignored signal stays ignored
            // across exec.
            struct sigaction initial {};
            initial.sa_handler = SIG_DFL;
            ::sigaction(SIGXFSZ, &initial, nullptr);
            if (::dup2(errTarget, STDERR_FILENO) < 0) ::_exit(126);
            if (limitFileSize && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(126);
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(started[1]);
        char byte = 0;
        while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {}
        ::close(started[0]);
        if (errTarget != fds[1]) ::close(errTarget);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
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
        if (status_) return status_;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return std::nullopt;
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        ::close(pidfd);
        if (ready <= 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        waitForLog("\x01", std::chrono::milliseconds(200));  // the rest of its output
        return status_;
    }

    // Reads its output until `done` holds, the program ends or the guard passes.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + guard;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until || waitForExit(std::chrono::milliseconds(0))) return done();
            waitForLog("\x01", std::chrono::milliseconds(100));
        }
        return true;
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

    // The files the process holds open now.
    std::set<std::string> openFiles() const {
        std::set<std::string> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.is_absolute()) files.insert(target.string());
        }
        return files;
    }

    // The files mapped into the process: its executable and every library it loaded.
    std::set<std::string> loadedFiles() const {
        std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
        std::set<std::string> files;
        for (std::string line; std::getline(maps, line);) {
            const auto slash = line.find(" /");
            if (slash != std::string::npos) files.insert(line.substr(slash + 1));
        }
        return files;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::optional<int> status_;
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

// Settings of a user who has been through the onboarding and the notice.
void writeFinishedOnboarding(const std::filesystem::path& home) {
    platform::JsonFileUserDefaults defaults(home / ".config" / "tavi" / "defaults.json");
    ASSERT_TRUE(defaults.setBool("VeskSettings.hasCompletedOnboarding", true));
    ASSERT_TRUE(defaults.setBool("VeskSettings.hasAcknowledgedSecurityNotice", true));
}

std::string realPath(const std::filesystem::path& file) { return std::filesystem::canonical(file).string(); }

// The program installed under `prefix` as `cmake --install` lays it out, with
// lib/tavi still empty; the path of the installed program. A second name for
// the same file where the file system allows it: the program knows itself by
// the name it was started with.
std::filesystem::path installProgram(const std::filesystem::path& prefix) {
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "lib" / "tavi");
    const auto binary = prefix / "bin" / "tavi";
    std::error_code error;
    std::filesystem::create_hard_link(TAVI_APP_BINARY, binary, error);
    if (error) std::filesystem::copy_file(TAVI_APP_BINARY, binary);
    return binary;
}

bool loadsAny(const std::set<std::string>& files, const std::string& part) {
    return std::ranges::any_of(files, [&](const std::string& file) { return file.find(part) != std::string::npos; });
}

std::string listed(const std::set<std::string>& files) {
    std::string text;
    for (const auto& file : files) text += file + "\n";
    return text;
}

TEST(ProgramTest, StartsHandsASecondStartOverAndEndsCleanlyOnTerm) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    TempDir home;
    // Settings from an earlier run: the program must leave them as they are.
    const auto defaultsFile = home.path() / ".config" / "tavi" / "defaults.json";
    ASSERT_NO_FATAL_FAILURE(writeFinishedOnboarding(home.path()));
    ASSERT_TRUE(platform::JsonFileUserDefaults(defaultsFile).setString("tavi.appearance", "dark"));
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
    // A second click on the launcher is no error; the process holding the
    // name is still named, with its command line.
    EXPECT_NE(
        second.log().find("default: not starting: pid " + std::to_string(first.pid()) + " (" + TAVI_APP_BINARY + ")"),
        std::string::npos)
        << second.log();
    EXPECT_EQ(second.log().find("error: "), std::string::npos) << second.log();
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

// A start that finds the name held by a process that does not answer is an
// error: while that process holds it, the program cannot run at all.
TEST(ProgramTest, AStartThatFindsASilentHolderSaysSoAsAnError) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    SilentHolder silent;
    ASSERT_TRUE(silent.connected());
    if (!silent.holdsName()) GTEST_SKIP() << "the name is taken on this bus (another Tavi Unlock runs here); skipping";
    TempDir home;
    Program program(home.path());
    ASSERT_GT(program.pid(), 0);
    const auto status = program.waitForExit(std::chrono::seconds(60));
    silent.close();
    ASSERT_TRUE(status.has_value()) << program.log();
    EXPECT_EQ(*status, 1) << program.log();
    EXPECT_NE(program.log().find("error: not starting: pid " + std::to_string(::getpid()) + " ("), std::string::npos)
        << program.log();
    EXPECT_NE(program.log().find("did not answer"), std::string::npos) << program.log();
}

// Standard error appended to a file already past the file-size limit: every
// line the program writes there is lost, and the program runs all the same.
TEST(ProgramTest, StandardErrorPastTheFileSizeLimitDoesNotStopTheProgram) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    TempDir home;
    ASSERT_NO_FATAL_FAILURE(writeFinishedOnboarding(home.path()));
    const auto errFile = home.path() / "stderr.log";
    const std::string earlier(5000, '.');
    std::ofstream(errFile, std::ios::binary) << earlier;

    Program program(home.path(), {}, Launch{.stderrFile = errFile, .fileSizeLimit = 4096});
    ASSERT_GT(program.pid(), 0);
    // The video module comes once the models are warm: well past the start.
    const std::string module = realPath(TAVI_VIDEO_MODULE_FILE);
    const bool running = program.waitUntil([&] { return program.loadedFiles().contains(module); });
    EXPECT_TRUE(running) << "the program ended with status "
                         << program.waitForExit(std::chrono::seconds(0)).value_or(-1);
    if (running) {
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        const auto status = program.waitForExit(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "still running long after SIGTERM";
        EXPECT_EQ(*status, 0);
    }
    EXPECT_EQ(contents(errFile), earlier);
}

// Where the program takes OpenCV's video module from: an installed program
// only from lib/tavi under its own prefix, whatever it finds there; a program
// in its build tree from that tree. Nothing else is ever loaded, and a module
// that is refused is the end of it.
TEST(ProgramTest, TheVideoModuleComesOnlyFromWhereTheProgramStands) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    enum class Module { none, own, foreign, notAModule };
    struct Case {
        const char* name;
        bool installed;
        Module module;     // what the installed tree holds at lib/tavi/libtavi_video.so
        bool mapped;       // whether that file (or the build tree's module) is mapped in the end
        const char* said;  // the error logged; none when the module loads
    };
    const Case cases[] = {
        {"run from the build tree", false, Module::none, true, nullptr},
        {"installed with its module", true, Module::own, true, nullptr},
        {"installed without its module", true, Module::none, false, "is missing beside the program: "},
        // Refused after its code has run, so it stays mapped.
        {"installed with a module of another build", true, Module::foreign, true, " is not a module of this build"},
        {"installed with a file that is no module", true, Module::notAModule, false, "cannot be loaded: "},
    };
    const std::string buildModule = realPath(TAVI_VIDEO_MODULE_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        ASSERT_NO_FATAL_FAILURE(writeFinishedOnboarding(home.path()));
        TempDir tree;
        const auto prefix = std::filesystem::canonical(tree.path());
        std::filesystem::path binary = TAVI_APP_BINARY;
        const auto installedModule = prefix / "lib" / "tavi" / "libtavi_video.so";
        if (c.installed) {
            binary = installProgram(prefix);
            switch (c.module) {
                case Module::none: break;
                case Module::own: std::filesystem::copy_file(TAVI_VIDEO_MODULE_FILE, installedModule); break;
                case Module::foreign:
                    std::filesystem::copy_file(TAVI_FOREIGN_VIDEO_MODULE_FILE, installedModule);
                    break;
                case Module::notAModule: std::ofstream(installedModule) << "not a shared object\n"; break;
            }
        }
        Launch launch;
        launch.binary = binary;
        Program program(home.path(), {}, launch);
        ASSERT_GT(program.pid(), 0);
        const std::string expected = c.installed ? installedModule.string() : buildModule;
        // Done when the module is in with the libraries it needs, or the
        // program has said why not, or it has loaded a file it should not have.
        auto stray = [&](const std::set<std::string>& files) {
            return std::ranges::any_of(files, [&](const std::string& file) {
                return file.find("libtavi_video") != std::string::npos && !(file == expected && c.mapped);
            });
        };
        ASSERT_TRUE(program.waitUntil([&] {
            const auto files = program.loadedFiles();
            if (stray(files)) return true;
            if (c.said) return program.log().find("OpenCV's video module") != std::string::npos;
            return files.contains(expected) && loadsAny(files, "libopencv_videoio");
        })) << program.log();
        const auto files = program.loadedFiles();
        if (c.said) {
            EXPECT_NE(program.log().find("error: OpenCV's video module (libtavi_video.so)"), std::string::npos)
                << program.log();
            EXPECT_NE(program.log().find(c.said), std::string::npos) << program.log();
            EXPECT_NE(program.log().find(installedModule.string()), std::string::npos) << program.log();
        }
        EXPECT_EQ(files.contains(expected), c.mapped) << listed(files);
        EXPECT_FALSE(stray(files)) << listed(files) << program.log();
        // The video libraries come with the real module and with nothing else.
        const bool videoLibraries = loadsAny(files, "libopencv_videoio");
        EXPECT_EQ(videoLibraries, c.said == nullptr) << listed(files);
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(20)), std::optional<int>(0)) << program.log();
    }
}

// Where the program reads its clips and stills from: an installed program
// from share/tavi/media under its own prefix only, a program in its build tree
// from that tree, either from $TAVI_MEDIA_DIR when that is set. A folder that
// is missing is said once, and the program goes on without it. The
// onboarding's logo clip, held open while its first pass plays, shows which
// folder the program reads.
TEST(ProgramTest, TheClipsComeOnlyFromWhereTheProgramStands) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus (run through scripts/with-services); skipping";
    enum class Reads { buildTree, ownPrefix, overridden, none };
    struct Case {
        const char* name;
        bool installed;
        bool withClips;   // whether the installed tree holds share/tavi/media
        bool overridden;  // whether TAVI_MEDIA_DIR names a folder of the test's own
        Reads reads;
    };
    const Case cases[] = {
        {"run from the build tree", false, false, false, Reads::buildTree},
        {"installed with its clips", true, true, false, Reads::ownPrefix},
        {"installed without its clips", true, false, false, Reads::none},
        {"installed without its clips, TAVI_MEDIA_DIR set", true, false, true, Reads::overridden},
    };
    const std::filesystem::path buildMedia = std::filesystem::canonical(TAVI_MEDIA_DIR_DEFAULT);
    const std::set<std::string> mediaNames = {"unlockstatic.png", "unlockanimation.mp4",
                                              "unsuccessfulunlockanimation.mp4", "logoanimation.mp4",
                                              "idleanimation.mp4"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;  // a first run: the onboarding plays its logo clip
        TempDir tree;
        const auto prefix = std::filesystem::canonical(tree.path());
        const auto ownMedia = prefix / "share" / "tavi" / "media";
        const auto otherMedia = prefix / "clips";
        Launch launch;
        std::vector<std::string> environment;
        if (c.installed) {
            launch.binary = installProgram(prefix);
            // Its video module too: without it no clip is decoded from anywhere.
            std::filesystem::copy_file(TAVI_VIDEO_MODULE_FILE, prefix / "lib" / "tavi" / "libtavi_video.so");
            std::filesystem::create_directories(ownMedia.parent_path());
            if (c.withClips) std::filesystem::copy(buildMedia, ownMedia);
        }
        if (c.overridden) {
            std::filesystem::copy(buildMedia, otherMedia);
            environment.push_back("TAVI_MEDIA_DIR=" + otherMedia.string());
        }
        std::optional<std::filesystem::path> expected;
        switch (c.reads) {
            case Reads::buildTree: expected = buildMedia; break;
            case Reads::ownPrefix: expected = ownMedia; break;
            case Reads::overridden: expected = otherMedia; break;
            case Reads::none: break;
        }
        Program program(home.path(), environment, launch);
        ASSERT_GT(program.pid(), 0);
        // Every media file seen open over the run.
        std::set<std::string> seen;
        auto look = [&] {
            for (const auto& file : program.openFiles()) {
                if (mediaNames.contains(std::filesystem::path(file).filename().string())) seen.insert(file);
            }
        };
        auto stray = [&] {
            return std::ranges::any_of(seen, [&](const std::string& file) {
                return !expected || std::filesystem::path(file).parent_path() != *expected;
            });
        };
        const std::string missing = "error: the clips' folder is missing: " + ownMedia.string();
        // Done when the logo clip is open, or a file of another folder is, or
        // (with no folder to read) once the program has said so and gone as
        // far as loading its video module.
        ASSERT_TRUE(program.waitUntil([&] {
            look();
            if (stray()) return true;
            if (expected) return seen.contains((*expected / "logoanimation.mp4").string());
            return program.log().find(missing) != std::string::npos &&
                   program.loadedFiles().contains((prefix / "lib" / "tavi" / "libtavi_video.so").string());
        })) << program.log();
        look();
        EXPECT_FALSE(stray()) << listed(seen) << program.log();
        if (expected) {
            EXPECT_TRUE(seen.contains((*expected / "logoanimation.mp4").string())) << listed(seen);
        }
        // The missing folder is said once, and only when it is missing.
        const auto said = program.log().find("the clips' folder is missing");
        EXPECT_EQ(said != std::string::npos, c.reads == Reads::none) << program.log();
        if (said != std::string::npos) {
            EXPECT_NE(program.log().find(missing), std::string::npos) << program.log();
            EXPECT_EQ(program.log().find("the clips' folder is missing", said + 1), std::string::npos) << program.log();
        }
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(20)), std::optional<int>(0)) << program.log();
    }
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
    SilentHolder silent;
    ASSERT_TRUE(silent.connected());
    if (!silent.holdsName()) GTEST_SKIP() << "the name is taken on this bus (another Tavi Unlock runs here); skipping";
    // From here on nothing reads the silent connection: calls to it stay unanswered.
    const auto start = std::chrono::steady_clock::now();
    auto claim = SingleInstance::claim(QDBusConnection::sessionBus(), [] {});
    const auto waited = std::chrono::steady_clock::now() - start;
    silent.close();
    EXPECT_EQ(claim.role, SingleInstance::Role::unreachable);
    EXPECT_TRUE(claim.holder.starts_with("pid " + std::to_string(::getpid()) + " (")) << claim.holder;
    EXPECT_NE(claim.holder.find("test_app"), std::string::npos) << claim.holder;
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tavi::test
