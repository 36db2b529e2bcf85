/*
 * Plays a screen locker as an X client: it makes a window, takes the keyboard and collects what is
 * typed into a text field, storing an entry at each Return. The constructor sets up the window and
 * then starts a thread that alone uses the display connection until the destructor joins it. Other
 * threads queue commands and wake it with a byte through a pipe; some methods wait for the result
 * and others return a future. The mutex guards the command queue and the typed text, which the
 * keyboard handling fills and the getters copy out.
 */
#include "tests/support/X11ScreenLocker.hpp"

#include "Tavi/platform/x11/linux/X11Properties.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tavi::test {
namespace {

// The leading byte tells the length and each later byte carries six bits. U+00E9 gives 0xC3 (0xC0
// | 3) and 0xA9 (0x80 | 0x29); U+20AC gives 0xE2 0x82 0xAC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Drops the last UTF-8 character.
void popCharacter(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have the top bits 10, so removal goes on until a byte that starts a
        // character is gone. For 0xC3 0xA9, 0xA9 goes first and the loop stops after 0xC3. Empty
        // text stays empty.
        if ((byte & 0xC0) != 0x80) break;
    }
}

}  // namespace

ServiceTurn::ServiceTurn(const std::string& service) {
    std::string name = "/tmp/tavi-test-turn-";
    // Names that differ only in punctuation share a file, and so a turn: "a.b" and "a-b" both end
    // in "a_b".
    for (char c : service) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until every other holder, in this process or another, has let go. The lock belongs to
    // the open file, so close-on-exec keeps a program started meanwhile from holding it on.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
}

ServiceTurn::~ServiceTurn() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

std::vector<unsigned long> keyboardMapping(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return {};
    int minKeycode, maxKeycode, per;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per);
    // One flat list, `per` keysyms for each keycode in order: keycodes 8 to 255 with 7 keysyms
    // each give 248 * 7 = 1736 values. Two snapshots can be compared directly to see whether the
    // mapping changed.
    std::vector<unsigned long> mapping(syms, syms + (maxKeycode - minKeycode + 1) * per);
    XFree(syms);
    XCloseDisplay(display);
    return mapping;
}

void typeLetters(const std::string& displayName, char letter, int count) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return;
    // Latin-1 keysyms equal their character codes, so the letter converts directly. No Shift is
    // pressed, so the case that arrives depends on the modifiers in force and not on the case of
    // `letter`.
    const KeyCode keycode = XKeysymToKeycode(display, static_cast<KeySym>(letter));
    for (int i = 0; i < count; ++i) {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
}

bool capsLockOn(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    XkbStateRec state{};
    // Only the locked modifiers are looked at, so a Caps Lock key merely held down does not count.
    XkbGetState(display, XkbUseCoreKbd, &state);
    XCloseDisplay(display);
    return (state.locked_mods & LockMask) != 0;
}

void setCapsLock(const std::string& displayName, bool on) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return;
    // The mask limits the change to Lock; other locked modifiers, such as Num Lock, keep their
    // state.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(display, False);
    XCloseDisplay(display);
}

// Without a grab the window is created but not mapped, since Input::none skips the mapping.
X11ScreenLocker::X11ScreenLocker(const std::string& displayName, bool grab, std::string initialText)
    : X11ScreenLocker(displayName, grab ? Input::grab : Input::none, grab ? Window::lockCover : Window::managed,
                      std::move(initialText)) {}

X11ScreenLocker::X11ScreenLocker(const std::string& displayName, Input input, Window window, std::string initialText)
    : field_(std::move(initialText)) {
    display_ = XOpenDisplay(displayName.c_str());
    // Leaving here means no thread is started. The methods that post commands check for that with
    // joinable(), as nothing would ever answer them.
    if (!display_ || pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // With False a window manager may intercept the mapping and frame the window; the remaining
    // kinds bypass it.
    attributes.override_redirect = window == Window::managed || window == Window::plainCover ||
                                           window == Window::managedFullScreen || window == Window::firstMonitor
                                       ? False
                                       : True;
    attributes.background_pixel = BlackPixel(display_, screen);
    const auto [rootWidth, rootHeight] = rootSize();
    int x = 0;
    unsigned int width = 400;
    unsigned int height = 100;
    if (window == Window::lockCover || window == Window::insetCover || window == Window::plainCover ||
        window == Window::managedFullScreen) {
        // The inset leaves one pixel free on each side: on a 1920x1080 root the window is
        // 1918x1078 at 1,1. The same x serves as both coordinates when the window is created.
        x = window == Window::insetCover ? 1 : 0;
        width = rootWidth - 2 * static_cast<unsigned int>(x);
        height = rootHeight - 2 * static_cast<unsigned int>(x);
    } else if (window == Window::firstMonitor) {
        width = rootWidth / 2;
        height = rootHeight;
    } else if (window == Window::popupMenu) {
        width = 200;
        height = 300;
    }
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, x, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // StructureNotify brings the MapNotify and ReparentNotify events that mapWith and
    // waitUntilTheRootsChild wait for, so it is selected before the window is mapped.
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    if (window == Window::managedFullScreen) {
        // Read by the window manager when the window is mapped.
        Atom fullScreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&fullScreen), 1);
    }
    if (input != Input::none) mapWith(input);
    XSync(display_, False);
    // Started last: the setup above reads events from the same connection on the constructing
    // thread, and two readers would take each other's events.
    thread_ = std::thread([this] { run(); });
}

void X11ScreenLocker::mapWith(Input input) { mapWith(window_, input); }

// Runs on whichever thread owns the connection at the time: the constructing one at first, the
// locker's own afterwards. It waits for the map because the server refuses a keyboard grab or the
// input focus for a window that is not viewable.
void X11ScreenLocker::mapWith(unsigned long window, Input input) {
    XMapRaised(display_, window);
    // Its own map: a window manager that frames it sends others first.
    const bool mapped = waitForEvent(
        [window](const void* raw) {
            const auto& event = *static_cast<const XEvent*>(raw);
            return event.type == MapNotify && event.xmap.window == window;
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!mapped) {
        grabbed_ = false;  // an unmapped window can take neither
        return;
    }
    if (input == Input::grab) {
        // As real lockers do, the grab is tried again for a while: another
        // client (a menu, or the engine's probe for a locker) may hold the
        // keyboard for a moment.
        bool grabbed = false;
        // Up to 200 tries with 5 ms between them, about one second in all. A client that already
        // holds the grab succeeds at once and moves it to `window`.
        for (int attempt = 0; attempt < 200 && !grabbed; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            grabbed = XGrabKeyboard(display_, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        }
        grabbed_ = grabbed;
    } else {
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    }
    XSync(display_, False);
}

// Takes events until one is wanted or the time is up. The others go to dispatch rather than being
// dropped, so keys typed during a wait still reach the field.
bool X11ScreenLocker::waitForEvent(const std::function<bool(const void*)>& wanted,
                                   std::chrono::steady_clock::time_point until) {
    while (true) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (wanted(&event)) return true;
            dispatch(&event);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // The count is cut to whole milliseconds, so one is added to avoid waking early: 1.6 ms
        // left becomes 1 and polls for 2. The result is not needed, as the loop checks both events
        // and time again.
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

std::pair<unsigned int, unsigned int> X11ScreenLocker::rootSize() {
    // Not Xlib's record from when we connected: the screen may have changed size since.
    const std::optional<platform::WindowGeometry> root =
        platform::windowGeometry(display_, DefaultRootWindow(display_));
    // When the server gives no geometry, Xlib's recorded size has to do.
    if (!root) {
        return {static_cast<unsigned int>(DisplayWidth(display_, DefaultScreen(display_))),
                static_cast<unsigned int>(DisplayHeight(display_, DefaultScreen(display_)))};
    }
    return {root->width, root->height};
}

// Asks the server first, so a window already under the root returns at once. A ReparentNotify may
// also report a move into a frame, so each one leads to a new query. The five seconds cover the
// whole loop, not each wait.
bool X11ScreenLocker::waitUntilTheRootsChild() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto rootsChild = [this] {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, window_, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent == root;
    };
    while (!rootsChild()) {
        const bool reparented = waitForEvent(
            [](const void* raw) { return static_cast<const XEvent*>(raw)->type == ReparentNotify; }, until);
        if (!reparented) return false;
    }
    return true;
}

void X11ScreenLocker::unmap() {
    if (grabbed_) XUngrabKeyboard(display_, CurrentTime);
    grabbed_ = false;
    XUnmapWindow(display_, window_);
    XSync(display_, False);
}

// The command is queued before its byte is written, so the thread finds it when it wakes. Each
// byte stands for one command, and the pipe keeps their order.
void X11ScreenLocker::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    [[maybe_unused]] auto written = write(stopPipe_[1], "c", 1);
}

// Waits for the thread, so calling it from a command on that thread would never return. The wait
// also makes it valid to capture the local promise by reference.
bool X11ScreenLocker::show() {
    if (!thread_.joinable()) return false;
    std::promise<bool> done;
    auto shown = done.get_future();
    post([this, &done] {
        mapWith(Input::grab);
        done.set_value(grabbed_);
    });
    return shown.get();
}

void X11ScreenLocker::hide() {
    if (!thread_.joinable()) return;
    std::promise<void> done;
    auto hidden = done.get_future();
    post([this, &done] {
        unmap();
        done.set_value();
    });
    hidden.get();
}

// The caller may return before the command runs, so the promise is shared instead of captured by
// reference; std::function also needs something copyable. Without a thread the future is ready at
// once with false.
std::future<bool> X11ScreenLocker::later(std::function<bool()> command) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    if (!thread_.joinable()) {
        done->set_value(false);
        return result;
    }
    post([command = std::move(command), done] { done->set_value(command()); });
    return result;
}

// The gap is slept on the locker's thread, so events and later commands wait until it is over.
std::future<bool> X11ScreenLocker::showAgainAfter(std::chrono::milliseconds gap) {
    return later([this, gap] {
        unmap();
        // The client's own pause, not a wait for anything.
        if (gap > std::chrono::milliseconds(0)) std::this_thread::sleep_for(gap);
        mapWith(Input::grab);
        return grabbed_.load();
    });
}

// Either lays a second window over the screen or turns the first one into the cover. The second
// window is kept in cover_ and only resized to the root's present size on later calls.
std::future<bool> X11ScreenLocker::coverTheScreen(Cover how) {
    return later([this, how] {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        ::Window window = window_;
        if (how == Cover::newWindow) {
            const auto [width, height] = rootSize();
            if (!cover_) {
                attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
                cover_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
                XSelectInput(display_, cover_, KeyPressMask | StructureNotifyMask);
            } else {
                XMoveResizeWindow(display_, cover_, 0, 0, width, height);
            }
            window = cover_;
        } else {
            // The steps depend on their order: the window is withdrawn and back under the root
            // before its position is set, since 0,0 inside a frame would not be the root's corner.
            // The override-redirect flag must be set before the map, when the server looks at it.
            if (grabbed_) XUngrabKeyboard(display_, CurrentTime);
            grabbed_ = false;
            XWithdrawWindow(display_, window_, DefaultScreen(display_));
            XSync(display_, False);
            // A window manager that framed it gives it back to the root once it lets it go.
            if (!waitUntilTheRootsChild()) return false;
            XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
            const auto [width, height] = rootSize();
            XWindowChanges changes{};
            changes.width = static_cast<int>(width);
            changes.height = static_cast<int>(height);
            // The zeroed structure supplies x, y and border width 0, which the mask includes, so
            // the window covers the root exactly.
            XConfigureWindow(display_, window_, CWX | CWY | CWWidth | CWHeight | CWBorderWidth, &changes);
        }
        mapWith(window, Input::grab);
        return grabbed_.load();
    });
}

// Keeps trying for the keyboard every millisecond and covers the screen after getting it. The
// thread runs no other command during that time. A limit of zero makes no attempt and gives false.
std::future<bool> X11ScreenLocker::lieInWaitForTheKeyboard(std::chrono::milliseconds limit) {
    return later([this, limit] {
        const ::Window root = DefaultRootWindow(display_);
        const auto until = std::chrono::steady_clock::now() + limit;
        // On the root, which is always viewable: its cover comes only once it holds the keyboard.
        bool grabbed = false;
        while (!grabbed && std::chrono::steady_clock::now() < until) {
            grabbed = XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!grabbed) return false;
        grabbed_ = true;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        const auto [width, height] = rootSize();
        if (!cover_) {
            cover_ = XCreateWindow(display_, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
            XSelectInput(display_, cover_, KeyPressMask | StructureNotifyMask);
        } else {
            XMoveResizeWindow(display_, cover_, 0, 0, width, height);
        }
        // Grabbing again from the same client moves the grab from the root to the cover without
        // releasing it, so no other client can take the keyboard in between.
        mapWith(cover_, Input::grab);
        return grabbed_.load();
    });
}

std::future<bool> X11ScreenLocker::coverTheRootAgain() {
    return later([this] {
        const auto [width, height] = rootSize();
        XMoveResizeWindow(display_, window_, 0, 0, width, height);
        XSync(display_, False);
        // A window manager may alter or ignore the resize of a window it manages, so the geometry
        // is read back and compared rather than assumed.
        const std::optional<platform::WindowGeometry> now = platform::windowGeometry(display_, window_);
        return now && now->x == 0 && now->y == 0 && now->width == width && now->height == height;
    });
}

// Changes the flag without unmapping the window. The server consults it when a map or configure
// request arrives, so a window already framed is not released by this alone.
void X11ScreenLocker::setOverrideRedirect() {
    if (!thread_.joinable()) return;
    std::promise<void> done;
    auto set = done.get_future();
    post([this, &done] {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
        XSync(display_, False);
        done.set_value();
    });
    set.get();
}

X11ScreenLocker::~X11ScreenLocker() {
    if (thread_.joinable()) {
        // The byte queues behind those of earlier commands, so these still run before the thread
        // ends. After the join this thread may use the connection.
        [[maybe_unused]] auto written = write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
    if (display_) {
        if (grabbed_) XUngrabKeyboard(display_, CurrentTime);
        letTheWindowManagerGo();
        if (cover_) XDestroyWindow(display_, cover_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
}

// Withdraws a framed window and waits until the window manager has finished with it, before the
// destructor destroys it. Each of the two waits ends after five seconds, so a stuck manager delays
// the end but does not block it.
void X11ScreenLocker::letTheWindowManagerGo() {
    const ::Window root = DefaultRootWindow(display_);
    const std::optional<platform::WindowTree> tree = platform::queryTree(display_, window_);
    if (!tree || tree->parent == root) return;  // never framed
    XWithdrawWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
    // Handed back to the root, it has been unmapped, sized and reparented for
    // the last time; the list of the manager's clients is updated last.
    if (!waitUntilTheRootsChild()) return;
    const Atom clients = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto listed = platform::readLongList(display_, root, clients, XA_WINDOW, 65536);
        // An empty list counts as gone too. The list is polled because property changes on the
        // root are not among the events this client selects.
        if (std::find(listed.begin(), listed.end(), window_) == listed.end()) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The thread's loop: handle the queued events, sleep until the server or the pipe has something,
// run at most one command, then look at events again.
void X11ScreenLocker::run() {
    while (true) {
        // Xlib may already have read events into its own queue, where poll on the socket would not
        // see them; they must be drained before sleeping.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            dispatch(&event);
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char what = 'x';
            // A failed read ends the thread just as 'x' does.
            if (read(stopPipe_[0], &what, 1) != 1 || what == 'x') return;
            std::function<void()> command;
            {
                std::lock_guard lock(mutex_);
                if (commands_.empty()) continue;
                command = std::move(commands_.front());
                commands_.pop_front();
            }
            // Run with the mutex released: a command may wait for events, and a key press handled
            // during that wait locks the same mutex in key.
            command();
        }
    }
}

void X11ScreenLocker::dispatch(const void* raw) {
    // Copied because the Xlib calls below take a pointer they may write through.
    XEvent event = *static_cast<const XEvent*>(raw);
    if (event.type == MappingNotify) {
        // Without this, Xlib would go on translating keycodes with its cached mapping after the
        // keyboard layout changed.
        XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == KeyPress) {
        KeySym keysym = NoSymbol;
        char buffer[16];
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        key(keysym, event.xkey.state);
    }
}

// Edits the field as a password box would: Return stores it, even when empty, and clears it;
// Escape and Control+U clear it. Other Control combinations and the listed modifier and cursor
// keys change nothing and are not counted as unknown.
void X11ScreenLocker::key(unsigned long keysym, unsigned int state) {
    std::lock_guard lock(mutex_);
    switch (keysym) {
        case XK_Return:
            entries_.push_back(field_);
            field_.clear();
            changed_.notify_all();
            return;
        case XK_Escape: field_.clear(); return;
        case XK_BackSpace: popCharacter(field_); return;
        case XK_Control_L:
        case XK_Control_R:
        case XK_Shift_L:
        case XK_Shift_R:
        case XK_End:
        case XK_Home: return;
        default: break;
    }
    if (state & ControlMask) {
        if (keysym == XK_u || keysym == XK_U) field_.clear();
        return;
    }
    // In these two ranges a keysym equals its Latin-1 code, which is also its Unicode code point:
    // 0xE9 is U+00E9.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        appendUtf8(field_, static_cast<char32_t>(keysym));
    } else if ((keysym & 0xFF000000) == 0x01000000) {
        // Keysyms from 0x01000000 carry the code point in the low 24 bits: 0x010020AC is U+20AC.
        appendUtf8(field_, static_cast<char32_t>(keysym & 0x00FFFFFF));
    } else {
        // Counts a key that gave no text and is not handled above, Tab or a key without a symbol
        // for instance.
        ++unknownKeys_;
    }
}

std::optional<std::string> X11ScreenLocker::waitForEntry(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so an entry made earlier returns at once.
    if (!changed_.wait_for(lock, timeout, [&] { return entries_.size() > taken_; })) return std::nullopt;
    // Only the index moves on: each call gives the next entry once, while entries() still returns
    // those already taken.
    return entries_[taken_++];
}

std::vector<std::string> X11ScreenLocker::entries() {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::string X11ScreenLocker::field() {
    std::lock_guard lock(mutex_);
    return field_;
}

int X11ScreenLocker::unknownKeys() {
    std::lock_guard lock(mutex_);
    return unknownKeys_;
}

}  // namespace tavi::test
