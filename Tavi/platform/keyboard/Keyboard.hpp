#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Signal.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tavi::platform {

// Keys of the field-clearing sequence and Return. An adapter maps them to its
// desktop's equivalents: `command` with `rightArrow` moves the caret to the end
// of the field, `command` with `deleteBackward` deletes everything before it.
enum class Key { command, rightArrow, deleteBackward, returnKey };

enum class KeyDirection { down, up };

// A screen locker's window, as found in front holding the keyboard: the lock's
// one locker is the display client that owns it.
struct LockerWindow {
    std::uint64_t window = 0;
    std::uint64_t client = 0;            // the display client that owns the window
    std::optional<std::int64_t> process;  // the process behind it, where the display server names it
    std::uint64_t followed = 0;          // the adapter's mark for hearing the window leave; 0: none
    friend bool operator==(const LockerWindow&, const LockerWindow&) = default;
};

struct KeyboardError {
    enum class Kind {
        notConnected,     // no display to post to
        eventNotCreated,  // the event could not be made (a character with no key)
    };
    Kind kind = Kind::eventNotCreated;
    std::string detail;  // the adapter's own words; never holds typed text
};

// Posts synthetic key events to the focused client, as if typed.
class Keyboard {
public:
    virtual ~Keyboard() = default;

    // Whether this process may post key events at all.
    virtual bool isTrusted() = 0;

    // Whether the password field of a lock screen holds the keyboard (another
    // client owns the keyboard exclusively, as screen lockers do while they
    // ask for the password). Probing never takes a key from the user.
    virtual bool isSecureInputEnabled() = 0;

    // The window in front when it can be the screen locker's of a beginning
    // at `beginning` of a lock that first began at `lockBegan`: the top-most
    // window covering the whole screen (at its size now) is one the window
    // manager never handles, as lockers make theirs, and it was mapped after
    // the beginning or at most `lockWindowLead` before, by a client that had
    // no window showing at any moment from `lockWindowLead` before
    // `lockBegan` to `lockWindowLead` before `beginning`, of a program none
    // of whose clients had one showing then, where the display server names
    // a client's program. A popup menu is not; nor is any window of a program
    // that had one showing then (a game or a remote-desktop client, full
    // screen or not, managed or not), even shown again since, also through
    // another connection of its own (Wine opens one for each thread). From
    // the moment it is returned, the window's leaving (unmapped, destroyed or
    // taken from the root) is heard: see hasLockerLeft().
    virtual std::optional<LockerWindow> lockWindowInFront(MonoTime lockBegan, MonoTime beginning) = 0;

    // Whether the top-most window covering the screen is `locker`'s (its
    // client's, of its process where named) and its window has not left since
    // it was found.
    virtual bool isLockerInFront(const LockerWindow& locker) = 0;

    // Whether `locker`'s window was unmapped or destroyed since it was found.
    virtual bool hasLockerLeft(const LockerWindow& locker) = 0;

    // Calls `handler`, on a thread of the implementation's choosing, each
    // time a locker's window found by lockWindowInFront() leaves, as soon as
    // the display server tells.
    virtual Subscription observeLockersLeaving(std::function<void()> handler) = 0;

    // A locker started with the lock can map its window a moment before the
    // lock reaches us: the lock comes through logind and the bus, the window
    // straight from the display server.
    static constexpr Duration lockWindowLead = std::chrono::milliseconds(500);

    // One key event. `withCommand` marks the event as carrying the command
    // modifier's flag, for desktops where flags travel with the event.
    virtual std::expected<void, KeyboardError> postKey(Key key, KeyDirection direction, bool withCommand) = 0;

    // Text carried by one key event: UTF-16 units, never splitting a
    // surrogate pair. Adapters that type character by character do all their
    // work on `down` and nothing on `up`.
    virtual std::expected<void, KeyboardError> postText(std::span<const char16_t> units, KeyDirection direction) = 0;

    // Releases every key this object holds pressed and undoes any change it
    // made to the keyboard (a remapped key). Called after every sequence,
    // whichever way it ended.
    virtual void finishTyping() = 0;
};

}  // namespace tavi::platform
