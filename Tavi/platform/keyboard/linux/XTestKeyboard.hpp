#pragma once

#include "Tavi/platform/keyboard/Keyboard.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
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
// lockers do while they ask for the password; the lock window in front is a
// full-screen override-redirect window on top of the stacking order, mapped
// since its lock began, of a client that showed no full-screen window as the
// lock began. When each window was mapped, and when each client had a
// full-screen window showing, is learnt from the root window's structure
// events, watched on a connection and thread of their own for the object's
// whole life (what was mapped before counts as older than any lock).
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
    bool isLockWindowInFront(MonoTime lockBegan) override;
    std::expected<void, KeyboardError> postKey(Key key, KeyDirection direction, bool withCommand) override;
    std::expected<void, KeyboardError> postText(std::span<const char16_t> units, KeyDirection direction) override;
    void finishTyping() override;

    // Puts back remapped keys now rather than after the delay.
    void restoreKeymapNow();

private:
    struct Placement {
        unsigned char keycode = 0;
        bool shift = false;
    };
    struct Remapped {
        unsigned char keycode;
        std::vector<unsigned long> original;
    };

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
    void startWatching(const std::string& displayName);
    void runWatcher();
    // The watcher is gone: no window can be told new any more. Logged once.
    void stopWatching(const std::string& cause);
    // Whether `window`, found mapped, was mapped at `since` or later by a
    // client that had no full-screen window showing at `since`.
    bool cameSince(unsigned long window, MonoTime since);

    // A child of the root window as its structure events describe it.
    struct RootChild {
        unsigned long client = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int border = 0;
        bool mapped = false;
        MonoTime mappedAt = MonoTime::min();  // its last map
        bool showing = false;                 // mapped and covering the screen
    };
    // When a client had a window covering the screen: a few spans, the
    // oldest merged into one (which may then cover a time it showed nothing).
    struct ClientHistory {
        int showing = 0;  // its windows covering the screen now
        MonoTime since = MonoTime::min();
        std::deque<std::pair<MonoTime, MonoTime>> shown;  // [from, to)
    };
    // Under mappedMutex_: after a change of `child`, its client's history.
    void noteShowing(RootChild& child, MonoTime now);
    bool showedAt(unsigned long client, MonoTime at) const;
    // Under mappedMutex_: `window` is a child of the root as `fresh` says;
    // what an earlier record of it showed ends at `now`.
    void newChild(unsigned long window, const RootChild& fresh, MonoTime now);
    // A window come to the root without its size: asked of the server.
    void childFromGeometry(unsigned long window, MonoTime now);

    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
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

    // The root's children and the history of their clients.
    _XDisplay* watchDisplay_ = nullptr;  // the watcher thread's own
    int watchStopFd_ = -1;
    std::thread watcher_;
    std::mutex mappedMutex_;
    bool watching_ = false;
    unsigned long clientBits_ = 0;  // the bits of a window id that name its client
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    std::map<unsigned long, RootChild> children_;
    std::map<unsigned long, ClientHistory> clients_;
    // The span of the histories dropped to bound memory: any client may
    // have shown a window then.
    std::optional<std::pair<MonoTime, MonoTime>> forgotten_;
};

}  // namespace tavi::platform
