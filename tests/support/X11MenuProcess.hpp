#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace tavi::test {

// A full-screen launcher or power menu in a process of its own (an
// override-redirect window over the whole screen, holding the keyboard), for
// tests that need a client to quit and leave its client id to the next one.
// Quit with the object if not before.
class X11MenuProcess {
public:
    // Once its window is mapped and it holds the keyboard, or why not.
    static std::expected<std::unique_ptr<X11MenuProcess>, std::string> start(const std::string& display);
    ~X11MenuProcess();
    X11MenuProcess(const X11MenuProcess&) = delete;
    X11MenuProcess& operator=(const X11MenuProcess&) = delete;

    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }
    // Closes its standard input: it closes its X connection and ends; waits for that.
    void quit();

private:
    X11MenuProcess(pid_t pid, int input, unsigned long window) : pid_(pid), input_(input), window_(window) {}
    pid_t pid_;
    int input_;  // its standard input; -1 once closed
    unsigned long window_;
    bool running_ = true;
};

}  // namespace tavi::test
