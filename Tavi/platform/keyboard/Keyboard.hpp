#pragma once

#include "Tavi/base/Clock.hpp"

#include <chrono>
#include <expected>
#include <span>
#include <string>

namespace tavi::platform {

// Keys of the field-clearing sequence and Return. An adapter maps them to its
// desktop's equivalents: `command` with `rightArrow` moves the caret to the end
// of the field, `command` with `deleteBackward` deletes everything before it.
enum class Key { command, rightArrow, deleteBackward, returnKey };

enum class KeyDirection { down, up };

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

    // Whether the window in front is the screen locker's of the lock that
    // began at `lockBegan`: the top-most window covering the whole screen (at
    // its size now) is one the window manager never handles, as lockers make
    // theirs, and it was mapped after the lock began or at most
    // `lockWindowLead` before, by a client that had no window showing
    // `lockWindowLead` before the lock began, of a program none of whose
    // clients had one showing then, where the display server names a client's
    // program. A popup menu is not; nor is any window of a program that had
    // one showing before the lock (a game or a remote-desktop client, full
    // screen or not, managed or not), even shown again during it, also
    // through another connection of its own (Wine opens one for each thread).
    // This program's own windows are told by their connection alone.
    virtual bool isLockWindowInFront(MonoTime lockBegan) = 0;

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
