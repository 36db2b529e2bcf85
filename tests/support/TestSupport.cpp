/*
 * Finds what a test needs from the machine (folders, models, accounts, services) and answers with
 * a reason or an empty value when it is absent, so the macros in the header can skip the test.
 * Variables in the environment win over the paths built in at compile time. The waiting helpers
 * measure against the steady clock, so setting the system time neither shortens nor stretches a
 * wait.
 */
#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavi::test {

namespace fs = std::filesystem;

fs::path sharedDir() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("TAVI_SHARED_DIR"); env && *env) return env;
    return TAVI_SHARED_DIR_DEFAULT;
}

std::string readLine(int fd, std::chrono::milliseconds within) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + within;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        // Waits at most 100 ms at a time so that the loop looks at the clock again even when
        // nothing arrives; a timeout or an interrupted poll just goes round once more.
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;  // it ended
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

bool runProgram(std::vector<std::string> arguments, std::chrono::milliseconds within) {
    if (arguments.empty()) return false;
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which is taken by value so that they are
    // writable and live until the program has been spawned.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const auto until = std::chrono::steady_clock::now() + within;
    int status = 0;
    // With WNOHANG the answer is 0 while the child runs and its id once it has ended, which also
    // reaps it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGTERM);
            // Reaps the ended child, so that no zombie stays behind.
            waitpid(pid, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::expected<PamTestAccount, std::string> pamTestAccount(const std::string& service) {
    const char* user = std::getenv("TAVI_PAM_TEST_USER");
    const char* password = std::getenv("TAVI_PAM_TEST_PASSWORD");
    if (!user || !password) {
        const char* why = std::getenv("TAVI_PAM_TEST_UNAVAILABLE");
        return std::unexpected(std::string("no PAM test account (") +
                               (why ? why : "run the tests through scripts/with-services") + ")");
    }
    const fs::path file = fs::path("/etc/pam.d") / service;
    std::error_code ec;
    // With the error code, a path that cannot be examined reads as absent instead of throwing.
    if (!fs::exists(file, ec)) return std::unexpected(file.string() + " is not installed (run scripts/setup as root)");
    return PamTestAccount{user, password};
}

std::optional<std::string> secretServiceUnavailable() {
    if (std::getenv("TAVI_SECRET_SERVICE")) return std::nullopt;
    const char* why = std::getenv("TAVI_SECRET_SERVICE_UNAVAILABLE");
    return std::string("no private Secret Service (") + (why ? why : "run the tests through scripts/with-services") +
           "); skipping";
}

std::optional<fs::path> sharedModel(const std::string& fileName) {
    fs::path p = sharedDir() / "models" / fileName;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

std::optional<fs::path> sharedFacesDir() {
    fs::path p = sharedDir() / "faces";
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    return std::nullopt;
}

fs::path testToolsDir() {
    if (const char* env = std::getenv("TAVI_TEST_TOOLS"); env && *env) return env;
    return TAVI_TEST_TOOLS_DEFAULT;
}

mode_t permissionsOf(const fs::path& path) {
    // Zeroed first, so that after a failed lstat the test is marked failed and the result is 0.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "tavi-test-XXXXXX").string();
    // Replaces the X's in place, so `templ` holds the real name afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // Takes the error code because a destructor must not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool onCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval, const std::function<bool()>& hopeless) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the condition, so when both hold the answer is false. With a timeout of 0
        // the condition is still checked once.
        if (hopeless && hopeless()) return false;
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace tavi::test
