/*
 * Starts X servers for tests and puts a forwarding socket in front of one. PrivateXServer spawns
 * Xvfb, or Xephyr inside a hidden Xvfb, learns the display number through a pipe, and hands the
 * object out only once a connection and the needed extensions have been checked. ForwardingDisplay
 * listens on its own display number, and a single thread copies bytes between each accepted client
 * and the target server. Other threads steer that thread through one-byte messages on a pipe: "c"
 * cuts the later connections, "x" ends the loop.
 */
#include "tests/support/PrivateDisplays.hpp"

#include "Tavi/platform/x11/linux/X11Properties.hpp"
#include "tests/support/TestSupport.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tavi::test {
namespace {

// The abstract socket an X server of display number `number` listens on,
// which Xlib tries first.
sockaddr_un xSocket(int number, socklen_t& length) {
    // The first byte of sun_path stays zero, which is what makes the name abstract, and the length
    // must stop at the last character because every byte counted belongs to the name. For display
    // 700 the path has 19 characters, so the length is the offset of sun_path plus 20.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

struct StartedServer {
    pid_t pid;
    std::string display;
};

// Blocks until the process has exited and is reaped, so it leaves no zombie. The pid must be a
// child that nobody has waited for yet.
void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Starts the X server `arguments` name on a display it picks itself, which
// it writes to descriptor 3 (-displayfd) once it accepts clients. It never
// resets: an X server resets when its last client leaves and drops every
// client whose connection it had taken but not yet set up, so a test that
// connected just as another client (such as xrandr) left found no server.
std::expected<StartedServer, std::string> startServer(std::vector<std::string> arguments, char** environment) {
    const std::string program = arguments.front();
    // Inserted after the program's name, so argv[0] stays first and the caller's own options
    // follow.
    arguments.insert(arguments.begin() + 1, {"-displayfd", "3", "-nolisten", "tcp", "-noreset"});
    std::vector<char*> argv;
    // These pointers refer to the strings in `arguments`, which must not change again before the
    // spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy by now. Were this one left open, the pipe would never reach end
    // of file when the server exits early, and the read below could only end by its timeout.
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        // posix_spawnp returns the error number itself and does not report it through errno.
        if (spawned == ENOENT) return std::unexpected(program + " is not installed");
        return std::unexpected(program + ": " + std::strerror(spawned));
    }
    std::string number = readLine(ready[0], std::chrono::seconds(20));
    close(ready[0]);
    // The newline marks a complete number. Without it the digits may be cut short, so the server
    // counts as not started and is ended here, since no object owns it yet.
    if (number.find('\n') == std::string::npos) {
        stop(pid);
        return std::unexpected(program + " did not start");
    }
    number.resize(number.find('\n'));
    return StartedServer{pid, ":" + number};
}

// Why the X server on `display` cannot serve the tests yet: it takes no
// connection, or lacks an extension they use (XTEST to type, RANDR to resize,
// X-Resource to name a client's process). Checked before any test connects,
// so a server short of these fails its start with the reason rather than a
// later assertion without one.
std::optional<std::string> unready(const std::string& display) {
    Display* connection = nullptr;
    // The server may not take the first attempt, so the lambda retries and keeps the connection
    // that succeeded for the extension queries below.
    pollUntil([&] { return (connection = XOpenDisplay(display.c_str())) != nullptr; }, std::chrono::seconds(10),
              std::chrono::milliseconds(20));
    if (!connection) return "the X server on " + display + " took no connection";
    std::string missing;
    for (const char* extension : {"XTEST", "RANDR", "X-Resource"}) {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(connection, extension, &opcode, &event, &error)) missing += std::string(" ") + extension;
    }
    XCloseDisplay(connection);
    if (!missing.empty()) return "the X server on " + display + " lacks" + missing;
    return std::nullopt;
}

// Takes what follows the last colon; std::stoi stops at the first character that is no digit, so
// ":99.1" gives 99. No colon, or nothing numeric after it, gives -1.
int displayNumber(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return -1;
    try {
        return std::stoi(display.substr(colon + 1));
    } catch (...) {
        return -1;
    }
}

}  // namespace

std::expected<std::unique_ptr<PrivateXServer>, std::string> PrivateXServer::start() { return start(Options{}); }

std::expected<std::unique_ptr<PrivateXServer>, std::string> PrivateXServer::start(const Options& options) {
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    if (!options.resizable) {
        auto started = startServer({"Xvfb", "-screen", "0", size + "x24"}, environ);
        if (!started) return std::unexpected(started.error());
        // From here the object owns the process, so the early return below ends the server through
        // the destructor.
        auto server = std::unique_ptr<PrivateXServer>(new PrivateXServer(started->pid, -1, started->display));
        if (auto why = unready(server->display())) return std::unexpected(*why);
        return server;
    }
    // Xephyr's window, and so its screen, may be larger than its host's.
    auto host = startServer({"Xvfb", "-screen", "0", "1920x1200x24"}, environ);
    if (!host) return std::unexpected("the hidden server for Xephyr: " + host.error());
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        // The inherited DISPLAY is left out because a lookup normally finds the first entry of a
        // name, which would send Xephyr to the user's display and not to the hidden one.
        if (!std::string_view(*variable).starts_with("DISPLAY=")) variables.emplace_back(*variable);
    }
    variables.push_back("DISPLAY=" + host->display);
    std::vector<char*> environment;
    // Pointers are taken only after the last string is added, because growing the vector moves the
    // strings and would leave earlier pointers dangling.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    auto nested = startServer({"Xephyr", "-resizeable", "-screen", size}, environment.data());
    if (!nested) {
        // No object owns the hidden server yet, so it has to be stopped by hand on this path.
        stop(host->pid);
        return std::unexpected(nested.error());
    }
    auto server = std::unique_ptr<PrivateXServer>(new PrivateXServer(nested->pid, host->pid, nested->display));
    if (auto why = unready(server->display())) return std::unexpected(*why);
    // Its size is changed with xrandr, which must be able to read the screen.
    if (!runProgram({"xrandr", "-d", server->display(), "-q"}, std::chrono::seconds(10))) {
        return std::unexpected("xrandr cannot read the screen of " + server->display() + " (is xrandr installed?)");
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    // Xephyr is a client of the hidden server, so it is ended before the server it draws on.
    stop(pid_);
    // The check matters: kill() with -1 would signal every process this user may signal.
    if (hostPid_ > 0) stop(hostPid_);
}

bool PrivateXServer::resize(int width, int height) {
    // xrandr returns once the server has answered; a stuck one is ended.
    if (!runProgram({"xrandr", "-d", display_, "-s", std::to_string(width) + "x" + std::to_string(height)},
                    std::chrono::seconds(10))) {
        return false;
    }
    // A new connection, so that nothing cached from before the change answers.
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return false;
    const std::optional<platform::WindowGeometry> root = platform::windowGeometry(display, DefaultRootWindow(display));
    XCloseDisplay(display);
    // The result rests on the size the root really has, since xrandr finishing well does not by
    // itself prove that the requested size was applied.
    return root && root->width == static_cast<unsigned int>(width) && root->height == static_cast<unsigned int>(height);
}

// Shared between the owner's thread and the forwarding thread. `pairs` changes only in run() while
// the thread lives and in the destructor after the join, which is why run() may read it without
// the lock; `cutting` is set by cut() and read by run() under the mutex.
struct ForwardingDisplay::Impl {
    int listener = -1;
    int target = -1;
    Others others = Others::refused;
    int stopPipe[2] = {-1, -1};
    std::mutex mutex;
    std::vector<std::pair<int, int>> pairs;  // client side, server side; the first is never cut
    bool cutting = false;
    std::thread thread;

    void run();
    // Answers a connection's setup as a server with no room for it does.
    static void refuse(int client);
    // Erasing moves every later pair down by one, so an index or poll entry computed before the
    // call no longer matches.
    void closePair(std::size_t index) {
        close(pairs[index].first);
        close(pairs[index].second);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(index));
    }
};

std::expected<std::unique_ptr<ForwardingDisplay>, std::string> ForwardingDisplay::start(const std::string& target,
                                                                                        Others others) {
    const int targetNumber = displayNumber(target);
    if (targetNumber < 0) return std::unexpected("not a local display: " + target);
    std::unique_ptr<ForwardingDisplay> display(new ForwardingDisplay());
    display->impl_ = std::make_unique<Impl>();
    Impl& impl = *display->impl_;
    impl.target = targetNumber;
    impl.others = others;
    // Tries 700 to 799 and stops at the first number that can be bound; one already in use fails
    // in bind() and its socket is closed.
    for (int number = 700; number < 800 && impl.listener < 0; ++number) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const sockaddr_un address = xSocket(number, length);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
            impl.listener = fd;
            display->display_ = ":" + std::to_string(number);
        } else {
            close(fd);
        }
    }
    if (impl.listener < 0) return std::unexpected(std::string("no free display number"));
    if (pipe2(impl.stopPipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe"));
    // The thread keeps a reference to the Impl, which lives on the heap, so its address holds when
    // the owning pointer is handed to the caller.
    impl.thread = std::thread([&impl] { impl.run(); });
    return display;
}

ForwardingDisplay::~ForwardingDisplay() {
    if (!impl_) return;
    // start() can fail before the pipe or the thread exists; then this write fails on descriptor
    // -1 and there is nothing to join. Otherwise the join must come before the closing below,
    // because run() uses these descriptors until it returns.
    [[maybe_unused]] auto written = write(impl_->stopPipe[1], "x", 1);
    if (impl_->thread.joinable()) impl_->thread.join();
    while (!impl_->pairs.empty()) impl_->closePair(0);
    for (int fd : {impl_->listener, impl_->stopPipe[0], impl_->stopPipe[1]}) {
        if (fd >= 0) close(fd);
    }
}

void ForwardingDisplay::cut() {
    {
        // The flag is set before the byte is written, so the thread finds it when it wakes. The
        // closing itself happens in run(), and cut() returns without waiting for it.
        std::lock_guard lock(impl_->mutex);
        impl_->cutting = true;
    }
    [[maybe_unused]] auto written = write(impl_->stopPipe[1], "c", 1);
}

void ForwardingDisplay::Impl::refuse(int client) {
    // A stream may deliver the bytes in pieces, so this reads until `size` have come; end of file
    // or an error gives false.
    const auto readAll = [client](unsigned char* into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = read(client, into + got, size - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    unsigned char setup[12];
    if (!readAll(setup, sizeof setup)) return;
    // The first byte of an X setup request tells the client's byte order, "l" for little-endian,
    // and the reply must use the same one.
    const bool little = setup[0] == 'l';
    const auto word = [little](const unsigned char* at) {
        return little ? at[0] | (at[1] << 8) : (at[0] << 8) | at[1];
    };
    const auto padded = [](int size) { return static_cast<std::size_t>((size + 3) & ~3); };
    // The authorization name and data are each padded to four bytes. With lengths 18 and 16 that
    // is 20 + 16 = 36 bytes, which are read so that the whole request is consumed before the
    // reply.
    std::vector<unsigned char> authorization(padded(word(setup + 6)) + padded(word(setup + 8)));
    if (!authorization.empty() && !readAll(authorization.data(), authorization.size())) return;
    const std::string reason = "Maximum number of clients reached";
    std::vector<unsigned char> reply(8 + padded(static_cast<int>(reason.size())), 0);
    // Writes a 16-bit value in the client's order: 11 becomes the bytes 11, 0 for a little-endian
    // client and 0, 11 otherwise.
    const auto putWord = [&](std::size_t at, std::size_t value) {
        reply[at + (little ? 0 : 1)] = static_cast<unsigned char>(value & 0xFF);
        reply[at + (little ? 1 : 0)] = static_cast<unsigned char>(value >> 8);
    };
    reply[0] = 0;  // failed
    reply[1] = static_cast<unsigned char>(reason.size());
    putWord(2, 11);
    putWord(4, 0);
    // The length counts four-byte units after the 8-byte header. The reason has 33 characters,
    // padded to 36, so the reply is 44 bytes and this field is 9.
    putWord(6, (reply.size() - 8) / 4);
    std::memcpy(reply.data() + 8, reason.data(), reason.size());
    [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

void ForwardingDisplay::Impl::run() {
    // Counts accepted connections and never goes down, so under Others::refused a later client is
    // refused even after the first one has left.
    int accepted = 0;
    while (true) {
        // Rebuilt on every turn with a fixed layout: entry 0 is the pipe, 1 the listener, and pair
        // i has its client at 2 + 2i and its server at 3 + 2i.
        std::vector<pollfd> fds{{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& [client, server] : pairs) {
            fds.push_back({client, POLLIN, 0});
            fds.push_back({server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            char what = 'x';
            if (read(stopPipe[0], &what, 1) != 1 || what == 'x') return;
            // Index 1 is closed repeatedly because each erase moves the next pair into it; index 0
            // is left alone.
            std::lock_guard lock(mutex);
            while (cutting && pairs.size() > 1) closePair(1);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (accepted++ > 0 && others == Others::refused) {
                refuse(client);
                close(client);
                continue;
            }
            const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            const sockaddr_un address = xSocket(target, length);
            if (connect(server, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
                close(server);
                close(client);
                continue;
            }
            std::lock_guard lock(mutex);
            pairs.emplace_back(client, server);
            // `fds` was built before this pair existed and has no entries for it, so the loop must
            // poll again before looking at the pairs.
            continue;
        }
        std::lock_guard lock(mutex);
        bool closed = false;  // the indexes moved: poll again
        for (std::size_t i = 0; i < pairs.size() && !closed; ++i) {
            for (int side = 0; side < 2 && !closed; ++side) {
                // For pair 1 the server side is entry 2 + 2 + 1 = 5.
                const short revents = fds[2 + 2 * i + static_cast<std::size_t>(side)].revents;
                if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = side == 0 ? pairs[i].first : pairs[i].second;
                const int to = side == 0 ? pairs[i].second : pairs[i].first;
                char buffer[65536];
                // A hang-up also leads here, so bytes still queued are forwarded first; the pair
                // is closed once read() returns 0 or fails.
                const ssize_t got = read(from, buffer, sizeof buffer);
                bool ok = got > 0;
                for (ssize_t sent = 0; ok && sent < got;) {
                    // send() may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns
                    // a vanished peer into an error, where SIGPIPE would by default end the test
                    // process.
                    const ssize_t n = send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                    ok = n > 0;
                    sent += n;
                }
                if (!ok) {
                    closePair(i);
                    closed = true;
                }
            }
        }
    }
}

}  // namespace tavi::test
