/*
 * Starts a helper program with pipes on its standard input and output and drives it with one-line
 * commands. The start reads the program's first line, which carries a window id; later commands go
 * through ask, which writes one and waits for its answer before returning, so requests and answers
 * stay paired. The object owns its two pipe ends and the process: quitting closes the pipes first
 * and then reaps the process, and the destructor does the same if nobody quit earlier.
 */
#include "tests/support/X11MenuProcess.hpp"

#include "tests/support/TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
    // Zero means the process is still running; its pid, or -1 on an error, ends the loop. The
    // second waitpid, after SIGKILL, collects the killed process so that no zombie stays.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Writes `line` whole to a pipe; a program that has ended makes it fail
// rather than end this process with SIGPIPE.
bool send(int fd, const std::string& line) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    // SIGPIPE from a write goes to the writing thread, so blocking it in this thread is enough. It
    // must be blocked before the write, or its default action would end the process.
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int error = errno;
    if (!sent && error == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);  // the one this write raised, pending while blocked
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The signal calls above may change errno, and ask reports it when this returns false.
    errno = error;
    return sent;
}

// A line "window <id>": the id, or what the program said instead.
std::expected<unsigned long, std::string> windowIn(const std::string& line) {
    const std::string prefix = "window ";
    // "window 4194305" gives 4194305: stoul reads what follows the 7 characters of the prefix as
    // decimal. It throws when no number is there or the number is too large.
    if (!line.starts_with(prefix)) return std::unexpected("the program " + line);
    try {
        return std::stoul(line.substr(prefix.size()));
    } catch (...) {
        return std::unexpected("the program said: " + line);
    }
}

}  // namespace

std::expected<std::unique_ptr<X11MenuProcess>, std::string> X11MenuProcess::start(const std::string& display,
                                                                                  Shows shows) {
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
    // The copies made as descriptors 0 and 1 lack the close-on-exec flag, so they survive the exec
    // while the original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = TAVI_TEST_X11_MENU;
    std::string displayArgument = display;
    std::string mode = "window-first";
    // For the menu the third entry is already null and ends the list, so the display is the
    // program's only argument.
    char* argv[] = {program.data(), displayArgument.data(), shows == Shows::windowFirst ? mode.data() : nullptr,
                    nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // With this end still open here, reading would never meet end of file once the program has
    // ended.
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return std::unexpected(program + ": " + std::strerror(spawned));
    }
    // From here the object owns both ends and the pid, so the early returns below also quit and
    // reap the program. The empty command makes ask read without writing.
    std::unique_ptr<X11MenuProcess> started(new X11MenuProcess(pid, input[1], output[0]));
    // Its first line, once its window is up (and the menu holds the keyboard), or why not.
    const auto said = started->ask({});
    if (!said) return std::unexpected("the program did not start: " + said.error());
    const auto window = windowIn(*said);
    if (!window) return std::unexpected(window.error());
    started->window_ = *window;
    return started;
}

std::expected<std::string, std::string> X11MenuProcess::ask(const std::string& command) {
    if (!running_) return std::unexpected(std::string("it has quit"));
    if (!command.empty() && !send(input_, command + "\n")) {
        return std::unexpected("it took no command: " + std::string(std::strerror(errno)));
    }
    // It writes one line for each command and nothing else meanwhile.
    std::string line = readLine(output_, std::chrono::seconds(20));
    if (line.find('\n') == std::string::npos) return std::unexpected("no answer: " + line);
    line.resize(line.find('\n'));
    return line;
}

std::expected<unsigned long, std::string> X11MenuProcess::coverThroughAnotherConnection() {
    const auto said = ask("cover");
    if (!said) return std::unexpected(said.error());
    return windowIn(*said);
}

// An error compares unequal to the text just as another answer does, so false covers both.
bool X11MenuProcess::hideWindow() { return ask("hide") == "hidden"; }

bool X11MenuProcess::showWindow() { return ask("show") == "shown"; }

bool X11MenuProcess::closeFirstConnection() { return ask("close") == "closed"; }

void X11MenuProcess::quit() {
    if (!running_) return;
    // Cleared first, so that a second call, such as the destructor's after an explicit quit,
    // neither closes descriptors nor waits again.
    running_ = false;
    close(input_);
    close(output_);
    input_ = -1;
    output_ = -1;
    reap(pid_, std::chrono::seconds(10));
}

X11MenuProcess::~X11MenuProcess() { quit(); }

}  // namespace tavi::test
