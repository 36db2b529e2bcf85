#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace tavi::test {

// A program in a process of its own (tests/support/programs/X11MenuProgram.cpp).
// As a full-screen launcher or power menu (an override-redirect window over
// the whole screen, holding the keyboard), for tests that need a client to
// quit and leave its client id to the next one. As a program with an
// ordinary window that later covers the screen through another X connection
// of its own, as a thread of Wine's or a library may. Quit with the object if
// not before.
class X11MenuProcess {
public:
    enum class Shows {
        menu,         // the full-screen menu, holding the keyboard
        windowFirst,  // an ordinary window, managed where a window manager runs
    };

    // Once its window is mapped (and, as the menu, it holds the keyboard), or why not.
    static std::expected<std::unique_ptr<X11MenuProcess>, std::string> start(const std::string& display,
                                                                             Shows shows = Shows::menu);
    ~X11MenuProcess();
    X11MenuProcess(const X11MenuProcess&) = delete;
    X11MenuProcess& operator=(const X11MenuProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Its first window: the menu's, or the ordinary one.
    unsigned long window() const { return window_; }

    // With an ordinary window first, each once the server has done it. Opens
    // another X connection and, through it, covers the root at its size now
    // with an override-redirect window mapped raised and grabs the keyboard
    // on it: that window's id, or why not.
    std::expected<unsigned long, std::string> coverThroughAnotherConnection();
    // Unmaps or maps its ordinary window again.
    bool hideWindow();
    bool showWindow();
    // Closes the connection that made its ordinary window, freeing its client id.
    bool closeFirstConnection();

    // Closes its standard input: it closes its X connections and ends; waits for that.
    void quit();

private:
    X11MenuProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
    // Sends `command` and reads its answer: the line without its end, or why none came.
    std::expected<std::string, std::string> ask(const std::string& command);

    pid_t pid_;
    int input_;   // its standard input; -1 once closed
    int output_;  // its standard output; -1 once closed
    unsigned long window_ = 0;
    bool running_ = true;
};

}  // namespace tavi::test
