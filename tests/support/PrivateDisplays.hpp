#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace tavi::test {

// An X server of the test's own (Xvfb) without a window manager: a window
// mapped without the override-redirect flag stays a child of the root, as
// under a window manager that does not reparent. Once started it takes
// connections and offers XTEST, RANDR and X-Resource, and it never resets
// (its last client leaving changes nothing). Ended with the object.
class PrivateXServer {
public:
    struct Options {
        int width = 1024;
        int height = 768;
        // Xephyr, whose screen changes size through RandR as a laptop's does
        // when a monitor goes, nested in a hidden Xvfb of the object's own;
        // started only where xrandr can read its screen.
        bool resizable = false;
    };

    static std::expected<std::unique_ptr<PrivateXServer>, std::string> start();
    static std::expected<std::unique_ptr<PrivateXServer>, std::string> start(const Options& options);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

    // Sets the screen's size with xrandr, as a user or a monitor unplugged
    // would; whether the root now has that size.
    bool resize(int width, int height);

private:
    PrivateXServer(pid_t pid, pid_t hostPid, std::string display)
        : pid_(pid), hostPid_(hostPid), display_(std::move(display)) {}
    pid_t pid_;
    pid_t hostPid_;  // the hidden server Xephyr shows its screen on; -1 without
    std::string display_;
};

// A display of its own that passes the first connection made to it through
// to a real X server, and the later ones as `others` says: refused at once,
// or passed through until cut(). Ended with the object.
class ForwardingDisplay {
public:
    enum class Others { refused, passedUntilCut };

    static std::expected<std::unique_ptr<ForwardingDisplay>, std::string> start(const std::string& target,
                                                                                Others others);
    ~ForwardingDisplay();
    ForwardingDisplay(const ForwardingDisplay&) = delete;
    ForwardingDisplay& operator=(const ForwardingDisplay&) = delete;

    const std::string& display() const { return display_; }
    // Closes every connection but the first, as a server going away would.
    void cut();

private:
    ForwardingDisplay() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string display_;
};

}  // namespace tavi::test
