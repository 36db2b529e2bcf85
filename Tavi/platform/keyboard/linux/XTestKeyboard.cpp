#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Last: it defines min and max as macros. For the connection's resource mask.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tavi::platform {
namespace {

KeyboardError notConnected() {
    return KeyboardError{KeyboardError::Kind::notConnected, "no connection to the X server"};
}

KeySym keysymFor(Key key) {
    switch (key) {
        case Key::command: return XK_Control_L;
        case Key::rightArrow: return XK_End;
        case Key::deleteBackward: return XK_u;  // with Control: erase the line
        case Key::returnKey: return XK_Return;
    }
    return NoSymbol;
}

// Latin-1 characters have keysyms equal to their code points; every other
// character has the Unicode keysym 0x1000000 + code point.
KeySym keysymFor(char32_t codePoint) {
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) return codePoint;
    return 0x1000000 + codePoint;
}

// A cover may stop short of the edges by a pixel or two: xsecurelock insets
// its own so that compositors go on drawing it.
bool coversScreen(int x, int y, int width, int height, int borderWidth, int screenWidth, int screenHeight) {
    constexpr int slack = 2;
    const int border = 2 * borderWidth;
    return x <= slack && y <= slack && x + width + border >= screenWidth - slack &&
           y + height + border >= screenHeight - slack;
}

// What the watcher keeps: a few spans of each client's history (the oldest
// merged beyond that), and a few clients that show nothing now (beyond that,
// the longest hidden is dropped).
constexpr std::size_t kShownKept = 4;
constexpr std::size_t kClientsKept = 64;

Logger keyboardLog() { return Logger("keyboard"); }

}  // namespace

XTestKeyboard::XTestKeyboard(const std::string& displayName, std::chrono::milliseconds restoreDelay)
    : restoreDelay_(restoreDelay) {
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) return;
    int eventBase, errorBase, major, minor;
    hasXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
    // Our fake events must not be held up by a grab of our own connection.
    if (hasXTest_) XTestGrabControl(display_, True);
    startWatching(displayName);
}

XTestKeyboard::~XTestKeyboard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    restoreWake_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(watchStopFd_, &one, sizeof one);
        watcher_.join();
    }
    if (watchStopFd_ >= 0) close(watchStopFd_);
    if (watchDisplay_) XCloseDisplay(watchDisplay_);
    if (!display_) return;
    releaseKeysAndState();
    restoreKeymap();
    XCloseDisplay(display_);
}

bool XTestKeyboard::isTrusted() {
    std::lock_guard lock(mutex_);
    return display_ && hasXTest_;
}

bool XTestKeyboard::isSecureInputEnabled() {
    std::lock_guard lock(mutex_);
    if (!display_) return false;
    // A grab of our own fails with AlreadyGrabbed exactly when another client
    // holds the keyboard. When it succeeds the keyboard is frozen rather than
    // ours: keys the user types meanwhile wait in the server and go, once we
    // let go at once, where they would have gone; none is delivered to us.
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeSync, CurrentTime);
    if (status == GrabSuccess) {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return false;
    }
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool XTestKeyboard::isLockWindowInFront(MonoTime lockBegan) {
    std::lock_guard lock(mutex_);
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    const int screenWidth = DisplayWidth(display_, screen);
    const int screenHeight = DisplayHeight(display_, screen);
    XErrorTrap trap(display_);  // a window may go away while we look
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, RootWindow(display_, screen), &root, &parent, &children, &count)) return false;
    std::vector<Window> stack(children, children + count);  // bottom to top
    if (children) XFree(children);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
        if (attributes.map_state != IsViewable) continue;
        if (coversScreen(attributes.x, attributes.y, attributes.width, attributes.height, attributes.border_width,
                         screenWidth, screenHeight)) {
            return attributes.override_redirect == True &&
                   cameSince(*it, saturatingAdd(lockBegan, -lockWindowLead));
        }
    }
    return false;
}

void XTestKeyboard::startWatching(const std::string& displayName) {
    watchDisplay_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!watchDisplay_) {
        stopWatching("the X server refused a second connection");
        return;
    }
    watchStopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watchStopFd_ < 0) {
        stopWatching(std::string("no event descriptor: ") + std::strerror(errno));
        return;
    }
    const int screen = DefaultScreen(watchDisplay_);
    screenWidth_ = DisplayWidth(watchDisplay_, screen);
    screenHeight_ = DisplayHeight(watchDisplay_, screen);
    // Every id a client makes carries its client's bits outside this mask.
    clientBits_ = ~watchDisplay_->resource_mask;
    const Window root = RootWindow(watchDisplay_, screen);
    // Events first, then the windows already there: one made or changed in
    // between is found in both, and its events, handled later, win.
    XSelectInput(watchDisplay_, root, SubstructureNotifyMask);
    XSync(watchDisplay_, False);
    {
        XErrorTrap trap(watchDisplay_);  // a window may go away while we look
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(watchDisplay_, root, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(watchDisplay_, children[i], &attributes)) continue;
                RootChild& child = children_[children[i]];
                child = RootChild{children[i] & clientBits_, attributes.x, attributes.y, attributes.width,
                                  attributes.height, attributes.border_width, attributes.map_state != IsUnmapped};
                // Mapped before we came: since ever, as far as we know.
                noteShowing(child, MonoTime::min());
            }
        }
        if (children) XFree(children);
    }
    watching_ = true;
    watcher_ = std::thread([this] { runWatcher(); });
}

void XTestKeyboard::stopWatching(const std::string& cause) {
    {
        std::lock_guard lock(mappedMutex_);
        watching_ = false;
    }
    keyboardLog().error("no window can be told a screen locker's any more: the X window watcher stopped (" + cause +
                        ")");
}

void XTestKeyboard::childFromGeometry(unsigned long window, MonoTime now) {
    // Outside the lock: only this thread changes the children, and the
    // question is a round trip.
    Window rootReturn = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    bool known = false;
    {
        XErrorTrap trap(watchDisplay_);  // it may be gone already
        known = XGetGeometry(watchDisplay_, window, &rootReturn, &x, &y, &width, &height, &border, &depth) != 0;
        known = trap.succeeded() && known;
    }
    // Its destruction comes next when it is gone; until then it counts as covering.
    const RootChild fresh = known ? RootChild{window & clientBits_, x, y, static_cast<int>(width),
                                              static_cast<int>(height), static_cast<int>(border)}
                                  : RootChild{window & clientBits_, 0, 0, screenWidth_, screenHeight_};
    std::lock_guard lock(mappedMutex_);
    newChild(window, fresh, now);
}

void XTestKeyboard::newChild(unsigned long window, const RootChild& fresh, MonoTime now) {
    RootChild& child = children_[window];
    if (child.showing) {  // known already: what it showed ends here
        child.mapped = false;
        noteShowing(child, now);
    }
    child = fresh;
}

void XTestKeyboard::noteShowing(RootChild& child, MonoTime now) {
    const bool showing =
        child.mapped && coversScreen(child.x, child.y, child.width, child.height, child.border, screenWidth_,
                                     screenHeight_);
    if (showing == child.showing) return;
    child.showing = showing;
    ClientHistory& history = clients_[child.client];
    if (showing) {
        if (history.showing++ == 0) history.since = now;
        return;
    }
    if (--history.showing > 0) return;
    history.shown.emplace_back(history.since, now);
    if (history.shown.size() > kShownKept) {
        history.shown[1].first = history.shown[0].first;
        history.shown.pop_front();
    }
    if (clients_.size() <= kClientsKept) return;
    auto oldest = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.showing > 0 || it->second.shown.empty()) continue;
        if (oldest == clients_.end() || it->second.shown.back().second < oldest->second.shown.back().second) {
            oldest = it;
        }
    }
    if (oldest == clients_.end()) return;
    const auto& shown = oldest->second.shown;
    forgotten_ = forgotten_ ? std::pair(std::min(forgotten_->first, shown.front().first),
                                        std::max(forgotten_->second, shown.back().second))
                            : std::pair(shown.front().first, shown.back().second);
    clients_.erase(oldest);
}

bool XTestKeyboard::showedAt(unsigned long client, MonoTime at) const {
    // Where histories were dropped they clear nobody.
    if (forgotten_ && forgotten_->first <= at && at < forgotten_->second) return true;
    const auto found = clients_.find(client);
    if (found == clients_.end()) return false;
    const ClientHistory& history = found->second;
    if (history.showing > 0 && history.since <= at) return true;
    return std::any_of(history.shown.begin(), history.shown.end(),
                       [at](const auto& shown) { return shown.first <= at && at < shown.second; });
}

void XTestKeyboard::runWatcher() {
    const int fd = ConnectionNumber(watchDisplay_);
    const Window root = DefaultRootWindow(watchDisplay_);
    std::string cause;
    // Xlib ends the process when a read finds the connection broken: events
    // are read only after poll has found it whole (and those queued at start).
    for (bool readable = true; cause.empty();) {
        while (readable && XPending(watchDisplay_) > 0) {
            XEvent event;
            XNextEvent(watchDisplay_, &event);
            const MonoTime now = BootClock::now();
            // A window that comes to the root from elsewhere brings no size.
            if (event.type == ReparentNotify && event.xreparent.parent == root) {
                childFromGeometry(event.xreparent.window, now);
                continue;
            }
            // Only this thread changes the children: looking without the lock is safe.
            if (event.type == MapNotify && !children_.contains(event.xmap.window)) {
                childFromGeometry(event.xmap.window, now);
            }
            std::lock_guard lock(mappedMutex_);
            const auto change = [&](unsigned long window, auto&& apply) {
                const auto found = children_.find(window);
                if (found == children_.end()) return;
                apply(found->second);
                noteShowing(found->second, now);
            };
            switch (event.type) {
                case CreateNotify: {
                    const XCreateWindowEvent& created = event.xcreatewindow;
                    if (created.parent != root) break;
                    // Found by the first look already: as created now, unmapped.
                    newChild(created.window,
                             RootChild{created.window & clientBits_, created.x, created.y, created.width,
                                       created.height, created.border_width},
                             now);
                    break;
                }
                case ConfigureNotify:
                    change(event.xconfigure.window, [&](RootChild& child) {
                        child.x = event.xconfigure.x;
                        child.y = event.xconfigure.y;
                        child.width = event.xconfigure.width;
                        child.height = event.xconfigure.height;
                        child.border = event.xconfigure.border_width;
                    });
                    break;
                case GravityNotify:
                    change(event.xgravity.window, [&](RootChild& child) {
                        child.x = event.xgravity.x;
                        child.y = event.xgravity.y;
                    });
                    break;
                // Every map counts, whatever the window's override-redirect
                // flag: the flag can be set after the map.
                case MapNotify:
                    change(event.xmap.window, [&](RootChild& child) {
                        child.mapped = true;
                        child.mappedAt = now;
                    });
                    break;
                case UnmapNotify:
                    change(event.xunmap.window, [](RootChild& child) { child.mapped = false; });
                    break;
                case DestroyNotify:
                case ReparentNotify: {  // gone, or no longer the root's
                    const Window window =
                        event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
                    change(window, [](RootChild& child) { child.mapped = false; });
                    children_.erase(window);
                    break;
                }
                default: break;
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {watchStopFd_, POLLIN, 0}};
        const int polled = poll(fds, 2, -1);
        readable = polled > 0 && (fds[0].revents & POLLIN);
        if (polled < 0 && errno != EINTR) {
            cause = std::string("waiting for its events failed: ") + std::strerror(errno);
        } else if (fds[1].revents & POLLIN) {
            return;
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            cause = "the X server closed its connection";
        }
    }
    stopWatching(cause);
}

bool XTestKeyboard::cameSince(unsigned long window, MonoTime since) {
    std::lock_guard lock(mappedMutex_);
    if (!watching_) return false;
    // A client that had a window covering the screen then, or whose history
    // from then is lost, is from before the lock, however it shows itself now.
    if (showedAt(window & clientBits_, since)) return false;
    const auto found = children_.find(window);
    // Found mapped but not yet seen mapped by the watcher: its map event is
    // still on its way, so it was mapped a moment ago.
    return found == children_.end() || !found->second.mapped || found->second.mappedAt >= since;
}

void XTestKeyboard::beginSequence() {
    if (inSequence_) return;
    inSequence_ = true;
    restoreDue_.reset();  // keys still lent out are used again
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
    if (state.locked_mods & LockMask) {
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        restoreCapsLock_ = true;
    }
    if (state.locked_group != 0) {
        XkbLockGroup(display_, XkbUseCoreKbd, 0);
        restoreGroup_ = state.locked_group;
    }
    XSync(display_, False);
}

void XTestKeyboard::loadMapping() {
    XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
    const int count = maxKeycode_ - minKeycode_ + 1;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), count, &symsPerKeycode_);
    mapping_.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(symsPerKeycode_));
    XFree(syms);
}

std::expected<XTestKeyboard::Placement, KeyboardError> XTestKeyboard::place(unsigned long keysym) {
    if (auto found = remappedFor_.find(keysym); found != remappedFor_.end()) return Placement{found->second, false};
    if (mapping_.empty()) loadMapping();
    const auto per = static_cast<std::size_t>(symsPerKeycode_);
    const int count = maxKeycode_ - minKeycode_ + 1;
    for (int level = 0; level < std::min(2, symsPerKeycode_); ++level) {
        for (int i = 0; i < count; ++i) {
            if (mapping_[static_cast<std::size_t>(i) * per + static_cast<std::size_t>(level)] == keysym) {
                return Placement{static_cast<unsigned char>(minKeycode_ + i), level == 1};
            }
        }
    }
    // A spare keycode: one with no symbol at all, not already lent out.
    for (int i = count - 1; i >= 0; --i) {
        const auto begin = mapping_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * per);
        if (!std::all_of(begin, begin + static_cast<std::ptrdiff_t>(per),
                         [](unsigned long s) { return s == NoSymbol; })) {
            continue;
        }
        const auto keycode = static_cast<unsigned char>(minKeycode_ + i);
        std::vector<KeySym> syms(per, keysym);
        XErrorTrap trap(display_);
        XChangeKeyboardMapping(display_, keycode, symsPerKeycode_, syms.data(), 1);
        if (!trap.succeeded()) {
            return std::unexpected(KeyboardError{KeyboardError::Kind::eventNotCreated, "the X server refused a key"});
        }
        remapped_.push_back(
            Remapped{keycode, std::vector<unsigned long>(begin, begin + static_cast<std::ptrdiff_t>(per))});
        std::fill(begin, begin + static_cast<std::ptrdiff_t>(per), keysym);
        remappedFor_[keysym] = keycode;
        return Placement{keycode, false};
    }
    return std::unexpected(
        KeyboardError{KeyboardError::Kind::eventNotCreated, "no spare keycode left for a character"});
}

bool XTestKeyboard::fakeKey(unsigned char keycode, bool down) {
    if (!XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime)) return false;
    if (down) {
        pressed_.push_back(keycode);
    } else if (auto it = std::find(pressed_.rbegin(), pressed_.rend(), keycode); it != pressed_.rend()) {
        pressed_.erase(std::next(it).base());
    }
    return true;
}

std::expected<void, KeyboardError> XTestKeyboard::postKey(Key key, KeyDirection direction, bool) {
    std::lock_guard lock(mutex_);
    if (!display_ || !hasXTest_) return std::unexpected(notConnected());
    beginSequence();
    const KeySym keysym = keysymFor(key);
    KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) {
        auto placement = place(keysym);
        if (!placement) return std::unexpected(placement.error());
        keycode = placement->keycode;
    }
    if (!fakeKey(keycode, direction == KeyDirection::down)) {
        return std::unexpected(KeyboardError{KeyboardError::Kind::eventNotCreated, "XTest refused a key event"});
    }
    XFlush(display_);
    return {};
}

std::expected<void, KeyboardError> XTestKeyboard::typeKeysym(unsigned long keysym) {
    auto placement = place(keysym);
    if (!placement) return std::unexpected(placement.error());
    const KeyCode shift = placement->shift ? XKeysymToKeycode(display_, XK_Shift_L) : 0;
    bool ok = true;
    if (shift) ok = fakeKey(shift, true);
    ok = ok && fakeKey(placement->keycode, true) && fakeKey(placement->keycode, false);
    if (shift) ok = fakeKey(shift, false) && ok;
    if (!ok) return std::unexpected(KeyboardError{KeyboardError::Kind::eventNotCreated, "XTest refused a key event"});
    return {};
}

std::expected<void, KeyboardError> XTestKeyboard::postText(std::span<const char16_t> units, KeyDirection direction) {
    std::lock_guard lock(mutex_);
    if (!display_ || !hasXTest_) return std::unexpected(notConnected());
    // Each character is a press and a release of its own key: all of it
    // happens with the text's key-down; its key-up has nothing left to do.
    if (direction == KeyDirection::up) return {};
    beginSequence();
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t codePoint = units[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            return std::unexpected(KeyboardError{KeyboardError::Kind::eventNotCreated, "an unpaired surrogate"});
        }
        if (auto typed = typeKeysym(keysymFor(codePoint)); !typed) {
            XFlush(display_);
            return typed;
        }
    }
    XFlush(display_);
    return {};
}

void XTestKeyboard::releaseKeysAndState() {
    // Keys first, while the remapped ones still mean what they were pressed as.
    while (!pressed_.empty()) {
        const unsigned char keycode = pressed_.back();
        pressed_.pop_back();
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    }
    // Modifier state travels inside each event as the server makes it, so
    // Caps Lock and the group can go back at once.
    if (restoreCapsLock_) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    if (restoreGroup_) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(*restoreGroup_));
    restoreCapsLock_ = false;
    restoreGroup_.reset();
    inSequence_ = false;
    XSync(display_, False);
}

void XTestKeyboard::restoreKeymap() {
    restoreDue_.reset();
    if (remapped_.empty()) return;
    XErrorTrap trap(display_);
    for (auto it = remapped_.rbegin(); it != remapped_.rend(); ++it) {
        std::vector<KeySym> syms(it->original.begin(), it->original.end());
        XChangeKeyboardMapping(display_, it->keycode, static_cast<int>(syms.size()), syms.data(), 1);
    }
    remapped_.clear();
    remappedFor_.clear();
    mapping_.clear();  // the layout may change between sequences
    (void)trap.succeeded();
}

void XTestKeyboard::finishTyping() {
    std::lock_guard lock(mutex_);
    if (!display_) return;
    releaseKeysAndState();
    if (remapped_.empty()) return;
    // A client looks a remapped key up in the keyboard map when it reads the
    // key event, which may be after the last event was sent: the map goes
    // back a little later, on the adapter's own thread.
    restoreDue_ = std::chrono::steady_clock::now() + restoreDelay_;
    if (!restorer_.joinable()) restorer_ = std::thread([this] { runRestorer(); });
    restoreWake_.notify_all();
}

void XTestKeyboard::restoreKeymapNow() {
    std::lock_guard lock(mutex_);
    if (display_ && restoreDue_) restoreKeymap();
}

void XTestKeyboard::runRestorer() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!restoreDue_) {
            restoreWake_.wait(lock);
            continue;
        }
        const auto due = *restoreDue_;
        if (restoreWake_.wait_until(lock, due) == std::cv_status::timeout && restoreDue_ && !inSequence_ &&
            std::chrono::steady_clock::now() >= *restoreDue_) {
            restoreKeymap();
        }
    }
}

}  // namespace tavi::platform
