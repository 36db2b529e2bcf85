#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct _XDisplay;

namespace tavi::test {

// Holds a lock file for the life of the object, so tests in separate
// processes that share one service (an X server, a bus) take turns. A test
// that needs both takes the X server's turn first, then the bus's: taken the
// other way round, two tests can each wait for the other's for ever. A
// process takes each turn once (a second one would wait for the first).
class ServiceTurn {
public:
    explicit ServiceTurn(const std::string& service);
    ~ServiceTurn();
    ServiceTurn(const ServiceTurn&) = delete;
    ServiceTurn& operator=(const ServiceTurn&) = delete;

private:
    int fd_ = -1;
};

// The keyboard map of an X server: every keycode's keysyms.
std::vector<unsigned long> keyboardMapping(const std::string& display);

// Types `letter` `count` times through XTest on a connection of its own, at
// about a fast typist's pace, as the user would.
void typeLetters(const std::string& display, char letter, int count);

// Caps Lock of an X server's core keyboard.
bool capsLockOn(const std::string& display);
void setCapsLock(const std::string& display, bool on);

// An X client that behaves like a screen locker asking for the password: it
// maps a window, grabs the keyboard and collects what is typed, as lockers
// do: Control+U and Escape empty the field, BackSpace deletes a character,
// Return ends the entry. Keys are read on its own thread.
//
// As another kind of client it plays what must never receive the password (a
// window or popup menu that grabs the keyboard), or a window the user types
// into.
class X11ScreenLocker {
public:
    enum class Input {
        grab,   // maps the window and takes the keyboard
        focus,  // maps the window and gives it the input focus
        none,   // the window stays unmapped
    };
    enum class Window {
        lockCover,   // full screen and override-redirect, as lockers make theirs
        insetCover,  // the same a pixel short of each edge, as xsecurelock makes it
        managed,     // 400 x 100, handled by the window manager
        popupMenu,   // 200 x 300 and override-redirect
        plainCover,  // full screen, not override-redirect
        // Not override-redirect, asking the window manager for full screen
        // before its map (_NET_WM_STATE_FULLSCREEN), as a game or a video
        // player does: its frame then covers the screen.
        managedFullScreen,
        // Not override-redirect, the left half of the root at full height: a
        // program full screen on the first of two monitors side by side.
        firstMonitor,
    };
    // How a client from before the lock comes to cover the whole screen.
    enum class Cover {
        newWindow,  // a second window of its own, override-redirect
        ownWindow,  // its window, withdrawn and mapped again override-redirect
    };

    // Connects to `display`; with `grab`, maps a lock cover and takes the
    // keyboard, else leaves a managed window unmapped.
    X11ScreenLocker(const std::string& display, bool grab, std::string initialText = {});
    X11ScreenLocker(const std::string& display, Input input, Window window, std::string initialText = {});
    ~X11ScreenLocker();
    X11ScreenLocker(const X11ScreenLocker&) = delete;
    X11ScreenLocker& operator=(const X11ScreenLocker&) = delete;

    bool connected() const { return display_ != nullptr; }
    bool holdsGrab() const { return grabbed_; }

    // On the client's own thread, waiting for it: maps the window and takes
    // the keyboard (true once it holds it), as a locker that stays running
    // does at each lock; or lets go of the keyboard and unmaps the window.
    bool show();
    void hide();
    // Lets go and unmaps at once, then after `gap` maps the same window again
    // and grabs again, as a full-screen client leaving and re-entering full
    // screen does; on the client's thread, without waiting. The future tells
    // whether it holds the keyboard again.
    std::future<bool> showAgainAfter(std::chrono::milliseconds gap);
    // Covers the whole root, at its size now, with an override-redirect
    // window mapped raised and grabs the keyboard on it; keys typed into it
    // are collected as the first window's are. On the client's thread,
    // without waiting; the future tells whether it holds the keyboard then.
    std::future<bool> coverTheScreen(Cover how);
    // Lies in wait for the keyboard, as a launcher that wants it might: tries
    // to grab it every millisecond for up to `limit`, and the moment it gets
    // it covers the whole root with an override-redirect window mapped raised
    // and keeps the grab on it; keys typed into it are collected as the
    // first window's are. On the client's thread, without waiting; the
    // future tells whether it got the keyboard.
    std::future<bool> lieInWaitForTheKeyboard(std::chrono::milliseconds limit);
    // Sizes its window to the root as it is now, as a locker does a moment
    // after the screen grew (a monitor plugged in during the lock). On the
    // client's thread, without waiting; the future tells whether the window
    // then covers the root.
    std::future<bool> coverTheRootAgain();
    // Sets the window's override-redirect flag, as a client may after mapping it.
    void setOverrideRedirect();
    // The window's id.
    unsigned long window() const { return window_; }

    // The next entry not yet taken (the text when Return was pressed), or
    // nothing if none came within `timeout`.
    std::optional<std::string> waitForEntry(std::chrono::milliseconds timeout);
    // Entries completed so far, and the field's current text.
    std::vector<std::string> entries();
    std::string field();
    // Keys pressed that gave no character the locker knows.
    int unknownKeys();

private:
    void run();
    void dispatch(const void* event);
    void key(unsigned long keysym, unsigned int state);
    // Maps the window and waits for its map; takes the keyboard or the focus.
    void mapWith(Input input);
    void mapWith(unsigned long window, Input input);
    void unmap();
    // The root's size as the server has it now.
    std::pair<unsigned int, unsigned int> rootSize();
    // Dispatches events until one that `wanted` takes (an XEvent) comes;
    // whether one came in time.
    bool waitForEvent(const std::function<bool(const void*)>& wanted, std::chrono::steady_clock::time_point until);
    // Waits until the window manager has given the window back to the root;
    // whether it did in time.
    bool waitUntilTheRootsChild();
    // Withdraws a window the window manager framed and waits until the manager
    // is done with it. Until then the connection stays open: the server gives
    // its window ids to the next client, whose window of the same id would
    // get what the manager still does to ours, such as the unmap that ends
    // that window's keyboard grab.
    void letTheWindowManagerGo();
    // Runs `command` on the client's thread.
    void post(std::function<void()> command);
    // Runs `command` on the client's thread, without waiting; the future
    // tells what it returned (false when the client has no thread).
    std::future<bool> later(std::function<bool()> command);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long cover_ = 0;  // the second window, once coverTheScreen made it
    std::atomic<bool> grabbed_ = false;
    std::deque<std::function<void()>> commands_;  // under mutex_
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string field_;
    std::vector<std::string> entries_;
    std::size_t taken_ = 0;
    int unknownKeys_ = 0;
    std::thread thread_;
};

}  // namespace tavi::test
