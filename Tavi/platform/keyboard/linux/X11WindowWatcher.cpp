#include "Tavi/platform/keyboard/linux/X11WindowWatcher.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"
#include "Tavi/platform/x11/linux/X11Properties.hpp"
#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavi::platform {
namespace {

// A few spans of each client's history (the oldest merged beyond that), and
// a few clients that show nothing now (beyond that, the longest hidden goes).
constexpr std::size_t kShownKept = 4;
constexpr std::size_t kClientsKept = 64;
// Windows followed for their leaving: one lock's locker at a time, and a few probes before it.
constexpr std::size_t kFollowedKept = 8;
// How deep inside a root child a window manager keeps the windows it frames.
constexpr int kFrameDepth = 3;

Logger keyboardLog() { return Logger("keyboard"); }

// The processes the X-Resource extension names behind the client owning the
// id `client` (behind every client when 0), keyed by the id the server gives
// for each client.
std::map<unsigned long, pid_t> clientProcesses(Display* display, unsigned long client) {
    std::map<unsigned long, pid_t> processes;
    XResClientIdSpec spec{client, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return processes;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
        const pid_t pid = XResGetClientPid(&values[i]);
        if (pid > 0) processes.emplace(values[i].spec.client, pid);
    }
    XResClientIdsDestroy(count, values);
    return processes;
}

}  // namespace

X11WindowWatcher::X11WindowWatcher(const std::string& displayName) { start(displayName); }

X11WindowWatcher::~X11WindowWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
    if (followFd_ >= 0) close(followFd_);
    if (display_) closeX11Connection(display_, lost_);
}

std::optional<pid_t> X11WindowWatcher::clientProcess(_XDisplay* display, unsigned long id) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
    const std::map<unsigned long, pid_t> processes = clientProcesses(display, id);
    if (processes.empty()) return std::nullopt;
    return processes.begin()->second;
}

void X11WindowWatcher::start(const std::string& displayName) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) {
        stop("the X server refused a second connection");
        return;
    }
    surviveX11ConnectionLoss(display_, lost_);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    followFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || followFd_ < 0) {
        stop(std::string("no event descriptor: ") + std::strerror(errno));
        return;
    }
    root_ = DefaultRootWindow(display_);
    // Every id a client makes carries its client's bits outside this mask.
    clientBits_ = static_cast<std::uint32_t>(~xcb_get_setup(XGetXCBConnection(display_))->resource_id_mask);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    namesProcesses_ = XResQueryExtension(display_, &eventBase, &errorBase) &&
                      XResQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
    // Events first, then the windows already there: one made or changed in
    // between is found in both, and its events, handled later, win.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
    {
        XErrorTrap trap(display_);                 // a window may go away while we look
        std::map<unsigned long, pid_t> processes;  // by client
        if (namesProcesses_) {
            for (const auto& [base, pid] : clientProcesses(display_, 0)) processes[base & clientBits_] = pid;
        }
        // The windows of other clients inside a root child: the window
        // manager's frame holds them. Followed for their destruction or move.
        const auto findHeld = [&](auto&& self, unsigned long frame, unsigned long window, int depth) -> void {
            const std::optional<WindowTree> tree = queryTree(display_, window);
            if (!tree) return;
            for (const Window child : tree->children) {
                if ((child & clientBits_) != (frame & clientBits_)) {
                    XSelectInput(display_, child, StructureNotifyMask);
                    held_[child] = Held{child & clientBits_, frame};
                } else if (depth + 1 < kFrameDepth) {
                    self(self, frame, child, depth + 1);
                }
            }
        };
        const std::vector<Window> found = queryTree(display_, root_).value_or(WindowTree{}).children;
        for (const Window window : found) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, window, &attributes)) continue;
            // Mapped before we came: since ever, as far as we know.
            children_[window] = RootChild{window & clientBits_, attributes.map_state != IsUnmapped};
            findHeld(findHeld, window, window, 0);
        }
        // Watched first, then looked at: one gone in between is dropped
        // here, one gone later is told by its destruction.
        for (auto it = held_.begin(); it != held_.end();) {
            XWindowAttributes attributes{};
            it = XGetWindowAttributes(display_, it->first, &attributes) ? std::next(it) : held_.erase(it);
        }
        std::lock_guard lock(mutex_);
        const auto known = [&](unsigned long client) {
            if (const auto it = processes.find(client); it != processes.end()) clients_[client].process = it->second;
            update(client, MonoTime::min());
        };
        for (const auto& [window, child] : children_) known(child.client);
        for (const auto& [window, held] : held_) known(held.client);
        dropBeyondBound();
        watching_ = true;
    }
    // A client that connected after the first look at the processes.
    nameShowing();
    // The first look's requests may have met the break.
    if (lost_) {
        stop(kX11ConnectionLost);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

void X11WindowWatcher::stop(const std::string& cause) {
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    // No window can be followed any more: every followed one counts as gone.
    leaving_.emit();
    keyboardLog().error("no window can be told a screen locker's any more: the X window watcher stopped (" + cause +
                        ")");
}

bool X11WindowWatcher::isWatching() {
    std::lock_guard lock(mutex_);
    return watching_;
}

void X11WindowWatcher::run() {
    // A request written to a server that has just gone fails with EPIPE on
    // this thread, which only uses its own connection, rather than end the
    // program with SIGPIPE; the break is then found as any other.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ConnectionNumber(display_);
    std::string cause;
    // Events are read only after poll has found the connection whole (and
    // those queued at start); a break met inside Xlib marks it lost.
    for (bool readable = true; cause.empty();) {
        while (readable && !lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(&event);
            nameShowing();
        }
        // Met in XPending, or in a request made while handling an event.
        if (lost_) {
            cause = kX11ConnectionLost;
            break;
        }
        pollfd fds[3] = {{fd, kX11ConnectionEvents, 0}, {stopFd_, POLLIN, 0}, {followFd_, POLLIN, 0}};
        const int polled = poll(fds, 3, -1);
        readable = polled > 0 && (fds[0].revents & POLLIN);
        if (polled > 0 && (fds[1].revents & POLLIN)) return;
        cause = brokenX11Connection(polled, fds[0].revents).value_or("");
        if (cause.empty() && polled > 0 && (fds[2].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = read(followFd_, &count, sizeof count);
            checkFollowed();
            readable = true;  // the check may have queued events
        }
    }
    stop(cause);
}

std::optional<bool> X11WindowWatcher::mappedNow(unsigned long window) {
    XErrorTrap trap(display_);  // it may be gone already
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display_, window, &attributes) != 0;
    if (!trap.succeeded() || !known) return std::nullopt;
    return attributes.map_state != IsUnmapped;
}

unsigned long X11WindowWatcher::frameHolding(unsigned long parent) {
    XErrorTrap trap(display_);
    for (int depth = 0; depth < kFrameDepth + 1; ++depth) {
        // Only this thread changes the children: looking without the lock is safe.
        if (children_.contains(parent)) return parent;
        const std::optional<WindowTree> tree = queryTree(display_, parent);
        if (!tree) return 0;
        if (tree->parent == root_) return parent;
        parent = tree->parent;
    }
    return 0;
}

bool X11WindowWatcher::watchFramed(unsigned long window) {
    XErrorTrap trap(display_);
    XSelectInput(display_, window, StructureNotifyMask);
    return trap.succeeded();
}

void X11WindowWatcher::nameShowing() {
    std::vector<unsigned long> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(unnamed_);
    }
    for (const unsigned long client : clients) {
        std::optional<pid_t> process;
        {
            XErrorTrap trap(display_);
            process = clientProcess(display_, client);
        }
        if (!process) continue;
        std::lock_guard lock(mutex_);
        const auto found = clients_.find(client);
        if (found != clients_.end() && !found->second.process) found->second.process = process;
    }
}

void X11WindowWatcher::handle(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    // One sent by a client tells what that client says, not what the server did.
    if (event.xany.send_event) return;
    const MonoTime now = BootClock::now();
    // (An event's own window, not XAnyEvent's, which is the root here.)
    if (event.type == UnmapNotify && event.xunmap.event == root_) {
        left(event.xunmap.window, event.xany.serial);
    } else if (event.type == DestroyNotify && event.xdestroywindow.event == root_) {
        left(event.xdestroywindow.window, event.xany.serial);
    } else if (event.type == ReparentNotify && event.xreparent.event == root_ && event.xreparent.parent != root_) {
        left(event.xreparent.window, event.xany.serial);
    }
    switch (event.type) {
        case CreateNotify: {
            const XCreateWindowEvent& created = event.xcreatewindow;
            if (created.parent != root_) return;
            const unsigned long client = created.window & clientBits_;
            // A client with no window left may have gone, its id given to
            // another: ask who makes this one.
            bool ask = false;
            {
                std::lock_guard lock(mutex_);
                ask = namesProcesses_ && !hasWindows(client);
            }
            std::optional<pid_t> process;
            if (ask) {
                XErrorTrap trap(display_);
                process = clientProcess(display_, created.window);
            }
            std::lock_guard lock(mutex_);
            if (ask) noteProcess(client, process);
            // Found by the first look already: as created now, unmapped.
            children_[created.window] = RootChild{client};
            update(client, now);
            updateHeldBy(created.window, now);
            return;
        }
        // Every map counts, whatever the window's size or override-redirect
        // flag: the flag can be set after the map.
        case MapNotify:
        case UnmapNotify: {
            // A framed window's own map or unmap: its frame tells.
            const bool mapped = event.type == MapNotify;
            const Window window = mapped ? event.xmap.window : event.xunmap.window;
            if ((mapped ? event.xmap.event : event.xunmap.event) != root_) return;
            std::lock_guard lock(mutex_);
            auto found = children_.find(window);
            if (found == children_.end()) {
                if (!mapped) return;
                // Its coming to the root was missed: it counts from its map.
                found = children_.emplace(window, RootChild{window & clientBits_}).first;
            }
            found->second.mapped = mapped;
            if (mapped) found->second.mappedAt = now;
            update(found->second.client, now);
            updateHeldBy(window, now);
            return;
        }
        case DestroyNotify: {
            const Window window = event.xdestroywindow.window;
            std::lock_guard lock(mutex_);
            if (const auto found = children_.find(window); found != children_.end()) {
                const unsigned long client = found->second.client;
                children_.erase(found);
                update(client, now);
                updateHeldBy(window, now);  // a frame gone with a window inside: counted as showing
            } else if (const auto held = held_.find(window); held != held_.end()) {
                const unsigned long client = held->second.client;
                held_.erase(held);
                update(client, now);
            }
            return;
        }
        case ReparentNotify: {
            const XReparentEvent& moved = event.xreparent;
            const unsigned long client = moved.window & clientBits_;
            if (moved.parent == root_) {
                // Told through the root and through the window itself: once is enough.
                if (moved.event != root_) return;
                // A window come to the root brings no map state.
                const std::optional<bool> mapped = mappedNow(moved.window);
                std::lock_guard lock(mutex_);
                held_.erase(moved.window);
                if (mapped) {
                    children_[moved.window] = RootChild{client, *mapped, *mapped ? now : MonoTime::min()};
                }
                update(client, now);
                return;
            }
            bool wasRootChild = false;
            bool wasHeld = false;
            {
                std::lock_guard lock(mutex_);
                wasRootChild = children_.contains(moved.window);
                wasHeld = held_.contains(moved.window);
            }
            if (!wasRootChild && !wasHeld) return;  // the window manager's own windows
            // Taken into a frame (or moved to another): from now on the frame's
            // map tells whether this client shows.
            const unsigned long frame = frameHolding(moved.parent);
            const bool followed = wasHeld || watchFramed(moved.window);
            std::lock_guard lock(mutex_);
            if (wasRootChild) {
                children_.erase(moved.window);
                updateHeldBy(moved.window, now);
            }
            if (followed) {
                held_[moved.window] = Held{client, frame};
            } else {
                held_.erase(moved.window);
            }
            update(client, now);
            return;
        }
        default: return;
    }
}

bool X11WindowWatcher::showsNow(unsigned long client) const {
    for (const auto& [window, child] : children_) {
        if (child.client == client && child.mapped) return true;
    }
    for (const auto& [window, held] : held_) {
        if (held.client != client) continue;
        // A frame not found or gone counts as mapped.
        const auto frame = children_.find(held.frame);
        if (frame == children_.end() || frame->second.mapped) return true;
    }
    return false;
}

bool X11WindowWatcher::hasWindows(unsigned long client) const {
    return std::any_of(children_.begin(), children_.end(),
                       [client](const auto& c) { return c.second.client == client; }) ||
           std::any_of(held_.begin(), held_.end(), [client](const auto& h) { return h.second.client == client; });
}

void X11WindowWatcher::update(unsigned long client, MonoTime now) {
    const bool showing = showsNow(client);
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        if (!showing) return;
        found = clients_.emplace(client, ClientHistory{}).first;
    }
    ClientHistory& history = found->second;
    if (history.showing == showing) return;
    history.showing = showing;
    if (showing) {
        history.since = now;
        // Its other connections are told by its process: ask for it (client 0 would ask for every client).
        if (namesProcesses_ && !history.process && client != 0) unnamed_.push_back(client);
        return;
    }
    history.shown.emplace_back(history.since, now);
    if (history.shown.size() > kShownKept) {
        history.shown[1].first = history.shown[0].first;
        history.shown.pop_front();
    }
    dropBeyondBound();
}

void X11WindowWatcher::updateHeldBy(unsigned long frame, MonoTime now) {
    std::vector<unsigned long> clients;
    for (const auto& [window, held] : held_) {
        if (held.frame == frame) clients.push_back(held.client);
    }
    for (const unsigned long client : clients) update(client, now);
}

void X11WindowWatcher::noteProcess(unsigned long client, std::optional<pid_t> process) {
    auto found = clients_.find(client);
    if (found != clients_.end() && process && found->second.process && *found->second.process != *process) {
        // The id was given again: what the process before showed is no client's now, but still
        // its process's. The client had no window left, so shows nothing.
        if (!found->second.shown.empty()) retired_.push_back(std::move(found->second));
        clients_.erase(found);
        found = clients_.end();
    }
    if (found == clients_.end()) {
        if (!process) return;  // nothing to keep
        found = clients_.emplace(client, ClientHistory{}).first;
    }
    // A process the server cannot name (a client already gone) may be the
    // one before: its history stays, and so does the process it names.
    if (process) found->second.process = process;
    dropBeyondBound();
}

void X11WindowWatcher::dropBeyondBound() {
    std::size_t idle =
        retired_.size() + static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(),
                                                                 [](const auto& c) { return !c.second.showing; }));
    while (idle > kClientsKept) {
        // A client that never showed goes first: dropping it loses only its process.
        auto victim = clients_.end();
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->second.showing) continue;
            if (it->second.shown.empty()) {
                victim = it;
                break;
            }
            if (victim == clients_.end() || it->second.shown.back().second < victim->second.shown.back().second) {
                victim = it;
            }
        }
        // Else the history hidden longest, a client's or one left by an id given again.
        const auto retired = std::min_element(retired_.begin(), retired_.end(), [](const auto& a, const auto& b) {
            return a.shown.back().second < b.shown.back().second;
        });
        const bool dropRetired =
            retired != retired_.end() &&
            (victim == clients_.end() ||
             (!victim->second.shown.empty() && retired->shown.back().second < victim->second.shown.back().second));
        const auto& shown = dropRetired ? retired->shown : victim->second.shown;
        if (!shown.empty()) {
            forgotten_ = forgotten_ ? std::pair(std::min(forgotten_->first, shown.front().first),
                                                std::max(forgotten_->second, shown.back().second))
                                    : std::pair(shown.front().first, shown.back().second);
        }
        if (dropRetired) {
            retired_.erase(retired);
        } else {
            clients_.erase(victim);
        }
        --idle;
    }
}

bool X11WindowWatcher::ClientHistory::showedDuring(MonoTime from, MonoTime to) const {
    if (showing && since <= to) return true;
    return std::any_of(shown.begin(), shown.end(),
                       [from, to](const auto& span) { return span.first <= to && from < span.second; });
}

bool X11WindowWatcher::showedDuring(unsigned long client, MonoTime from, MonoTime to,
                                    std::optional<pid_t> process) const {
    // Where histories were dropped they clear nobody.
    if (forgotten_ && forgotten_->first <= to && from < forgotten_->second) return true;
    const auto found = clients_.find(client);
    if (found == clients_.end()) return false;
    const ClientHistory& history = found->second;
    // Another process's history under an id given again.
    if (process && history.process && *process != *history.process) return false;
    return history.showedDuring(from, to);
}

bool X11WindowWatcher::processShowedDuring(pid_t process, MonoTime from, MonoTime to) const {
    const auto its = [process, from, to](const ClientHistory& history) {
        return history.process == process && history.showedDuring(from, to);
    };
    return std::any_of(clients_.begin(), clients_.end(), [&](const auto& c) { return its(c.second); }) ||
           std::any_of(retired_.begin(), retired_.end(), its);
}

void X11WindowWatcher::tellByConnectionAlone(pid_t process) {
    std::lock_guard lock(mutex_);
    toldByConnection_.insert(process);
}

std::uint64_t X11WindowWatcher::follow(unsigned long window) {
    std::uint64_t mark = 0;
    {
        std::lock_guard lock(mutex_);
        // A window looked at again while it stays up is the same following:
        // repeated looks neither grow the list nor push the locker's out.
        const auto same = std::find_if(followed_.begin(), followed_.end(),
                                       [window](const Followed& f) { return f.window == window && !f.left; });
        if (same != followed_.end()) {
            const Followed kept = *same;
            followed_.erase(same);
            followed_.push_back(kept);
            return kept.mark;
        }
        mark = ++marks_;
        followed_.push_back(Followed{mark, window, std::nullopt, false});
        if (followed_.size() > kFollowedKept) followed_.pop_front();
    }
    if (followFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(followFd_, &one, sizeof one);
    }
    return mark;
}

bool X11WindowWatcher::hasLeft(std::uint64_t mark) {
    std::lock_guard lock(mutex_);
    if (!watching_) return true;
    const auto found = std::find_if(followed_.begin(), followed_.end(), [mark](const auto& f) { return f.mark == mark; });
    return found == followed_.end() || found->left;
}

void X11WindowWatcher::checkFollowed() {
    std::vector<unsigned long> windows;
    {
        std::lock_guard lock(mutex_);
        for (const Followed& followed : followed_) {
            if (!followed.from && !followed.left) windows.push_back(followed.window);
        }
    }
    bool anyLeft = false;
    for (const unsigned long window : windows) {
        // Events the server made before this request are from before the
        // window was found; those after it, which come after its reply, count.
        const unsigned long serial = NextRequest(display_);
        const std::optional<bool> mapped = mappedNow(window);
        std::lock_guard lock(mutex_);
        for (Followed& followed : followed_) {
            if (followed.window != window || followed.from || followed.left) continue;
            if (mapped == true) {
                followed.from = serial;
            } else {
                followed.left = true;  // it went before we looked
                anyLeft = true;
            }
        }
    }
    if (anyLeft) leaving_.emit();
}

void X11WindowWatcher::left(unsigned long window, unsigned long serial) {
    bool anyLeft = false;
    {
        std::lock_guard lock(mutex_);
        for (Followed& followed : followed_) {
            if (followed.window != window || followed.left) continue;
            // Not yet checked: it may have left after it was found, which counts.
            if (followed.from && serial < *followed.from) continue;
            followed.left = true;
            anyLeft = true;
        }
    }
    if (anyLeft) leaving_.emit();
}

bool X11WindowWatcher::isNewSince(unsigned long window, MonoTime showingFrom, MonoTime since,
                                  std::optional<pid_t> process) {
    std::lock_guard lock(mutex_);
    if (!watching_) return false;
    // A client that had a window showing then, or whose history from then is
    // lost, is from before the beginning, however it shows itself now.
    showingFrom = std::min(showingFrom, since);
    if (showedDuring(window & clientBits_, showingFrom, since, process)) return false;
    // So is any other client of a process that had one showing then: a program may open more than one
    // connection (Wine one for each thread, a library its own).
    if (process && !toldByConnection_.contains(*process) && processShowedDuring(*process, showingFrom, since)) {
        return false;
    }
    const auto found = children_.find(window);
    // Found mapped but not yet seen mapped here: its map event is still on
    // its way, so it was mapped a moment ago.
    return found == children_.end() || !found->second.mapped || found->second.mappedAt >= since;
}

}  // namespace tavi::platform
