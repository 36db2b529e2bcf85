#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Signal.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct _XDisplay;

namespace tavi::platform {

// Which X clients had a window showing, and when: learnt from the root
// window's structure events on a connection and thread of its own, for the
// object's whole life (what was mapped before it started counts as showing
// since ever).
//
// A client shows while any window of its is mapped as a child of the root,
// whatever its size or override-redirect flag, or while the window manager's
// frame holding one of its windows is mapped (a managed window lives inside
// a frame whose id is the window manager's). A client is the bits of a
// window id outside the server's resource mask. Where the X-Resource
// extension (1.2 or later) names the process behind a client, each client's
// process is kept from the moment it shows a window: a new process under an
// id given again starts a history of its own, and the history left under the
// id stays its process's, so that a process's other connections can be told
// by it.
//
// The record stays bounded: a few spans per client (the oldest merged), and
// a few histories that show nothing now, of clients or of ids given again
// (the longest hidden dropped). Whatever was merged or dropped counts as
// showing then, for every client.
//
// A root child can also be followed: from the moment follow() returns, its
// unmapping or destruction is heard, and observers are told at once.
class X11WindowWatcher {
public:
    // Connects to `displayName`, or to $DISPLAY when empty. When it cannot
    // watch, or stops later, it says so once as an error in the "keyboard" log.
    explicit X11WindowWatcher(const std::string& displayName);
    ~X11WindowWatcher();
    X11WindowWatcher(const X11WindowWatcher&) = delete;
    X11WindowWatcher& operator=(const X11WindowWatcher&) = delete;

    // Whether `window`, a child of the root found mapped just now, is new
    // since `since`: mapped then or later, by a client that had no window
    // showing at any moment from `showingFrom` to `since`, of a process none
    // of whose clients had one showing then. `process` is the process the
    // server names now for the window's client (none where it cannot tell,
    // and then the client alone counts): a history left under the same id by
    // another process is not this client's.
    // False once the watcher has stopped.
    bool isNewSince(unsigned long window, MonoTime showingFrom, MonoTime since, std::optional<pid_t> process);

    // Clients of `process` are told by their connection alone, whatever its
    // other connections showed (a test that plays lockers and programs from
    // before the lock in one process).
    void tellByConnectionAlone(pid_t process);

    bool isWatching();

    // The client that owns `id`: the bits of the id outside the server's resource mask.
    unsigned long clientOf(unsigned long id) const { return id & clientBits_; }

    // Follows `window`, a child of the root found mapped a moment ago: a mark
    // for hasLeft(). Only the last few followed windows are kept; a window
    // followed again before it left keeps its mark.
    std::uint64_t follow(unsigned long window);
    // Whether the window followed under `mark` was unmapped, destroyed or
    // taken from the root since it was followed (or already was, or is no
    // longer kept, or the watcher stopped).
    bool hasLeft(std::uint64_t mark);
    // Calls `handler` on the watcher's thread each time a followed window leaves.
    Subscription observeLeaving(std::function<void()> handler) { return leaving_.connect(std::move(handler)); }

    // The process behind the client that owns `id`, as `display`'s server
    // names it through the X-Resource extension; none for a client it cannot
    // name (a remote one) or a server without the extension. One round trip.
    static std::optional<pid_t> clientProcess(_XDisplay* display, unsigned long id);

private:
    // A child of the root as its structure events describe it.
    struct RootChild {
        unsigned long client = 0;
        bool mapped = false;
        MonoTime mappedAt = MonoTime::min();  // its last map
    };
    // A window the window manager took from the root into a frame.
    struct Held {
        unsigned long client = 0;
        unsigned long frame = 0;  // the root's child holding it; 0 when not found (counts as mapped)
    };
    // When a client had a window showing.
    struct ClientHistory {
        bool showing = false;
        MonoTime since = MonoTime::min();
        std::deque<std::pair<MonoTime, MonoTime>> shown;  // [from, to)
        std::optional<pid_t> process;

        // Whether it had a window showing at any moment from `from` to `to`.
        bool showedDuring(MonoTime from, MonoTime to) const;
    };

    // A window followed for its leaving.
    struct Followed {
        std::uint64_t mark = 0;
        unsigned long window = 0;
        // The serial of the request that found it mapped: events from before it do not count.
        std::optional<unsigned long> from;
        bool left = false;
    };

    void start(const std::string& displayName);
    // Checks windows followed since the last check, on the watcher's connection.
    void checkFollowed();
    // `window` left the root's children with the event of `serial`.
    void left(unsigned long window, unsigned long serial);
    void run();
    // The watcher is gone: no window can be told new any more. Logged once.
    void stop(const std::string& cause);
    void handle(const void* event);
    // Asks the server for the process of each client that began showing unnamed.
    void nameShowing();

    // Round trips, made outside the lock (only the watcher thread changes the record).
    // A window come to the root from elsewhere: its map state, or none when gone.
    std::optional<bool> mappedNow(unsigned long window);
    // The root's child that holds `parent` (itself, or an ancestor); 0 if not found.
    unsigned long frameHolding(unsigned long parent);
    // Watches `window` inside a frame for its destruction or its move; false when it is gone.
    bool watchFramed(unsigned long window);

    // Under mutex_.
    bool showsNow(unsigned long client) const;
    void update(unsigned long client, MonoTime now);
    void updateHeldBy(unsigned long frame, MonoTime now);
    // Whether `client` has a window of its own known to us (its id cannot have been given again).
    bool hasWindows(unsigned long client) const;
    // `client` is the process `process` now: another process's history under its id goes.
    void noteProcess(unsigned long client, std::optional<pid_t> process);
    void dropBeyondBound();
    bool showedDuring(unsigned long client, MonoTime from, MonoTime to, std::optional<pid_t> process) const;
    // Whether any client of `process`, with its id now or given again since,
    // showed a window at any moment from `from` to `to`.
    bool processShowedDuring(pid_t process, MonoTime from, MonoTime to) const;

    _XDisplay* display_ = nullptr;  // the watcher thread's own
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    unsigned long root_ = 0;
    unsigned long clientBits_ = 0;  // the bits of an id that name its client
    bool namesProcesses_ = false;   // the server has X-Resource 1.2 or later
    int stopFd_ = -1;
    int followFd_ = -1;  // wakes the thread to check a window followed
    std::thread thread_;
    Signal<> leaving_;

    std::mutex mutex_;
    bool watching_ = false;
    std::map<unsigned long, RootChild> children_;
    std::map<unsigned long, Held> held_;
    std::map<unsigned long, ClientHistory> clients_;
    // The histories of processes whose client ids went to other processes since.
    std::deque<ClientHistory> retired_;
    // Clients that began showing with no process known, to ask for it outside the lock.
    std::vector<unsigned long> unnamed_;
    // The span of the histories dropped to bound memory: any client may have
    // shown a window then.
    std::optional<std::pair<MonoTime, MonoTime>> forgotten_;
    std::set<pid_t> toldByConnection_;
    std::deque<Followed> followed_;
    std::uint64_t marks_ = 0;
};

}  // namespace tavi::platform
