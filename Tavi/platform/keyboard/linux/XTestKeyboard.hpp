#pragma once

#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/keyboard/linux/X11WindowWatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace tavi::platform {

// Key events through the X server's XTest extension, on a connection of its
// own. A character the keyboard layout lacks is typed on a spare keycode
// remapped to it; every remapped keycode is put back shortly after
// finishTyping() (see restoreDelay), or at once by restoreKeymapNow().
// "Secure input" is another client holding the keyboard grab, as X11 screen
// lockers do while they ask for the password; the lock window in front is an
// override-redirect window covering the root at its current size, on top of
// the stacking order, mapped since its lock began, of a client that had no
// window showing as the lock began, of a process none of whose clients had
// one showing then, where the X server names the process (X11WindowWatcher
// tells which, and hears the locker's window leave).
//
// A sequence types with Caps Lock off and the layout's first group active, so
// characters come out as they are; finishTyping() puts both back.
//
// The clearing keys map to Control+End (caret to the end) and Control+U
// (erase the line, which X11 screen lockers understand); Return is Return.
class XTestKeyboard final : public Keyboard {
public:
    // Connects to `displayName`, or to $DISPLAY when empty. Remapped keys go
    // back `restoreDelay` after a sequence, once the receiving client has had
    // time to read its keys with them.
    explicit XTestKeyboard(const std::string& displayName = {},
                           std::chrono::milliseconds restoreDelay = std::chrono::milliseconds(500));
    ~XTestKeyboard() override;
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool isTrusted() override;
    bool isSecureInputEnabled() override;
    std::optional<LockerWindow> lockWindowInFront(MonoTime lockBegan, MonoTime beginning) override;
    bool isLockerInFront(const LockerWindow& locker) override;
    bool hasLockerLeft(const LockerWindow& locker) override;
    Subscription observeLockersLeaving(std::function<void()> handler) override;
    std::expected<void, KeyboardError> postKey(Key key, KeyDirection direction, bool withCommand) override;
    std::expected<void, KeyboardError> postText(std::span<const char16_t> units, KeyDirection direction) override;
    void finishTyping() override;

    // Puts back remapped keys now rather than after the delay.
    void restoreKeymapNow();

    // Clients of `process` are told by their connection alone (a test that
    // plays lockers and programs from before the lock in one process).
    void tellByConnectionAlone(pid_t process);

private:
    struct Placement {
        unsigned char keycode = 0;
        bool shift = false;
    };
    struct Remapped {
        unsigned char keycode;
        std::vector<unsigned long> original;
    };

    // The top-most viewable window covering the root, when the window manager never handles it.
    struct Front {
        unsigned long window = 0;
        std::optional<pid_t> process;
    };
    std::optional<Front> frontCover();

    // Before the first event of a sequence: Caps Lock off, first group active.
    void beginSequence();
    void loadMapping();
    // Where `keysym` is typed: a key of the layout (level 1 or 2) or a spare key
    // remapped to it. Nothing when no key is left.
    std::expected<Placement, KeyboardError> place(unsigned long keysym);
    bool fakeKey(unsigned char keycode, bool down);
    std::expected<void, KeyboardError> typeKeysym(unsigned long keysym);
    void releaseKeysAndState();
    void restoreKeymap();
    void runRestorer();

    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
    bool hasXTest_ = false;
    int minKeycode_ = 0;
    int maxKeycode_ = 0;
    int symsPerKeycode_ = 0;
    std::vector<unsigned long> mapping_;
    std::vector<unsigned char> pressed_;
    std::vector<Remapped> remapped_;
    std::map<unsigned long, unsigned char> remappedFor_;
    bool inSequence_ = false;
    std::chrono::milliseconds restoreDelay_;
    std::optional<std::chrono::steady_clock::time_point> restoreDue_;
    bool stopping_ = false;
    std::condition_variable restoreWake_;
    std::thread restorer_;
    bool restoreCapsLock_ = false;
    std::optional<int> restoreGroup_;

    // Which clients showed windows when; none without an X server.
    std::unique_ptr<X11WindowWatcher> watcher_;
};

}  // namespace tavi::platform
