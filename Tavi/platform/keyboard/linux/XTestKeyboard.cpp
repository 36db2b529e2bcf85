#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"
#include "Tavi/platform/x11/linux/X11Properties.hpp"
#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace tavi::platform {
namespace {

// The display Xlib connects to for `name` (null: $DISPLAY), as the log shows it.
std::string shownDisplay(const char* name) {
    const char* shown = XDisplayName(name);
    return shown && *shown ? std::string("\"") + shown + "\"" : std::string("(none: DISPLAY is not set)");
}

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

}  // namespace

XTestKeyboard::XTestKeyboard(const std::string& displayName, std::chrono::milliseconds restoreDelay)
    : restoreDelay_(restoreDelay) {
    const char* name = displayName.empty() ? nullptr : displayName.c_str();
    display_ = XOpenDisplay(name);
    if (!display_) {
        // Nothing can be typed from here on: say where, so the user can tell why.
        Logger("keyboard").error("no keyboard: cannot connect to the X server of display " + shownDisplay(name));
        return;
    }
    surviveX11ConnectionLoss(display_, lost_);
    int eventBase, errorBase, major, minor;
    hasXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
    if (!hasXTest_) {
        Logger("keyboard").error("no keyboard: the X server of display " + shownDisplay(name) +
                                 " has no XTEST extension to type with");
    }
    // Our fake events must not be held up by a grab of our own connection.
    if (hasXTest_) XTestGrabControl(display_, True);
    watcher_ = std::make_unique<X11WindowWatcher>(displayName);
}

XTestKeyboard::~XTestKeyboard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    restoreWake_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    watcher_.reset();
    if (!display_) return;
    if (!lost_) {
        releaseKeysAndState();
        restoreKeymap();
    }
    closeX11Connection(display_, lost_);
}

bool XTestKeyboard::isTrusted() {
    std::lock_guard lock(mutex_);
    return display_ && hasXTest_ && !lost_;
}

bool XTestKeyboard::isSecureInputEnabled() {
    std::lock_guard lock(mutex_);
    if (!display_ || lost_) return false;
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

std::optional<XTestKeyboard::Front> XTestKeyboard::frontCover() {
    const Window rootWindow = DefaultRootWindow(display_);
    // The root's size now: a monitor plugged in or out changes it.
    const std::optional<WindowGeometry> screen = windowGeometry(display_, rootWindow);
    if (!screen) return std::nullopt;
    const std::optional<WindowTree> tree = queryTree(display_, rootWindow);
    if (!tree) return std::nullopt;
    const std::vector<Window>& stack = tree->children;  // bottom to top
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
        if (attributes.map_state != IsViewable) continue;
        if (coversScreen(attributes.x, attributes.y, attributes.width, attributes.height, attributes.border_width,
                         static_cast<int>(screen->width), static_cast<int>(screen->height))) {
            // Lockers make theirs one the window manager never handles.
            if (attributes.override_redirect != True) return std::nullopt;
            return Front{*it, X11WindowWatcher::clientProcess(display_, *it)};
        }
    }
    return std::nullopt;
}

std::optional<LockerWindow> XTestKeyboard::lockWindowInFront(MonoTime lockBegan, MonoTime beginning) {
    std::lock_guard lock(mutex_);
    if (!display_ || lost_ || !watcher_) return std::nullopt;
    XErrorTrap trap(display_);  // a window may go away while we look
    const std::optional<Front> front = frontCover();
    // Who holds the id now: an id given again to another process is a new client.
    if (!front || !watcher_->isNewSince(front->window, saturatingAdd(lockBegan, -lockWindowLead),
                                        saturatingAdd(beginning, -lockWindowLead), front->process)) {
        return std::nullopt;
    }
    return LockerWindow{front->window, watcher_->clientOf(front->window),
                        front->process ? std::optional<std::int64_t>(*front->process) : std::nullopt,
                        watcher_->follow(front->window)};
}

bool XTestKeyboard::isLockerInFront(const LockerWindow& locker) {
    std::lock_guard lock(mutex_);
    if (!display_ || lost_ || !watcher_) return false;
    XErrorTrap trap(display_);
    const std::optional<Front> front = frontCover();
    if (!front || watcher_->clientOf(front->window) != locker.client) return false;
    // The client's id given again to another process is not the locker.
    if (locker.process && (!front->process || *front->process != *locker.process)) return false;
    return !watcher_->hasLeft(locker.followed);
}

bool XTestKeyboard::hasLockerLeft(const LockerWindow& locker) { return !watcher_ || watcher_->hasLeft(locker.followed); }

Subscription XTestKeyboard::observeLockersLeaving(std::function<void()> handler) {
    if (!watcher_) return {};
    return watcher_->observeLeaving(std::move(handler));
}

void XTestKeyboard::tellByConnectionAlone(pid_t process) {
    if (watcher_) watcher_->tellByConnectionAlone(process);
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
    if (!display_ || lost_ || !hasXTest_) return std::unexpected(notConnected());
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
    if (lost_) return std::unexpected(notConnected());  // the key never reached the server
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
    if (!display_ || lost_ || !hasXTest_) return std::unexpected(notConnected());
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
    if (lost_) return std::unexpected(notConnected());  // the text never reached the server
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
    if (!display_ || lost_) return;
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
    if (display_ && !lost_ && restoreDue_) restoreKeymap();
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
            std::chrono::steady_clock::now() >= *restoreDue_ && !lost_) {
            restoreKeymap();
        }
    }
}

}  // namespace tavi::platform
