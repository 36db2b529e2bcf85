#include "tests/support/X11MenuProcess.hpp"

#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace tavi::test {
namespace {

// Waits for the process to end, ending it when it takes longer than `bound`.
void reap(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::expected<std::unique_ptr<X11MenuProcess>, std::string> X11MenuProcess::start(const std::string& display) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = TAVI_TEST_X11_MENU;
    std::string displayArgument = display;
    char* argv[] = {program.data(), displayArgument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return std::unexpected(program + ": " + std::strerror(spawned));
    }
    // Its one line, once its window is up and it holds the keyboard (or why not).
    std::string line = readLine(output[0], std::chrono::seconds(20));
    close(output[0]);
    std::unique_ptr<X11MenuProcess> menu(new X11MenuProcess(pid, input[1], 0));
    const std::string prefix = "window ";
    if (line.find('\n') == std::string::npos) return std::unexpected("the menu did not start: " + line);
    line.resize(line.find('\n'));
    if (!line.starts_with(prefix)) return std::unexpected("the menu " + line);
    try {
        menu->window_ = std::stoul(line.substr(prefix.size()));
    } catch (...) {
        return std::unexpected("the menu said: " + line);
    }
    return menu;
}

void X11MenuProcess::quit() {
    if (!running_) return;
    running_ = false;
    close(input_);
    input_ = -1;
    reap(pid_, std::chrono::seconds(10));
}

X11MenuProcess::~X11MenuProcess() { quit(); }

}  // namespace tavi::test
