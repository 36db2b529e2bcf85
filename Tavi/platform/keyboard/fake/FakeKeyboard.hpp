#pragma once

#include "Tavi/platform/keyboard/Keyboard.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavi::platform {

// Records the key events posted to it. The test sets trust and secure input,
// can make the n-th post fail, and can react to each post (for example by
// unlocking the screen in the middle of typing).
class FakeKeyboard final : public Keyboard {
public:
    struct Event {
        enum class Kind { key, text };
        Kind kind = Kind::key;
        Key key = Key::command;
        KeyDirection direction = KeyDirection::down;
        bool withCommand = false;
        std::u16string text;
        friend bool operator==(const Event&, const Event&) = default;
    };

    bool isTrusted() override { return trusted; }
    bool isSecureInputEnabled() override;
    std::optional<LockerWindow> lockWindowInFront(MonoTime, MonoTime) override {
        if (!lockerInFront) return std::nullopt;
        return inFrontInstead.value_or(locker);
    }
    bool isLockerInFront(const LockerWindow& which) override {
        return lockerInFront && !inFrontInstead && which == locker;
    }
    bool hasLockerLeft(const LockerWindow& which) override { return which != locker; }
    Subscription observeLockersLeaving(std::function<void()>) override { return {}; }
    std::expected<void, KeyboardError> postKey(Key key, KeyDirection direction, bool withCommand) override;
    std::expected<void, KeyboardError> postText(std::span<const char16_t> units, KeyDirection direction) override;
    void finishTyping() override;

    bool trusted = true;
    bool secureInput = true;
    // Whether a locker's window is in front, and whose.
    bool lockerInFront = true;
    LockerWindow locker{1, 1, std::nullopt, 1};
    // Another client's lock window in front of the locker's, which is still up.
    std::optional<LockerWindow> inFrontInstead;
    // When set, decides secure input instead of `secureInput`.
    std::function<bool()> secureInputProbe;
    // The post with this index (0-based, counting keys and texts) fails.
    std::optional<std::size_t> failAtPost;
    // Called after each recorded post with its index.
    std::function<void(std::size_t)> afterPost;

    const std::vector<Event>& events() const { return events_; }
    // Every text event's units, joined.
    std::u16string typedText() const;
    // Keys pressed and not released (key events only).
    const std::set<Key>& pressedKeys() const { return pressed_; }
    std::size_t finishCount() const { return finishCount_; }
    std::size_t secureInputProbes() const { return secureInputProbes_; }
    void clear() { events_.clear(); }

private:
    std::expected<void, KeyboardError> record(Event event);

    std::vector<Event> events_;
    std::set<Key> pressed_;
    std::size_t posts_ = 0;
    std::size_t finishCount_ = 0;
    std::size_t secureInputProbes_ = 0;
};

}  // namespace tavi::platform
