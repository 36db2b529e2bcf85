#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace tavi::test {

// An X server of the test's own (Xvfb) without a window manager: a window
// mapped without the override-redirect flag stays a child of the root, as
// under a window manager that does not reparent. Ended with the object.
class PrivateXServer {
public:
    static std::expected<std::unique_ptr<PrivateXServer>, std::string> start();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

private:
    PrivateXServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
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
